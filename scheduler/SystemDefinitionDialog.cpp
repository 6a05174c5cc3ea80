/*
 * Lets the operator edit the general settings of Brisal and writes them to the settings store in
 * one step. The constructor builds the controls, fills them from the store and then keeps a
 * snapshot of their values, against which IsEdited compares. Three folder frames share one set of
 * helpers working on a FolderChoice: its text field holds the value that is saved, while the
 * volume list and the tree only help to choose it. The flag movingTrees_ keeps moves made by the
 * code from being taken for the operator's choice. Save checks the entries, stops at the first
 * error, asks about doubtful folders, and closes the dialog only when the store accepted
 * everything.
 */
#include "SystemDefinitionDialog.h"

#include "DialogButtons.h"
#include "DialogGeometry.h"
#include "FolderTree.h"
#include "PathChecks.h"
#include "SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace brisal {
namespace {

// The spin box clamps to this range, so a stored 250 is shown, and saved again, as 100.
constexpr int kMaximumCopies = 100;
// The spin control stops at 1: a printed run always makes at least one copy.
constexpr int kMinimumCopies = 1;
// A folder tree shows at least this many lines; it grows with the dialog.
constexpr int kTreeMinimumLines = 4;

// Each list entry keeps the code it stores in this role. The report sort list also keeps
// its entry's number 1 to 4 as item data (Qt::UserRole), so its code has a role of its own.
constexpr int kFormatCodeRole = Qt::UserRole;
constexpr int kSortCodeRole = Qt::UserRole + 1;

struct SortEntry {
    const char* caption;
    int itemData;
    const char* code;
};
// Load finds an entry by its exact code, so changing a code would leave settings already saved
// with no matching entry. "S" has to stay in the table because Load falls back to it for an empty
// setting.
constexpr std::array<SortEntry, 4> kReportSorts{{
    {"N - Patient Name", 1, "N"},
    {"P - Physician", 2, "P"},
    {"R - Requisition", 3, "R"},
    {"S - Specimen Id", 4, "S"},
}};

// The position in this list is the position in the stored DisabledDays text: "1000001" disables
// Sunday and Saturday. Reordering the names would change the meaning of settings already saved.
constexpr std::array<const char*, 7> kWeekDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};

// A label whose mnemonic moves the focus to `buddy`.
QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// Pairs each caption with the code that is stored. Save reads the code letter by letter: "R"
// demands a printer and "H" a file extension. Load compares the whole code, so "HR" would not be
// recognised as "RH". The first pair is what Load shows for an unknown code, so "Print" has to
// stay in front.
const std::array<std::pair<const char*, const char*>, 7>& SystemDefinitionDialog::ReportFormats() {
    static const std::array<std::pair<const char*, const char*>, 7> formats{{
        {"Print", "R"},
        {"HL7", "H"},
        {"Print + HL7", "RH"},
        {"PDF", "P"},
        {"PDF + HL7", "PH"},
        {"PDF + Print", "RP"},
        {"PDF + Print + HL7", "RPH"},
    }};
    return formats;
}

// Returns the message for the first character that is refused, or an empty string when there is
// none. An empty account also gives an empty string, which is why Save tests for that case
// beforehand.
QString SystemDefinitionDialog::AccountNumberProblem(const QString& account) {
    // The account goes into the request's query as it is: a blank or a control character
    // makes the address invalid, "#" ends the query, "&" starts the next key, "%" and "+"
    // are read back as other characters by the server.
    for (const QChar c : account) {
        // The blank is 0x20 and passes the lower bound, so it needs its own test; the upper bound
        // also refuses the control character 0x7f.
        if (c.unicode() > 0x7e || c.unicode() < 0x20 || c == QLatin1Char(' '))
            return QStringLiteral(
                "The account number must not contain blanks, control characters "
                "or characters outside ASCII; it is sent to the report server as "
                "it is.");
        if (QStringLiteral("#&%+").contains(c))
            return QStringLiteral(
                       "The account number must not contain the character \"%1\"; it is "
                       "sent to the report server as it is, where it would change the "
                       "request.")
                .arg(c);
    }
    return {};
}

// Returns an empty string when the file can be used, else a message for the first test that fails,
// going from no name to no file, not a regular file and not readable. Opening the file asks the
// system for real access by this process; the contents are not looked at.
QString SystemDefinitionDialog::KeyFileProblem(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("The key file must be given (made with vastrel-keyfile encipher).");
    const QFileInfo file(path);
    if (!file.exists()) return QStringLiteral("Key File : %1 does not exist.").arg(path);
    if (!file.isFile()) return QStringLiteral("Key File : %1 is not a file.").arg(path);
    QFile readable(path);
    if (!readable.open(QIODevice::ReadOnly))
        return QStringLiteral("Key File : %1 cannot be read by this account (%2).")
            .arg(path, readable.errorString());
    return {};
}

// The order of the calls matters: Load writes into widgets that CreateControls makes, and the
// snapshot must follow Load. Creating the folder frames already uses runFolder_, so that member
// has to be set before the body runs.
SystemDefinitionDialog::SystemDefinitionDialog(const SettingsStore& store, QString keyBase,
                                               QString runFolder, PrinterListing printers,
                                               DialogServices services, QWidget* parent)
    : QDialog(parent, SettingsDialogFlags()),
      store_(store),
      keyBase_(std::move(keyBase)),
      runFolder_(std::move(runFolder)),
      printers_(std::move(printers)),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("frmSysDef"));
    setWindowTitle(QStringLiteral("System Definition"));
    spool_.caption = "Spool File Directory";
    data_.caption = "Data Directory";
    pdf_.caption = "PDF Directory";
    CreateControls();
    Load();
    // Taken from the widgets and not from the store, so that a fallback is not counted as an edit:
    // an empty copies setting is shown as 1 and compared as 1.
    loaded_ = CurrentValues();
    CentreOnScreen(this);
}

// Builds one folder frame and puts its widgets into `choice`. The connections below hold a
// reference to `choice`, so it must live as long as the dialog's connections; the callers pass
// members, and a local variable would dangle.
QGroupBox* SystemDefinitionDialog::CreateFolderFrame(const QString& caption, const char* driveName,
                                                     const char* folderName, const char* pathName,
                                                     FolderChoice& choice) {
    auto* frame = new QGroupBox(caption, this);
    auto* layout = new QGridLayout(frame);

    choice.path = new QLineEdit(frame);
    choice.path->setObjectName(QLatin1String(pathName));
    choice.path->setPlaceholderText(QStringLiteral("(not set)"));
    choice.warning = new QLabel(frame);
    choice.warning->setObjectName(QLatin1String(pathName) + QStringLiteral("Warning"));
    choice.warning->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    choice.warning->hide();
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(choice.path, 1);
    pathRow->addWidget(choice.warning);

    choice.drive = new QComboBox(frame);
    choice.drive->setObjectName(QLatin1String(driveName));
    choice.drive->addItems(MountedVolumeRoots());
    // The width follows the ten characters set below, not the longest entry, so a volume with a
    // long mount path does not widen the frame.
    choice.drive->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice.drive->setMinimumContentsLength(10);
    choice.folder = new FolderTree(frame);
    choice.folder->setObjectName(QLatin1String(folderName));
    // What a screen reader says for the two lists of the frame.
    QString name = caption;
    name.remove(QLatin1Char('&'));
    choice.drive->setAccessibleName(name + QStringLiteral(" volume"));
    choice.folder->setAccessibleName(name + QStringLiteral(" folders"));
    choice.path->setAccessibleName(name + QStringLiteral(" path"));
    choice.folder->setMinimumHeight(choice.folder->fontMetrics().height() * kTreeMinimumLines);
    choice.folder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    layout->addLayout(pathRow, 0, 0, 1, 2);
    layout->addWidget(choice.drive, 1, 0, Qt::AlignTop);
    layout->addWidget(choice.folder, 1, 1);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(1, 1);

    // Start where an empty setting would put the folder; loading moves it.
    ShowFolder(choice, runFolder_);
    // The signal activated comes only from the operator's choice. The setCurrentText in ShowFolder
    // therefore does not run DriveChosen, which would overwrite the path field.
    connect(choice.drive, &QComboBox::activated, this, [this, &choice] { DriveChosen(choice); });
    connect(choice.folder, &FolderTree::PathChanged, this,
            [this, &choice](const QString& path) { FolderChosen(choice, path); });
    // textEdited is sent for typing only, textChanged for setText as well. So the tree follows
    // what is typed without reacting to paths that the code sets, while the warning is kept up to
    // date in both cases.
    connect(choice.path, &QLineEdit::textEdited, this, [this, &choice] { PathTyped(choice); });
    connect(choice.path, &QLineEdit::textChanged, this,
            [this, &choice] { ShowFolderWarning(choice); });
    return frame;
}

QGroupBox* SystemDefinitionDialog::CreateOptionsFrame() {
    auto* frame = new QGroupBox(QStringLiteral("Options"), this);
    auto* layout = new QVBoxLayout(frame);

    chkDebug_ = new QCheckBox(QStringLiteral("Debug"), frame);
    chkDebug_->setObjectName(QStringLiteral("chkDebug"));
    layout->addWidget(chkDebug_);

    // The spin box is the spin control; its text field is the copies field.
    auto* copiesRow = new QHBoxLayout;
    // The range is set before any value is loaded, since setValue clamps to the range in force at
    // that moment, and a new QSpinBox stops at 99.
    NumCopiesControl_ = new QSpinBox(frame);
    NumCopiesControl_->setObjectName(QStringLiteral("NumCopiesControl"));
    NumCopiesControl_->setRange(kMinimumCopies, kMaximumCopies);
    NumCopiesControl_->setValue(1);
    if (auto* field = NumCopiesControl_->findChild<QLineEdit*>())
        field->setObjectName(QStringLiteral("txtNumCopies"));
    copiesRow->addWidget(NumCopiesControl_);
    copiesRow->addWidget(BuddyLabel(QStringLiteral("Cop&ies"), NumCopiesControl_, frame));
    copiesRow->addStretch();
    layout->addLayout(copiesRow);

    auto* sortFrame = new QGroupBox(QStringLiteral("Report &Sort"), frame);
    auto* sortLayout = new QVBoxLayout(sortFrame);
    cmbReportSort_ = new QComboBox(sortFrame);
    cmbReportSort_->setObjectName(QStringLiteral("cmbReportSort"));
    cmbReportSort_->setAccessibleName(QStringLiteral("Report Sort"));
    for (const SortEntry& entry : kReportSorts) {
        cmbReportSort_->addItem(QLatin1String(entry.caption), entry.itemData);
        // The item just added is the last one. Its number is already under Qt::UserRole, and this
        // adds the code that Load searches for and CurrentValues returns.
        cmbReportSort_->setItemData(cmbReportSort_->count() - 1, QLatin1String(entry.code),
                                    kSortCodeRole);
    }
    sortLayout->addWidget(cmbReportSort_);
    layout->addWidget(sortFrame);

    auto* daysFrame = new QGroupBox(QStringLiteral("Disabled Days"), frame);
    auto* daysLayout = new QVBoxLayout(daysFrame);
    daysLayout->setSpacing(2);
    for (std::size_t i = 0; i < kWeekDays.size(); ++i) {
        auto* day = new QCheckBox(QLatin1String(kWeekDays[i]), daysFrame);
        // The object names count from 1 and the array from 0: "chkDisableDays(1)" is Sunday, held
        // in chkDisableDays_[0].
        day->setObjectName(QStringLiteral("chkDisableDays(%1)").arg(i + 1));
        chkDisableDays_[i] = day;
        daysLayout->addWidget(day);
    }
    layout->addWidget(daysFrame);

    HL7Terminator_ = new QCheckBox(QStringLiteral("HL7 Std. Terminator"), frame);
    HL7Terminator_->setObjectName(QStringLiteral("HL7Terminator"));
    layout->addWidget(HL7Terminator_);
    layout->addStretch();
    return frame;
}

// Makes all the widgets and lays them out, without reading the store. It must run once and before
// Load, which uses the widget pointers set here without testing them.
void SystemDefinitionDialog::CreateControls() {
    auto* content = new QWidget;
    auto* left = new QVBoxLayout;
    left->addWidget(
        CreateFolderFrame(QStringLiteral("Spoo&l File Directory"), "driveSpoolFileDirectory",
                          "dirSpoolFileDirectory", "txtSpoolFileDirectory", spool_),
        1);
    left->addWidget(CreateFolderFrame(QStringLiteral("Data Di&rectory"), "driveDataDirectory",
                                      "dirDataDirectory", "txtDataDirectory", data_),
                    1);
    left->addWidget(CreateFolderFrame(QStringLiteral("PDF Dir&ectory"), "drivePDF", "pdfDir",
                                      "txtPDFDirectory", pdf_),
                    1);

    auto* fields = new QGridLayout;
    // Each row has its label in column 0 and its field in column 1. Column 2 is left for extras,
    // here the browse button in row 0 and the printer warning in row 2.
    const auto addRow = [this, fields](int row, const QString& label, QWidget* field) {
        fields->addWidget(BuddyLabel(label, field, this), row, 0);
        fields->addWidget(field, row, 1);
    };
    txtKeyFile_ = new QLineEdit(this);
    txtKeyFile_->setObjectName(QStringLiteral("txtKeyFile"));
    cmdBrowseKeyFile_ = new QPushButton(QStringLiteral("Browse..."), this);
    cmdBrowseKeyFile_->setObjectName(QStringLiteral("cmdBrowseKeyFile"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could open the
    // file picker instead of confirming the dialog.
    cmdBrowseKeyFile_->setAutoDefault(false);
    addRow(0, QStringLiteral("&Key File:"), txtKeyFile_);
    fields->addWidget(cmdBrowseKeyFile_, 0, 2);

    txtAccountNumber_ = new QLineEdit(this);
    txtAccountNumber_->setObjectName(QStringLiteral("txtAccountNumber"));
    addRow(1, QStringLiteral("&Account Number:"), txtAccountNumber_);

    cmbPrinterName_ = new QComboBox(this);
    cmbPrinterName_->setObjectName(QStringLiteral("cmbPrinterName"));
    addRow(2, QStringLiteral("&Printer Name:"), cmbPrinterName_);
    // Said beside the list when the print system has no queue at all.
    lblPrinterWarning_ = new QLabel(QStringLiteral("no print queue"), this);
    lblPrinterWarning_->setObjectName(QStringLiteral("lblPrinterWarning"));
    lblPrinterWarning_->setStyleSheet(QStringLiteral("color: #b00000;"));
    lblPrinterWarning_->setToolTip(QStringLiteral(
        "The print system has no printer queue. Add one (the desktop's printer settings, or "
        "lpadmin as root), or choose a report format without printing."));
    lblPrinterWarning_->hide();
    fields->addWidget(lblPrinterWarning_, 2, 2);

    cmbReportFormat_ = new QComboBox(this);
    cmbReportFormat_->setObjectName(QStringLiteral("cmbReportFormat"));
    // addItem stores its second argument under Qt::UserRole, so kFormatCodeRole has to keep that
    // value for the lookups in Load, CurrentValues and Save to find the code.
    for (const auto& [entry, code] : ReportFormats())
        cmbReportFormat_->addItem(QLatin1String(entry), QLatin1String(code));
    addRow(3, QStringLiteral("Report &Format:"), cmbReportFormat_);

    txtFileExtension_ = new QLineEdit(this);
    txtFileExtension_->setObjectName(QStringLiteral("txtFileExtension"));
    addRow(4, QStringLiteral("File E&xtension:"), txtFileExtension_);
    fields->setColumnStretch(1, 1);
    left->addLayout(fields);

    auto* top = new QHBoxLayout(content);
    top->setContentsMargins(0, 0, 0, 0);
    // Adding the layout here also makes `content` the parent of the widgets in it, although they
    // were created with the dialog as parent. They therefore move along with `content` when it is
    // put into the scrolling frame.
    top->addLayout(left, 1);
    top->addWidget(CreateOptionsFrame(), 0);

    lblStoreWarning_ = CreateStoreWarning(this, store_);
    const DialogButtons buttons = CreateOkCancelButtons(this);
    cmdSave_ = buttons.save;
    cmdClose_ = buttons.close;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStoreWarning_);
    layout->addWidget(ScrollingFrame(content, this), 1);
    layout->addWidget(buttons.box);

    connect(cmdBrowseKeyFile_, &QPushButton::clicked, this, &SystemDefinitionDialog::BrowseKeyFile);
    connect(cmdSave_, &QPushButton::clicked, this, &SystemDefinitionDialog::Save);
}

// Fills the printer list and selects the stored printer, else the default one. The list is not
// cleared first, so a second call would add every queue twice. The number of queues is kept for
// Save, which words its message by it.
void SystemDefinitionDialog::LoadPrinters() {
    const std::vector<PrinterEntry> printers = printers_();
    printerCount_ = static_cast<int>(printers.size());
    lblPrinterWarning_->setVisible(printers.empty());
    // The list stays empty here, so the current printer name is empty too and Save refuses any
    // format that prints.
    if (printers.empty()) return;
    // The only queue there is is the one to print on, default or not.
    const QString defaultName =
        printers.size() == 1 ? printers.front().name : DefaultPrinterName(printers);
    QString wanted = store_.FetchValue(keyBase_, QLatin1String(value::PrinterName));
    if (wanted.isEmpty()) wanted = defaultName;
    for (const PrinterEntry& printer : printers) {
        cmbPrinterName_->addItem(printer.name);
        if (printer.name == wanted) cmbPrinterName_->setCurrentIndex(cmbPrinterName_->count() - 1);
    }
    // Qt selects the first item added to an empty list, so a missing printer would otherwise show
    // as the first queue. With "lab3" stored, the queues "a" and "b", and "b" as default, the loop
    // ends on "a" and this step moves to "b". When no default is found, findText gives -1 and
    // nothing is selected.
    if (cmbPrinterName_->currentText() != wanted) {
        // The stored printer is gone: offer the default one (or none when there is none).
        cmbPrinterName_->setCurrentIndex(
            cmbPrinterName_->findText(defaultName, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
}

// Moves the tree and the volume list to `path` and leaves the text field alone, so that a typed or
// stored path survives even when the tree cannot show it. If SetPath returns false, the volume
// list keeps its selection.
void SystemDefinitionDialog::ShowFolder(FolderChoice& choice, const QString& path) {
    movingTrees_ = true;
    if (choice.folder->SetPath(path)) {
        const QString root = choice.folder->Root();
        // The volume list was filled when the frame was built and may lack this root. It has to be
        // added first, because setCurrentText on a list that is not editable ignores a text it
        // does not contain.
        if (choice.drive->findText(root) < 0) choice.drive->addItem(root);
        choice.drive->setCurrentText(root);
    }
    // This is a plain flag, not a counter: calling ShowFolder inside another guarded stretch would
    // end that guard early. showEvent therefore closes its own guard before the call.
    movingTrees_ = false;
}

// Shows one stored folder. With `emptyStaysEmpty` false, an empty setting is replaced by the run
// folder in the text field, and saving then stores that folder by name.
void SystemDefinitionDialog::LoadFolder(FolderChoice& choice, const char* valueName,
                                        bool emptyStaysEmpty) {
    QString path = store_.FetchValue(keyBase_, QLatin1String(valueName));
    if (path.isEmpty() && !emptyStaysEmpty) path = runFolder_;
    // The field shows the stored folder even when it is gone (with a warning beside it),
    // and that is what "&OK" saves; the tree shows it when it exists.
    choice.path->setText(path);
    ShowFolder(choice, path);
    // setText sends textChanged only when the text differs, so the warning is also worked out here
    // for the case where it does not.
    ShowFolderWarning(choice);
}

// An empty field shows no warning here, whichever folder it belongs to. ConfirmFolders looks at
// empty fields at save time and tests "." for the spool and PDF folders.
void SystemDefinitionDialog::ShowFolderWarning(FolderChoice& choice) {
    const QString path = choice.path->text();
    const QString problem = path.isEmpty() ? QString() : FolderProblem(path);
    choice.warning->setText(problem.isEmpty() ? QString() : QStringLiteral("\u26a0 ") + problem);
    choice.warning->setVisible(!problem.isEmpty());
}

// Here the text field does follow the tree. The guard holds back what the tree reports while its
// root changes, and the resulting path is then written once. That setText refreshes the warning
// but does not run PathTyped.
void SystemDefinitionDialog::DriveChosen(FolderChoice& choice) {
    movingTrees_ = true;
    choice.folder->SetRoot(choice.drive->currentText());
    movingTrees_ = false;
    choice.path->setText(choice.folder->Path());
}

void SystemDefinitionDialog::FolderChosen(FolderChoice& choice, const QString& path) {
    // Without this test, a move made by ShowFolder would replace the text in the field with the
    // path the tree reports, in the middle of typing for example.
    if (!movingTrees_) choice.path->setText(path);
}

// Runs at every edit, so the tree moves only when the text passes DirectoryIsPresent. While a name
// is half typed, the tree stays where it was.
void SystemDefinitionDialog::PathTyped(FolderChoice& choice) {
    const QString path = choice.path->text();
    if (!path.isEmpty() && DirectoryIsPresent(path)) ShowFolder(choice, path);
}

void SystemDefinitionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Folders may have come or gone while the dialog was hidden.
    for (FolderChoice* choice : {&spool_, &data_, &pdf_}) {
        // The text field may hold an edit that is not saved yet. The guard keeps anything the tree
        // reports during the refresh out of it, and the tree is then led back to the field's path.
        movingTrees_ = true;
        choice->folder->Refresh();
        movingTrees_ = false;
        ShowFolder(*choice, choice->path->text());
        ShowFolderWarning(*choice);
    }
}

// Fills the widgets from the store. A missing value is fetched as an empty string, so each widget
// has its own answer to that: the first format, the run folder, one copy, sort "S", a cleared
// check box. A setting added here must be added to CurrentValues as well, or it is neither
// compared nor saved.
void SystemDefinitionDialog::Load() {
    const auto fetch = [this](const char* name) {
        return store_.FetchValue(keyBase_, QLatin1String(name));
    };

    LoadPrinters();

    // "Print" for an empty value or a code the list does not know.
    const int format = cmbReportFormat_->findData(fetch(value::ReportFormat), kFormatCodeRole,
                                                  Qt::MatchExactly | Qt::MatchCaseSensitive);
    cmbReportFormat_->setCurrentIndex(format < 0 ? 0 : format);

    LoadFolder(spool_, value::SpoolFileDirectory, false);
    // No data folder means no HL7 files; an empty setting stays empty.
    LoadFolder(data_, value::DataDirectory, true);
    LoadFolder(pdf_, value::PDFDirectory, false);

    txtFileExtension_->setText(fetch(value::FileExtension));
    txtKeyFile_->setText(fetch(value::KeyFile));
    txtAccountNumber_->setText(fetch(value::AccountNumber));
    // Only the exact text "1" ticks the box; "true" or "01" leaves it clear.
    chkDebug_->setChecked(fetch(value::Debug) == QLatin1String("1"));

    // A stored text that is not a number in the range shows as the nearest copies.
    const QString copies = fetch(value::Copies);
    // toInt gives 0 for a text that is not a number, and the spin box clamps the result: "abc"
    // becomes 0 and then 1, " 3 " becomes 3, and "0" becomes 1.
    NumCopiesControl_->setValue(copies.isEmpty() ? 1 : copies.trimmed().toInt());

    const QString disabledDays = fetch(value::DisabledDays);
    // A text shorter than seven characters leaves the remaining days clear, and characters after
    // the seventh are ignored. "01" ticks Monday alone.
    for (int i = 0; i < static_cast<int>(chkDisableDays_.size()); ++i)
        chkDisableDays_[i]->setChecked(i < disabledDays.size() &&
                                       disabledDays.at(i) == QLatin1Char('1'));

    QString sort = fetch(value::ReportSort);
    if (sort.isEmpty()) sort = QStringLiteral("S");
    // Any other stored text selects no entry; saving then stores an empty sort, which the
    // launcher passes on as "S".
    cmbReportSort_->setCurrentIndex(
        cmbReportSort_->findData(sort, kSortCodeRole, Qt::MatchExactly | Qt::MatchCaseSensitive));

    HL7Terminator_->setChecked(fetch(value::HL7Terminator) == QLatin1String("1"));
}

void SystemDefinitionDialog::BrowseKeyFile() {
    const QString chosen =
        services_.pickFile(this, QStringLiteral("Select Key File"), txtKeyFile_->text(),
                           QStringLiteral("key file"), QStringLiteral("*.key"));
    // An empty result leaves the field as it was. The chosen file is not tested here but in Save,
    // together with names typed by hand.
    if (!chosen.isEmpty()) txtKeyFile_->setText(chosen);
}

// Collects what the widgets show, as text, in a fixed order. The snapshot, IsEdited and Save all
// use this list, so what is compared is also what is stored. A list with no selection gives an
// empty string, and the days give seven characters, such as "0100000" for Monday alone.
SystemDefinitionDialog::Values SystemDefinitionDialog::CurrentValues() const {
    QString disabledDays;
    for (const QCheckBox* day : chkDisableDays_)
        disabledDays += day->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return {
        {value::PrinterName, cmbPrinterName_->currentText()},
        {value::SpoolFileDirectory, spool_.path->text()},
        {value::DataDirectory, data_.path->text()},
        {value::PDFDirectory, pdf_.path->text()},
        {value::FileExtension, txtFileExtension_->text()},
        {value::KeyFile, txtKeyFile_->text()},
        {value::AccountNumber, txtAccountNumber_->text()},
        {value::Debug, chkDebug_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
        {value::HL7Terminator,
         HL7Terminator_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
        {value::ReportFormat, cmbReportFormat_->currentData(kFormatCodeRole).toString()},
        {value::Copies, QString::number(NumCopiesControl_->value())},
        {value::DisabledDays, disabledDays},
        {value::ReportSort, cmbReportSort_->currentData(kSortCodeRole).toString()},
    };
}

// An entry changed and then set back to its loaded value does not count as an edit.
bool SystemDefinitionDialog::IsEdited() const { return CurrentValues() != loaded_; }

// Returns true when Save may go on: either no folder has a problem or the operator agrees to save
// anyway. The problems are gathered first, so that one question covers all three folders. The test
// for "." works on a copy, and the field itself stays empty.
bool SystemDefinitionDialog::ConfirmFolders() {
    QStringList problems;
    for (const FolderChoice* choice : {&spool_, &data_, &pdf_}) {
        QString path = choice->path->text();
        // The runner works in "." for an empty spool or PDF folder; no data folder is fine.
        if (path.isEmpty()) {
            // The folder is recognised by its address, so this depends on the loop going over the
            // members themselves and not over copies.
            if (choice == &data_) continue;
            path = QStringLiteral(".");
        }
        const QString problem = FolderProblem(path);
        if (!problem.isEmpty())
            problems
                << QStringLiteral("%1: %2 %3").arg(QLatin1String(choice->caption), path, problem);
    }
    if (problems.isEmpty()) return true;
    return services_.confirm(
        this, QStringLiteral("Warning"),
        QStringLiteral("The runner cannot use these folders:\n\n%1\n\nRuns stop with a line in "
                       "error.log or output.log until this is put right. Save anyway?")
            .arg(problems.join(QLatin1Char('\n'))));
}

// Checks first and writes last, so an entry that is refused leaves the store untouched. Each
// refusal shows a message and returns with the dialog still open.
void SystemDefinitionDialog::Save() {
    const QString format = cmbReportFormat_->currentData(kFormatCodeRole).toString();
    // "H" occurs in "H", "RH", "PH" and "RPH". The other formats are saved with an empty
    // extension.
    if (format.contains(QLatin1Char('H')) && txtFileExtension_->text().isEmpty()) {
        services_.messageBox(
            this, QStringLiteral("Error"),
            QStringLiteral(
                "File extension must be defined when selecting HL7 as part of the report format."));
        return;
    }
    // A setup that could never run is not saved: the launcher would refuse every run.
    if (format.contains(QLatin1Char('R')) && cmbPrinterName_->currentText().isEmpty()) {
        services_.messageBox(
            this, QStringLiteral("Error"),
            printerCount_ == 0
                ? QStringLiteral("The report format prints, but the print system has no "
                                 "printer queue. Add one (the desktop's printer settings, or "
                                 "lpadmin as root), or choose a format without printing.")
                : QStringLiteral("The report format prints: choose the printer in Printer Name."));
        cmbPrinterName_->setFocus();
        return;
    }
    // This has to come before the next check, because AccountNumberProblem finds nothing wrong
    // with an empty text.
    if (txtAccountNumber_->text().isEmpty()) {
        services_.messageBox(this, QStringLiteral("Error"),
                             QStringLiteral("The account number must be given; it names the "
                                            "site at the report server."));
        txtAccountNumber_->setFocus();
        return;
    }
    if (const QString problem = AccountNumberProblem(txtAccountNumber_->text());
        !problem.isEmpty()) {
        services_.messageBox(this, QStringLiteral("Error"), problem);
        txtAccountNumber_->setFocus();
        return;
    }
    if (const QString problem = KeyFileProblem(txtKeyFile_->text()); !problem.isEmpty()) {
        services_.messageBox(this, QStringLiteral("Error"), problem);
        txtKeyFile_->setFocus();
        return;
    }
    // Asked last, because the operator may answer yes: after the other checks, no further refusal
    // of an entry can follow that answer.
    if (!ConfirmFolders()) return;

    std::vector<std::pair<QString, QVariant>> values;
    for (const auto& [name, text] : CurrentValues()) values.emplace_back(QLatin1String(name), text);
    // A single call for all the values replaces the store file once, so a failure cannot leave new
    // and old settings mixed. The values are passed as strings, so "1" is kept as text.
    if (!store_.StoreValues(keyBase_, values)) {
        // Nothing is lost: the dialog stays open with everything the operator entered.
        services_.messageBox(this, QStringLiteral("Error"),
                             QStringLiteral("The settings could not be saved in %1. %2 The "
                                            "dialog stays open so that nothing is lost.")
                                 .arg(store_.FilePath(), store_.WriteAdvice()));
        return;
    }
    // Reached only after the store was written, so a caller that sees the dialog accepted knows
    // that the settings were saved.
    accept();
}

}  // namespace brisal
