/*
 * Lets the operator edit the program's settings and writes them back to the store. The controls
 * hold the one working copy: Load translates stored texts into control states, and Save translates
 * them back under the same key base. Report format, sort and disabled days are stored as short
 * codes, so a change to one direction needs the matching change in the other. The three folder
 * settings share their methods through FolderChoice, which pairs a drive list with a folder tree.
 * A refused or failed save leaves the dialog open.
 */
#include "frmSysDef.h"

#include "DialogButtons.h"
#include "FolderTree.h"
#include "RegistryInterface.h"
#include "UpDownControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace brisal {
namespace {

constexpr int kMaximumCopies = 100;
// The spin control stops at 1: a printed run always makes at least one copy.
constexpr int kMinimumCopies = 1;

struct SortEntry {
    const char* caption;
    int itemData;
};
// Load and Save go by the first letter of the caption, not by the number: "R - Requisition" is
// stored as R. The first letters must therefore stay distinct and keep their meaning.
constexpr std::array<SortEntry, 4> kReportSorts{{
    {"N - Patient Name", 1},
    {"P - Physician", 2},
    {"R - Requisition", 3},
    {"S - Specimen Id", 4},
}};

// The order fixes each day's place in the stored text, with Sunday as character 0. Reordering the
// names would attach existing settings to other days.
constexpr std::array<const char*, 7> kWeekDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};

// The format code of a list entry: R for "Print", then P for "PDF", then H for "HL7".
QString FormatCodeOf(const QString& entry)
{
    // The order of the tests, not of the words, sets the order of the letters: "PDF + Print + HL7"
    // gives RPH. The result has to equal the code in ReportFormats, since Load compares whole
    // codes.
    QString code;
    if (entry.contains(QLatin1String("Print"), Qt::CaseInsensitive)) code = QStringLiteral("R");
    if (entry.contains(QLatin1String("PDF"), Qt::CaseInsensitive)) code += QLatin1Char('P');
    if (entry.contains(QLatin1String("HL7"), Qt::CaseInsensitive)) code += QLatin1Char('H');
    return code;
}

}  // namespace

void CentreOnScreen(QWidget* window)
{
    // The size must be settled before it is used for the position below.
    window->adjustSize();
    const QScreen* screen = window->screen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    // Adding the screen's own origin keeps the window on its screen: on one that starts at x =
    // 1920 and is 1920 wide, a window 800 wide goes to 1920 + 560 = 2480.
    window->move(area.left() + (area.width() - window->width()) / 2,
                 area.top() + (area.height() - window->height()) / 2);
}

Qt::WindowFlags FixedDialogFlags()
{
    // CustomizeWindowHint switches the default decorations off, so that just the title and the
    // close button are asked for. The last flag has an effect on Windows only; the layout's size
    // constraint fixes the size elsewhere.
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

// The list box is filled from this table in its order and Load uses a table position as the box's
// index, so both have to keep using the same table.
const std::array<std::pair<const char*, const char*>, 7>& frmSysDef::ReportFormats()
{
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

frmSysDef::frmSysDef(const RegistryInterface& store, QString keyBase, QString programFolder,
                     PrinterListing printers, DialogServices services, QWidget* parent)
    : QDialog(parent, FixedDialogFlags()),
      store_(store),
      keyBase_(std::move(keyBase)),
      programFolder_(std::move(programFolder)),
      printers_(std::move(printers)),
      services_(std::move(services))
{
    setObjectName(QStringLiteral("frmSysDef"));
    setWindowTitle(QStringLiteral("System Definition"));
    // The order counts: loading writes into the controls, and centring needs the size they give
    // the dialog.
    CreateControls();
    Load();
    CentreOnScreen(this);
}

// Fills in the two pointers of the given choice. The connection below keeps a reference to it, so
// it must outlive the connection, as the members spool_, data_ and pdf_ do; a local variable would
// not.
QGroupBox* frmSysDef::CreateFolderFrame(const QString& caption, const char* driveName,
                                        const char* folderName, FolderChoice& choice)
{
    auto* frame = new QGroupBox(caption, this);
    auto* layout = new QHBoxLayout(frame);
    choice.drive = new QComboBox(frame);
    choice.drive->setObjectName(QLatin1String(driveName));
    choice.drive->addItems(MountedVolumeRoots());
    choice.drive->setFixedWidth(140);
    choice.folder = new FolderTree(frame);
    choice.folder->setObjectName(QLatin1String(folderName));
    choice.folder->setFixedSize(320, 120);
    // Start where an empty setting would put the folder; loading moves it.
    ShowFolder(choice, programFolder_);
    layout->addWidget(choice.drive, 0, Qt::AlignTop);
    layout->addWidget(choice.folder);
    // The activated signal comes from the user's choice alone. ShowFolder also changes the list's
    // current entry, and a signal for that would send the tree back to the root of the drive.
    connect(choice.drive, &QComboBox::activated, this, [this, &choice] { DriveChosen(choice); });
    return frame;
}

QGroupBox* frmSysDef::CreateOptionsFrame()
{
    auto* frame = new QGroupBox(QStringLiteral("Options"), this);
    auto* layout = new QVBoxLayout(frame);

    chkDebug_ = new QCheckBox(QStringLiteral("Debug"), frame);
    chkDebug_->setObjectName(QStringLiteral("chkDebug"));
    layout->addWidget(chkDebug_);

    auto* copiesRow = new QHBoxLayout;
    txtNumCopies_ = new QLineEdit(QStringLiteral("1"), frame);
    txtNumCopies_->setObjectName(QStringLiteral("txtNumCopies"));
    // Typing is blocked, so once the stored text is loaded the number changes through the arrows,
    // which hold it between 1 and 100.
    txtNumCopies_->setReadOnly(true);
    txtNumCopies_->setFixedWidth(40);
    NumCopiesControl_ = new UpDownControl(txtNumCopies_, kMinimumCopies, kMaximumCopies, frame);
    NumCopiesControl_->setObjectName(QStringLiteral("NumCopiesControl"));
    copiesRow->addWidget(txtNumCopies_);
    copiesRow->addWidget(NumCopiesControl_);
    copiesRow->addWidget(new QLabel(QStringLiteral("Copies"), frame));
    copiesRow->addStretch();
    layout->addLayout(copiesRow);

    auto* sortFrame = new QGroupBox(QStringLiteral("Report Sort"), frame);
    auto* sortLayout = new QVBoxLayout(sortFrame);
    cmbReportSort_ = new QComboBox(sortFrame);
    cmbReportSort_->setObjectName(QStringLiteral("cmbReportSort"));
    for (const SortEntry& entry : kReportSorts)
        cmbReportSort_->addItem(QLatin1String(entry.caption), entry.itemData);
    sortLayout->addWidget(cmbReportSort_);
    layout->addWidget(sortFrame);

    auto* daysFrame = new QGroupBox(QStringLiteral("Disabled Days"), frame);
    auto* daysLayout = new QVBoxLayout(daysFrame);
    // The object names count from 1 but the array from 0: Sunday is chkDisableDays(1), element 0
    // and the first character of the stored text.
    for (std::size_t i = 0; i < kWeekDays.size(); ++i) {
        auto* day = new QCheckBox(QLatin1String(kWeekDays[i]), daysFrame);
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

void frmSysDef::CreateControls()
{
    // The inner layouts start without a parent; they and their contents become the dialog's when
    // they are added to the outer layout near the end.
    auto* left = new QVBoxLayout;
    left->addWidget(CreateFolderFrame(QStringLiteral("Spool File Directory"),
                                      "driveSpoolFileDirectory", "dirSpoolFileDirectory", spool_));
    left->addWidget(CreateFolderFrame(QStringLiteral("Data Directory"), "driveDataDirectory",
                                      "dirDataDirectory", data_));
    left->addWidget(CreateFolderFrame(QStringLiteral("PDF Directory"), "drivePDF", "pdfDir", pdf_));

    auto* fields = new QGridLayout;
    const auto addRow = [this, fields](int row, const QString& label, QWidget* field) {
        fields->addWidget(new QLabel(label, this), row, 0);
        fields->addWidget(field, row, 1);
    };
    txtKeyFile_ = new QLineEdit(this);
    txtKeyFile_->setObjectName(QStringLiteral("txtKeyFile"));
    cmdBrowseKeyFile_ = new QPushButton(QStringLiteral("Browse..."), this);
    cmdBrowseKeyFile_->setObjectName(QStringLiteral("cmdBrowseKeyFile"));
    // Push buttons in a dialog are automatic defaults, so without this the Enter key could open
    // the file picker.
    cmdBrowseKeyFile_->setAutoDefault(false);
    addRow(0, QStringLiteral("Key File:"), txtKeyFile_);
    fields->addWidget(cmdBrowseKeyFile_, 0, 2);

    txtAccountNumber_ = new QLineEdit(this);
    txtAccountNumber_->setObjectName(QStringLiteral("txtAccountNumber"));
    addRow(1, QStringLiteral("Account Number:"), txtAccountNumber_);

    cmbPrinterName_ = new QComboBox(this);
    cmbPrinterName_->setObjectName(QStringLiteral("cmbPrinterName"));
    addRow(2, QStringLiteral("Printer Name:"), cmbPrinterName_);

    cmbReportFormat_ = new QComboBox(this);
    cmbReportFormat_->setObjectName(QStringLiteral("cmbReportFormat"));
    // Only the captions go into the box; the codes stay in the table and are derived again from
    // the caption on saving.
    for (const auto& [entry, code] : ReportFormats()) cmbReportFormat_->addItem(QLatin1String(entry));
    addRow(3, QStringLiteral("Report Format:"), cmbReportFormat_);

    txtFileExtension_ = new QLineEdit(this);
    txtFileExtension_->setObjectName(QStringLiteral("txtFileExtension"));
    addRow(4, QStringLiteral("File Extension:"), txtFileExtension_);
    left->addLayout(fields);

    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(CreateOptionsFrame(), 0);

    const DialogButtons buttons = CreateOkCancelButtons(this);
    cmdSave_ = buttons.save;
    cmdClose_ = buttons.close;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons.row);
    // Ties the dialog to the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(cmdBrowseKeyFile_, &QPushButton::clicked, this, &frmSysDef::BrowseKeyFile);
    connect(cmdSave_, &QPushButton::clicked, this, &frmSysDef::Save);
}

// Fills the printer list and selects the stored printer, or the default one when nothing is
// stored. Names are compared exactly, letter case included.
void frmSysDef::LoadPrinters()
{
    const std::vector<PrinterEntry> printers = printers_();
    if (printers.empty()) return;
    const QString defaultName = DefaultPrinterName(printers);
    QString wanted = store_.FetchValue(keyBase_, QLatin1String(value::PrinterName));
    if (wanted.isEmpty()) wanted = defaultName;
    for (const PrinterEntry& printer : printers) {
        cmbPrinterName_->addItem(printer.name);
        if (printer.name == wanted) cmbPrinterName_->setCurrentIndex(cmbPrinterName_->count() - 1);
    }
    // The first entry added becomes current by itself. With printers A and B and a stored C the
    // box shows A at this point, and the comparison notices that it is not the wanted one.
    if (cmbPrinterName_->currentText() != wanted) {
        // The stored printer is gone: offer the default one (or none when there is none).
        cmbPrinterName_->setCurrentIndex(cmbPrinterName_->findText(defaultName, Qt::MatchExactly |
                                                                                Qt::MatchCaseSensitive));
    }
}

// Moves the tree first and lets the drive list follow. A path the tree does not accept changes
// nothing, so a folder setting that cannot be shown leaves the program folder chosen when the
// frame was built.
void frmSysDef::ShowFolder(FolderChoice& choice, const QString& path)
{
    if (!choice.folder->SetPath(path)) return;
    const QString root = choice.folder->Root();
    // A list that is not editable ignores a text it does not contain, so an unlisted root is added
    // before it is selected.
    if (choice.drive->findText(root) < 0) choice.drive->addItem(root);
    choice.drive->setCurrentText(root);
}

void frmSysDef::LoadFolder(FolderChoice& choice, const char* valueName)
{
    QString path = store_.FetchValue(keyBase_, QLatin1String(valueName));
    // The program folder is only shown at first; it becomes the stored value when the operator
    // saves.
    if (path.isEmpty()) path = programFolder_;
    ShowFolder(choice, path);
}

void frmSysDef::DriveChosen(FolderChoice& choice)
{
    choice.folder->SetRoot(choice.drive->currentText());
}

void frmSysDef::Load()
{
    const auto fetch = [this](const char* name) {
        return store_.FetchValue(keyBase_, QLatin1String(name));
    };

    LoadPrinters();

    const QString format = fetch(value::ReportFormat);
    cmbReportFormat_->setCurrentIndex(0);  // "Print" for an empty value
    // The whole code has to match: "RP" selects "PDF + Print", while "PR" matches no entry and
    // leaves "Print" selected.
    for (std::size_t i = 0; i < ReportFormats().size(); ++i)
        if (format == QLatin1String(ReportFormats()[i].second))
            cmbReportFormat_->setCurrentIndex(static_cast<int>(i));

    LoadFolder(spool_, value::SpoolFileDirectory);
    LoadFolder(data_, value::DataDirectory);
    LoadFolder(pdf_, value::PDFDirectory);

    txtFileExtension_->setText(fetch(value::FileExtension));
    txtKeyFile_->setText(fetch(value::KeyFile));
    txtAccountNumber_->setText(fetch(value::AccountNumber));
    chkDebug_->setChecked(fetch(value::Debug) == QLatin1String("1"));

    const QString copies = fetch(value::Copies);
    txtNumCopies_->setText(copies.isEmpty() ? QStringLiteral("1") : copies);

    // One character per day from Sunday on, where 1 means disabled: "1000001" ticks Sunday and
    // Saturday. A shorter text leaves the remaining days unticked, so "01" ticks Monday alone.
    const QString disabledDays = fetch(value::DisabledDays);
    for (int i = 0; i < static_cast<int>(chkDisableDays_.size()); ++i)
        chkDisableDays_[i]->setChecked(i < disabledDays.size() && disabledDays.at(i) == QLatin1Char('1'));

    QString sort = fetch(value::ReportSort);
    if (sort.isEmpty()) sort = QStringLiteral("S");
    // Any other stored text selects no entry; saving then stores an empty sort, which the
    // launcher passes on as "S".
    cmbReportSort_->setCurrentIndex(-1);
    // The full stored text is compared with one letter, so "S" selects "S - Specimen Id" but "s"
    // or "SP" selects nothing.
    for (int i = 0; i < cmbReportSort_->count(); ++i)
        if (cmbReportSort_->itemText(i).left(1) == sort) cmbReportSort_->setCurrentIndex(i);

    HL7Terminator_->setChecked(fetch(value::HL7Terminator) == QLatin1String("1"));
}

void frmSysDef::BrowseKeyFile()
{
    const QString chosen = services_.pickFile(this, QStringLiteral("Select Key File"),
                                              txtKeyFile_->text(), QStringLiteral("key file"),
                                              QStringLiteral("*.key"));
    // An empty answer keeps the path already entered. A chosen file reaches the store only through
    // Save.
    if (!chosen.isEmpty()) txtKeyFile_->setText(chosen);
}

void frmSysDef::Save()
{
    const QString formatEntry = cmbReportFormat_->currentText();
    // Checked before the first value is written, so a refusal here leaves the stored settings
    // untouched.
    if (formatEntry.contains(QLatin1String("HL7"), Qt::CaseInsensitive) &&
        txtFileExtension_->text().isEmpty()) {
        services_.messageBox(
            this, QStringLiteral("Error"),
            QStringLiteral("File extension must be defined when selecting HL7 as part of the report format."));
        return;
    }

    QString disabledDays;
    // The reverse of the loading step: seven characters, one for each box in array order.
    for (const QCheckBox* day : chkDisableDays_) disabledDays += day->isChecked() ? QLatin1Char('1') : QLatin1Char('0');

    // The count is part of the type, so a new setting needs both a line here and a higher number.
    // With the number alone raised, the extra element would have a null name.
    const std::array<std::pair<const char*, QString>, 13> values{{
        {value::PrinterName, cmbPrinterName_->currentText()},
        {value::SpoolFileDirectory, spool_.folder->Path()},
        {value::DataDirectory, data_.folder->Path()},
        {value::PDFDirectory, pdf_.folder->Path()},
        {value::FileExtension, txtFileExtension_->text()},
        {value::KeyFile, txtKeyFile_->text()},
        {value::AccountNumber, txtAccountNumber_->text()},
        {value::Debug, chkDebug_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
        {value::HL7Terminator, HL7Terminator_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
        {value::ReportFormat, FormatCodeOf(formatEntry)},
        {value::Copies, txtNumCopies_->text()},
        {value::DisabledDays, disabledDays},
        {value::ReportSort, cmbReportSort_->currentText().left(1)},
    }};
    // The values are written one after another and the first failure ends the loop, so those
    // before it stay stored. Saving again from the open dialog writes the whole set anew.
    for (const auto& [name, text] : values) {
        if (!store_.StoreValue(keyBase_, QLatin1String(name), text)) {
            // Nothing is lost: the dialog stays open with everything the operator entered.
            services_.messageBox(this, QStringLiteral("Error"),
                                 QStringLiteral("The settings could not be saved in %1. Brisal "
                                                "needs permission to write this file; the "
                                                "dialog stays open so that nothing is lost.")
                                     .arg(store_.FilePath()));
            return;
        }
    }
    // Reached only when every value was stored, so an accepted dialog means a complete save.
    accept();
}

}  // namespace brisal
