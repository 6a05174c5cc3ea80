// The System Definition dialog driven through its controls' names: loading from the
// store, every control's mapping, the HL7 check, and a save that cannot be written.
#include "DialogTestSupport.h"
#include "FolderTree.h"
#include "ReadOnlyPath.h"
#include "SystemDefinitionDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTreeWidgetItem>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <QSpinBox>

#include <memory>

using namespace brisal;
using namespace brisal::testing;

// Works the dialog as an operator would, by control name, and compares what it shows and what it
// leaves in the settings store. A typical test writes values with Store, calls Open, changes
// controls, clicks OK and reads back with Stored. init lays down a setup that OK accepts, so a
// test about a refusal has to spoil just one thing. Printers come from printers_, while messages,
// questions and file picking go to recorder_, whose answers a test can set before the click.
class tst_SystemDefinitionDialog : public QObject {
    Q_OBJECT

private:
    // Makes a new store, then a dialog on it. The printer list is handed over as a callback that
    // reads printers_, so a test changes that list before calling Open.
    std::unique_ptr<SystemDefinitionDialog> Open(const QString& storePath = {}) {
        store_ = std::make_unique<SettingsStore>(storePath.isEmpty() ? dir_->filePath("Brisal.conf")
                                                                     : storePath);
        auto dialog = std::make_unique<SystemDefinitionDialog>(
            *store_, GetKeyBase(), programFolder_, [this] { return printers_; },
            recorder_.Services());
        dialog->show();
        return dialog;
    }
    template <typename T>
    static T* Control(QWidget* dialog, const QString& name) {
        T* control = dialog->findChild<T*>(name);
        // Ends the whole program with the missing name instead of failing a single test. That lets
        // callers chain calls on the result without checking for null.
        if (control == nullptr) qFatal("no control %s", qPrintable(name));
        return control;
    }
    // Reads through the store that Open made, so it needs an earlier Open. A value that was never
    // written compares equal to an empty string, which the tests use to show that nothing was
    // saved.
    QString Stored(const char* name) const {
        return store_->FetchValue(GetKeyBase(), QLatin1String(name));
    }
    // Uses a separate store on the default file, so values can be laid down before a dialog
    // exists. A dialog opened on another path does not see them.
    void Store(const char* name, const QString& text) {
        SettingsStore(dir_->filePath("Brisal.conf"))
            .StoreValue(GetKeyBase(), QLatin1String(name), text);
    }
    static void ClickOk(QWidget* dialog) {
        QTest::mouseClick(Control<QPushButton>(dialog, "cmdSave"), Qt::LeftButton);
    }

    // Comes before store_ so that, with members destroyed in reverse order, the folder is removed
    // after the store is gone.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SettingsStore> store_;
    QString programFolder_;
    // The last member of an entry marks the system's default printer.
    std::vector<PrinterEntry> printers_;
    RecordingDialogServices recorder_;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        programFolder_ = dir_->filePath("program");
        // mkpath creates missing parents too, so "hl7/incoming" makes both levels.
        for (const char* folder : {"program", "spool", "pdf", "hl7/incoming"})
            QDir(dir_->path()).mkpath(folder);
        // The default printer stands second on purpose for these tests: picking the first entry
        // and picking the default give different results.
        printers_ = {{"Lab", "", "", false}, {"Office", "", "", true}, {"Ward 3", "", "", false}};
        recorder_ = RecordingDialogServices();
        // A site's key file and account: without them OK saves nothing.
        QFile key(dir_->filePath("site.key"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        // The text itself is of no interest here: a save goes through with it. What the refusal
        // tests vary is whether the file exists, is a file and can be read.
        key.write("enciphered");
        key.close();
        Store(value::KeyFile, key.fileName());
        Store(value::AccountNumber, "A-1001");
    }

    void controlsAndCaptions() {
        const auto dialog = Open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("System Definition"));
        QCOMPARE(Control<QPushButton>(dialog.get(), "cmdSave")->text(), QStringLiteral("&OK"));
        QVERIFY(Control<QPushButton>(dialog.get(), "cmdSave")->isDefault());
        QCOMPARE(Control<QPushButton>(dialog.get(), "cmdClose")->text(), QStringLiteral("&Cancel"));
        QCOMPARE(Control<QPushButton>(dialog.get(), "cmdBrowseKeyFile")->text(),
                 QStringLiteral("Browse..."));
        QCOMPARE(Control<QCheckBox>(dialog.get(), "HL7Terminator")->text(),
                 QStringLiteral("HL7 Std. Terminator"));
        const QStringList days{"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};
        // The check boxes are numbered from 1, with Sunday first, while the list counts from 0;
        // box 7 is therefore days[6], Saturday.
        for (int i = 1; i <= 7; ++i)
            QCOMPARE(Control<QCheckBox>(dialog.get(), QStringLiteral("chkDisableDays(%1)").arg(i))
                         ->text(),
                     days[i - 1]);
        QStringList formats;
        auto* format = Control<QComboBox>(dialog.get(), "cmbReportFormat");
        for (int i = 0; i < format->count(); ++i) formats << format->itemText(i);
        QCOMPARE(formats, (QStringList{"Print", "HL7", "Print + HL7", "PDF", "PDF + HL7",
                                       "PDF + Print", "PDF + Print + HL7"}));
        auto* sort = Control<QComboBox>(dialog.get(), "cmbReportSort");
        QCOMPARE(sort->count(), 4);
        QCOMPARE(sort->itemText(2), QStringLiteral("R - Requisition"));
        // The entry's data is its number counted from 1, so the entry at index 2 carries 3.
        QCOMPARE(sort->itemData(2).toInt(), 3);
        auto* copies = Control<QSpinBox>(dialog.get(), "NumCopiesControl");
        QCOMPARE(copies->minimum(), 1);
        QCOMPARE(copies->maximum(), 100);
        // The text field is the spin box's own editor, so tests may read the copies through either
        // name and see the same value.
        QCOMPARE(Control<QLineEdit>(copies, "txtNumCopies")->parentWidget(), copies);
        for (const char* name : {"driveSpoolFileDirectory", "driveDataDirectory", "drivePDF"})
            QVERIFY(Control<QComboBox>(dialog.get(), name)->count() > 0);
    }

    void emptyStoreOpensWithDefaults() {
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(),
                 QStringLiteral("Office"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportFormat")->currentText(),
                 QStringLiteral("Print"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportSort")->currentText(),
                 QStringLiteral("S - Specimen Id"));
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtNumCopies")->text(), QStringLiteral("1"));
        QVERIFY(!Control<QCheckBox>(dialog.get(), "chkDebug")->isChecked());
        QVERIFY(!Control<QCheckBox>(dialog.get(), "HL7Terminator")->isChecked());
        for (int i = 1; i <= 7; ++i)
            QVERIFY(!Control<QCheckBox>(dialog.get(), QStringLiteral("chkDisableDays(%1)").arg(i))
                         ->isChecked());
        // With nothing stored, the three trees start in the program folder. The text fields below
        // differ: spool and PDF show that folder, but the data field stays empty.
        for (const char* name : {"dirSpoolFileDirectory", "dirDataDirectory", "pdfDir"})
            QCOMPARE(Control<FolderTree>(dialog.get(), name)->Path(), programFolder_);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtSpoolFileDirectory")->text(), programFolder_);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtPDFDirectory")->text(), programFolder_);
        // No data folder stays no data folder.
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtDataDirectory")->text(), QString());
        QVERIFY(!dialog->IsEdited());
        ClickOk(dialog.get());
        // Saving the defaults must not raise a question: the program folder exists, and an empty
        // data folder is a valid choice.
        QVERIFY(recorder_.questions.empty());
        QCOMPARE(Stored(value::DataDirectory), QString());
        QCOMPARE(Stored(value::SpoolFileDirectory), programFolder_);
        QVERIFY(!Control<QLabel>(dialog.get(), "lblStoreWarning")->isVisibleTo(dialog.get()));
    }

    void storedValuesLoadAndSaveBack() {
        Store(value::PrinterName, "Ward 3");
        Store(value::SpoolFileDirectory, dir_->filePath("spool"));
        Store(value::DataDirectory, dir_->filePath("hl7/incoming"));
        Store(value::PDFDirectory, dir_->filePath("pdf"));
        Store(value::FileExtension, "oru");
        Store(value::AccountNumber, "A-1001");
        Store(value::Debug, "1");
        Store(value::HL7Terminator, "1");
        // The code has one letter per output: R for Print, P for PDF and H for HL7, as the other
        // tests here show.
        Store(value::ReportFormat, "RPH");
        Store(value::Copies, "4");
        // One digit per day, Sunday first. "0100010" has a 1 in places 2 and 6, so Monday and
        // Friday are checked.
        Store(value::DisabledDays, "0100010");
        Store(value::ReportSort, "P");

        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(),
                 QStringLiteral("Ward 3"));
        QCOMPARE(Control<FolderTree>(dialog.get(), "dirDataDirectory")->Path(),
                 dir_->filePath("hl7/incoming"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportFormat")->currentText(),
                 QStringLiteral("PDF + Print + HL7"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportSort")->currentText(),
                 QStringLiteral("P - Physician"));
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtNumCopies")->text(), QStringLiteral("4"));
        QVERIFY(Control<QCheckBox>(dialog.get(), "chkDisableDays(2)")->isChecked());
        QVERIFY(Control<QCheckBox>(dialog.get(), "chkDisableDays(6)")->isChecked());
        QVERIFY(!Control<QCheckBox>(dialog.get(), "chkDisableDays(1)")->isChecked());

        // Change a few controls the way the operator does, then save.
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtAccountNumber"), "-B");
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDebug"));
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDisableDays(1)"));
        // One step up takes the stored 4 to 5, the value expected after the save.
        QTest::keyClick(Control<QSpinBox>(dialog.get(), "NumCopiesControl"), Qt::Key_Up);
        // The operator picks another spool folder in the tree.
        auto* spoolTree = Control<FolderTree>(dialog.get(), "dirSpoolFileDirectory");
        spoolTree->SetPath(dir_->filePath("pdf"));
        // Emitted by hand to play the part of the operator's choice; the text field follows this
        // signal, and the field's text is what gets saved.
        Q_EMIT spoolTree->PathChanged(spoolTree->Path());
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtSpoolFileDirectory")->text(),
                 dir_->filePath("pdf"));
        ClickOk(dialog.get());

        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(recorder_.messages.empty());
        QCOMPARE(Stored(value::PrinterName), QStringLiteral("Ward 3"));
        QCOMPARE(Stored(value::SpoolFileDirectory), dir_->filePath("pdf"));
        QCOMPARE(Stored(value::DataDirectory), dir_->filePath("hl7/incoming"));
        QCOMPARE(Stored(value::PDFDirectory), dir_->filePath("pdf"));
        // Values that were loaded and left alone have to survive the save unchanged, next to the
        // edited ones.
        QCOMPARE(Stored(value::FileExtension), QStringLiteral("oru"));
        QCOMPARE(Stored(value::KeyFile), dir_->filePath("site.key"));
        QCOMPARE(Stored(value::AccountNumber), QStringLiteral("A-1001-B"));
        QCOMPARE(Stored(value::Debug), QStringLiteral("0"));
        QCOMPARE(Stored(value::HL7Terminator), QStringLiteral("1"));
        QCOMPARE(Stored(value::ReportFormat), QStringLiteral("RPH"));
        QCOMPARE(Stored(value::Copies), QStringLiteral("5"));
        // Checking Sunday sets the first digit and leaves the others: "0100010" becomes "1100010".
        QCOMPARE(Stored(value::DisabledDays), QStringLiteral("1100010"));
        QCOMPARE(Stored(value::ReportSort), QStringLiteral("P"));
    }

    void reportFormatStoresItsCode_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("code");
        // The rows are taken from the dialog's own table, so a format added there is tested
        // without a change here.
        for (const auto& [entry, code] : SystemDefinitionDialog::ReportFormats())
            QTest::newRow(entry) << QString::fromLatin1(entry) << QString::fromLatin1(code);
    }
    void reportFormatStoresItsCode() {
        QFETCH(QString, entry);
        QFETCH(QString, code);
        {
            const auto dialog = Open();
            Control<QComboBox>(dialog.get(), "cmbReportFormat")->setCurrentText(entry);
            // Formats that include HL7 are refused without an extension, so one is typed for every
            // row.
            QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtFileExtension"), "hl7");
            ClickOk(dialog.get());
            QCOMPARE(Stored(value::ReportFormat), code);
        }
        // Reading the code back through a new dialog proves the other direction, from code to
        // entry.
        const auto reopened = Open();
        QCOMPARE(Control<QComboBox>(reopened.get(), "cmbReportFormat")->currentText(), entry);
    }

    void hl7NeedsAFileExtension() {
        // Replaces the account from init, so the check below can tell the stored text from the
        // "changed" one typed into the dialog.
        Store(value::AccountNumber, "kept");
        const auto dialog = Open();
        Control<QComboBox>(dialog.get(), "cmbReportFormat")->setCurrentText("PDF + HL7");
        Control<QLineEdit>(dialog.get(), "txtAccountNumber")->setText("changed");
        ClickOk(dialog.get());

        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        QCOMPARE(
            recorder_.messages[0].text,
            QStringLiteral(
                "File extension must be defined when selecting HL7 as part of the report format."));
        QVERIFY(dialog->isVisible());
        // The refusal holds for the whole form: the account was valid, yet it must not be saved
        // alone while the format is rejected.
        QCOMPARE(Stored(value::AccountNumber), QStringLiteral("kept"));
        QCOMPARE(Stored(value::ReportFormat), QString());

        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtFileExtension"), "hl7");
        ClickOk(dialog.get());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Stored(value::ReportFormat), QStringLiteral("PH"));
        QCOMPARE(Stored(value::FileExtension), QStringLiteral("hl7"));
        // Still the one message from the first attempt; the accepted save adds none.
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
    }

    void sortAndDays() {
        const auto dialog = Open();
        Control<QComboBox>(dialog.get(), "cmbReportSort")->setCurrentText("R - Requisition");
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDisableDays(1)"));
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDisableDays(7)"));
        ClickOk(dialog.get());
        QCOMPARE(Stored(value::ReportSort), QStringLiteral("R"));
        // The first and last check boxes map to the two ends of the text, Sunday and Saturday,
        // with five zeros between them.
        QCOMPARE(Stored(value::DisabledDays), QStringLiteral("1000001"));
    }

    void shortDisabledDaysLeaveTheRestUnchecked() {
        // A text shorter than seven digits must not be read past its end; the missing days count
        // as not disabled.
        Store(value::DisabledDays, "1");
        const auto dialog = Open();
        QVERIFY(Control<QCheckBox>(dialog.get(), "chkDisableDays(1)")->isChecked());
        for (int i = 2; i <= 7; ++i)
            QVERIFY(!Control<QCheckBox>(dialog.get(), QStringLiteral("chkDisableDays(%1)").arg(i))
                         ->isChecked());
    }

    void printerThatIsGoneFallsBackToTheDefault() {
        Store(value::PrinterName, "Removed Printer");
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(),
                 QStringLiteral("Office"));
        // Saving makes the fallback permanent: the name of the removed printer is overwritten by
        // the one shown.
        ClickOk(dialog.get());
        QCOMPARE(Stored(value::PrinterName), QStringLiteral("Office"));
    }

    void printerNameComparedWithCase() {
        // Differs from "Ward 3" only in the case of its first letter. It does not match, so the
        // default printer is shown instead.
        Store(value::PrinterName, "ward 3");
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(),
                 QStringLiteral("Office"));
    }

    void noPrintQueueIsSaidAndOnlyAFormatWithoutPrintingIsSaved() {
        printers_.clear();
        Store(value::PrinterName, "Lab");
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->count(), 0);
        QVERIFY(Control<QLabel>(dialog.get(), "lblPrinterWarning")->isVisibleTo(dialog.get()));
        // The format is still the default, Print, which needs a queue, so this first OK is
        // refused.
        ClickOk(dialog.get());
        QVERIFY(dialog->isVisible());
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QVERIFY2(recorder_.messages[0].text.contains("no printer queue"),
                 qPrintable(recorder_.messages[0].text));
        // The refused save leaves the old name alone, although the list has nothing to show for
        // it.
        QCOMPARE(Stored(value::PrinterName), QStringLiteral("Lab"));
        auto* format = Control<QComboBox>(dialog.get(), "cmbReportFormat");
        // PDF without printing needs no queue. The save now goes through and replaces the old
        // printer name with an empty one.
        format->setCurrentIndex(format->findText("PDF"));
        ClickOk(dialog.get());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Stored(value::PrinterName), QString());
    }

    void onlyQueueIsPreselected() {
        // One queue, not marked as the default: it is the one to print on.
        printers_ = {{"Only", "", "", false}};
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(),
                 QStringLiteral("Only"));
        QVERIFY(!Control<QLabel>(dialog.get(), "lblPrinterWarning")->isVisibleTo(dialog.get()));
        ClickOk(dialog.get());
        QCOMPARE(Stored(value::PrinterName), QStringLiteral("Only"));
    }

    // A setup that could never run is refused at OK, saying which field is wrong.
    void setupThatCannotRunIsRefused_data() {
        // Three columns: the control to spoil, the text to put in it, and a part of the message
        // expected for it.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");
        const QString missing = QDir::temp().filePath("brisal-no-such-file.key");
        // The text of this row is not used; the test clears the selection of the list instead.
        QTest::newRow("no printer chosen") << "cmbPrinterName"
                                           << ""
                                           << "choose the printer";
        QTest::newRow("empty account") << "txtAccountNumber"
                                       << ""
                                       << "account number must be given";
        QTest::newRow("empty key file") << "txtKeyFile"
                                        << ""
                                        << "key file must be given";
        QTest::newRow("missing key file")
            << "txtKeyFile" << missing << "Key File : " + missing + " does not exist.";
        // The words starting with "@" are replaced inside the test. Qt Test runs this data
        // function before init, so the temporary folder of the row does not exist yet and no path
        // into it can be built here.
        QTest::newRow("key file is a folder") << "txtKeyFile"
                                              << "@folder"
                                              << "is not a file.";
        QTest::newRow("unreadable key file") << "txtKeyFile"
                                             << "@unreadable"
                                             << "cannot be read by this account";
    }
    void setupThatCannotRunIsRefused() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, said);
        if (text == "@folder") text = dir_->filePath("spool");
        if (text == "@unreadable") {
            // Root may read files regardless of their permissions, so the case cannot be produced
            // under that account.
            if (::geteuid() == 0) QSKIP("root reads every file");
            text = dir_->filePath("locked.key");
            QFile locked(text);
            QVERIFY(locked.open(QIODevice::WriteOnly));
            locked.close();
            // Leaves the owner with write permission alone, which makes the existing file
            // unreadable to the account that runs the test.
            QVERIFY(locked.setPermissions(QFile::WriteOwner));
        }
        // A format that prints, so the row without a printer has something to be refused for.
        Store(value::ReportFormat, "R");
        // Takes the file's bytes before the dialog is opened. Comparing the whole file at the end
        // catches any write, including one to a value this test does not name.
        const QByteArray before = [&] {
            QFile file(dir_->filePath("Brisal.conf"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const auto dialog = Open();
        // A list is spoiled by selecting nothing, the text fields by their new text.
        if (field == "cmbPrinterName")
            Control<QComboBox>(dialog.get(), field)->setCurrentIndex(-1);
        else
            Control<QLineEdit>(dialog.get(), field)->setText(text);
        ClickOk(dialog.get());
        QVERIFY(dialog->isVisible());
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        QVERIFY2(recorder_.messages[0].text.contains(said), qPrintable(recorder_.messages[0].text));
        // The focus has to land on the control at fault, so the operator can correct it at once.
        QCOMPARE(dialog->focusWidget(), dialog->findChild<QWidget*>(field));
        QFile file(dir_->filePath("Brisal.conf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void copiesStepWithinBounds() {
        // One step below the upper bound: the first key reaches 100 and the second must not go
        // past it. The lower end is tried the same way, from 2 down to 1.
        Store(value::Copies, "99");
        const auto dialog = Open();
        auto* copies = Control<QSpinBox>(dialog.get(), "NumCopiesControl");
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtNumCopies")->text(), QStringLiteral("99"));
        QTest::keyClick(copies, Qt::Key_Up);
        QTest::keyClick(copies, Qt::Key_Up);
        QCOMPARE(copies->value(), 100);
        copies->setValue(2);
        QTest::keyClick(copies, Qt::Key_Down);
        QTest::keyClick(copies, Qt::Key_Down);
        QCOMPARE(copies->value(), 1);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtNumCopies")->text(), QStringLiteral("1"));
    }

    void storedCopiesOutsideTheRangeShowTheNearest_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("shown");
        // Numbers outside 1 to 100 are moved to the nearest bound: 250 shows 100 and 0 shows 1.
        // Text that is no number shows 1, and blanks around a number are ignored.
        QTest::newRow("above") << "250" << 100;
        QTest::newRow("zero") << "0" << 1;
        QTest::newRow("text") << "many" << 1;
        QTest::newRow("blanks") << " 7 " << 7;
    }
    void storedCopiesOutsideTheRangeShowTheNearest() {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        Store(value::Copies, stored);
        const auto dialog = Open();
        QCOMPARE(Control<QSpinBox>(dialog.get(), "NumCopiesControl")->value(), shown);
    }

    void browseOffersKeyFilesAndKeepsTheTextWhenNothingIsChosen() {
        // The path does not have to exist, since this test does not click OK and the key file is
        // therefore not checked.
        Store(value::KeyFile, "/etc/vastrel/old.key");
        const auto dialog = Open();
        auto* browse = Control<QPushButton>(dialog.get(), "cmdBrowseKeyFile");
        // An empty answer means the picker was closed without a choice; the field must then keep
        // its text.
        recorder_.pickedFile = QString();
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtKeyFile")->text(),
                 QStringLiteral("/etc/vastrel/old.key"));
        QCOMPARE(recorder_.pickerCalls.size(), std::size_t(1));
        QCOMPARE(recorder_.pickerCalls[0].title, QStringLiteral("Select Key File"));
        // The picker is started from the path in the field, so the operator begins where the
        // present key file is.
        QCOMPARE(recorder_.pickerCalls[0].start, QStringLiteral("/etc/vastrel/old.key"));
        QCOMPARE(recorder_.pickerCalls[0].filterName, QStringLiteral("key file"));
        QCOMPARE(recorder_.pickerCalls[0].pattern, QStringLiteral("*.key"));

        recorder_.pickedFile = "/srv/keys/new.key";
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtKeyFile")->text(),
                 QStringLiteral("/srv/keys/new.key"));
    }

    void folderThatIsGoneIsShownWithAWarningAndSavedAsItWas() {
        // The folder is never created, which to the dialog is the same as one that has been
        // deleted.
        const QString gone = dir_->filePath("deleted");
        Store(value::PDFDirectory, gone);
        Store(value::DataDirectory, dir_->filePath("hl7/incoming"));
        const auto dialog = Open();
        // The tree cannot show it and stays where it was; the field shows it, and a warning.
        QCOMPARE(Control<FolderTree>(dialog.get(), "pdfDir")->Path(), programFolder_);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtPDFDirectory")->text(), gone);
        auto* warning = Control<QLabel>(dialog.get(), "txtPDFDirectoryWarning");
        QVERIFY(warning->isVisibleTo(dialog.get()));
        QVERIFY(warning->text().contains("does not exist"));
        // The warnings belong to their own fields: the data folder exists, so its label stays
        // hidden while the PDF one is shown.
        QVERIFY(
            !Control<QLabel>(dialog.get(), "txtDataDirectoryWarning")->isVisibleTo(dialog.get()));

        // OK warns; "No" keeps the dialog open and saves nothing.
        recorder_.confirmAnswer = false;
        ClickOk(dialog.get());
        QCOMPARE(recorder_.questions.size(), std::size_t(1));
        QVERIFY(recorder_.questions[0].text.contains("PDF Directory: " + gone + " does not exist"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(Stored(value::PDFDirectory), gone);
        // This is the line that proves nothing was saved. The PDF value was the same before the
        // click, but the copies were not stored yet and a save would have written them.
        QCOMPARE(Stored(value::Copies), QString());

        // "Yes" saves the folder the operator saw, never the one the tree stayed on.
        recorder_.confirmAnswer = true;
        ClickOk(dialog.get());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Stored(value::PDFDirectory), gone);
        QCOMPARE(Stored(value::DataDirectory), dir_->filePath("hl7/incoming"));
    }

    void typedPathMovesTheTreeWhenTheFolderExists() {
        const auto dialog = Open();
        auto* field = Control<QLineEdit>(dialog.get(), "txtPDFDirectory");
        auto* tree = Control<FolderTree>(dialog.get(), "pdfDir");
        // Selects the old path so that the typed one replaces it instead of being added to it.
        field->selectAll();
        QTest::keyClicks(field, dir_->filePath("hl7/incoming"));
        // The field is followed while it is typed in, without Enter or a change of focus.
        QCOMPARE(tree->Path(), dir_->filePath("hl7/incoming"));
        QVERIFY(
            !Control<QLabel>(dialog.get(), "txtPDFDirectoryWarning")->isVisibleTo(dialog.get()));
        // The path now names a folder that does not exist. The tree keeps the last one it could
        // show, and the warning appears.
        QTest::keyClicks(field, "/not-yet");
        QCOMPARE(tree->Path(), dir_->filePath("hl7/incoming"));
        QVERIFY(Control<QLabel>(dialog.get(), "txtPDFDirectoryWarning")->isVisibleTo(dialog.get()));
        ClickOk(dialog.get());
        // What is saved is the text of the field, not the folder on which the tree stopped.
        QCOMPARE(Stored(value::PDFDirectory), dir_->filePath("hl7/incoming/not-yet"));
    }

    void treeIsReadAgainWhenShown() {
        const auto dialog = Open();
        dialog->hide();
        // Created after the first showing and while the dialog is hidden, so the folder can turn
        // up only if the tree is read anew.
        QVERIFY(QDir(programFolder_).mkdir("made-later"));
        dialog->show();
        auto* tree = Control<FolderTree>(dialog.get(), "dirSpoolFileDirectory");
        QTreeWidgetItem* current = tree->currentItem();
        QVERIFY(current != nullptr);
        // The folder is looked for among the children of the current entry, which is opened first
        // so that they are there to count.
        current->setExpanded(true);
        bool found = false;
        for (int i = 0; i < current->childCount(); ++i)
            found |= current->child(i)->text(0) == "made-later";
        QVERIFY(found);
    }

    void folderTheRunnerCannotWriteAsksBeforeSaving() {
        ReadOnlyPath readOnly(dir_->filePath("pdf"));
        // Some accounts can write regardless of permissions; the guard reports whether the change
        // took effect, and without it there is nothing to test.
        if (!readOnly.Effective()) QSKIP("cannot make a folder read-only here");
        Store(value::PDFDirectory, dir_->filePath("pdf"));
        const auto dialog = Open();
        QVERIFY(Control<QLabel>(dialog.get(), "txtPDFDirectoryWarning")->isVisibleTo(dialog.get()));
        recorder_.confirmAnswer = false;
        ClickOk(dialog.get());
        QCOMPARE(recorder_.questions.size(), std::size_t(1));
        QCOMPARE(recorder_.questions[0].title, QStringLiteral("Warning"));
        QVERIFY2(recorder_.questions[0].text.contains("PDF Directory: " + dir_->filePath("pdf") +
                                                      " cannot be written by this account"),
                 qPrintable(recorder_.questions[0].text));
        QVERIFY(dialog->isVisible());
        // The format had not been stored before, so an empty value shows that "No" saved nothing.
        // After "Yes" the default format appears as "R".
        QCOMPARE(Stored(value::ReportFormat), QString());
        recorder_.confirmAnswer = true;
        ClickOk(dialog.get());
        QCOMPARE(Stored(value::ReportFormat), QStringLiteral("R"));
    }

    void accountNumberTheRequestCannotCarryIsRefused_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("refused");
        // A comma is accepted; the refused rows have nothing at all, a blank or tab, a character
        // with a special meaning in a URL query, or a letter outside ASCII.
        QTest::newRow("plain") << "A-1001" << false;
        QTest::newRow("comma") << "12,34" << false;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blank") << "A 1001" << true;
        QTest::newRow("trailing blank") << "A1001 " << true;
        QTest::newRow("hash") << "A#1" << true;
        QTest::newRow("ampersand") << "A&user=x" << true;
        QTest::newRow("percent") << "50%" << true;
        QTest::newRow("plus") << "A+1" << true;
        QTest::newRow("tab") << "A\t1" << true;
        // The two escaped bytes are the UTF-8 form of one letter, written this way to be
        // independent of the encoding of the source.
        QTest::newRow("umlaut") << QString::fromUtf8("M\xc3\xbcller") << true;
    }
    void accountNumberTheRequestCannotCarryIsRefused() {
        QFETCH(QString, account);
        QFETCH(bool, refused);
        const auto dialog = Open();
        Control<QLineEdit>(dialog.get(), "txtAccountNumber")->setText(account);
        ClickOk(dialog.get());
        // A refused form stays open and an accepted one closes, so visibility has to equal the
        // expected refusal.
        QCOMPARE(dialog->isVisible(), refused);
        QCOMPARE(recorder_.messages.size(), std::size_t(refused ? 1 : 0));
        if (refused) {
            QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
            // The account stored by init is still there, so the refused text did not reach the
            // store.
            QCOMPARE(Stored(value::AccountNumber), QStringLiteral("A-1001"));
        } else {
            QCOMPARE(Stored(value::AccountNumber), account);
        }
    }

    void storeThatCannotBeWrittenIsToldAtOpening() {
        // No click is needed: the label has to be there as soon as the dialog is shown, before the
        // operator has typed anything.
        const auto dialog = Open(UnwritableStorePath(*dir_));
        auto* warning = Control<QLabel>(dialog.get(), "lblStoreWarning");
        QVERIFY(warning->isVisibleTo(dialog.get()));
        QVERIFY(warning->text().contains(dir_->filePath("blocker/Brisal.conf")));
        // What to do is said here, not only in a guide that may not be installed.
        QVERIFY2(warning->text().contains("BRISAL_SETTINGS") || warning->text().contains("adduser"),
                 qPrintable(warning->text()));
    }

    void folderListsHaveNamesAScreenReaderSays() {
        const auto dialog = Open();
        // The three volume lists and the three folder trees are checked directly by their object
        // names.
        for (const char* name : {"driveSpoolFileDirectory", "driveDataDirectory", "drivePDF",
                                 "dirSpoolFileDirectory", "dirDataDirectory", "pdfDir"})
            QVERIFY2(!dialog->findChild<QWidget*>(name)->accessibleName().isEmpty(), name);
        QCOMPARE(dialog->findChild<QWidget*>("pdfDir")->accessibleName(),
                 QStringLiteral("PDF Directory folders"));
    }

    void labelsCarryMnemonicsForTheirFields() {
        const auto dialog = Open();
        // In each label the letter after "&" becomes the Alt key shortcut, and the buddy is the
        // control that receives the focus.
        const std::vector<std::pair<QString, QString>> labels{
            {"&Key File:", "txtKeyFile"},
            {"&Account Number:", "txtAccountNumber"},
            {"&Printer Name:", "cmbPrinterName"},
            {"Report &Format:", "cmbReportFormat"},
            {"File E&xtension:", "txtFileExtension"},
            {"Cop&ies", "NumCopiesControl"},
        };
        for (const auto& [text, buddy] : labels) {
            // Labels are found by their full text, "&" included, so a shortcut moved to another
            // letter fails here too.
            QLabel* found = nullptr;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text() == text) found = label;
            QVERIFY2(found != nullptr, qPrintable(text));
            QVERIFY(found->buddy() != nullptr);
            // A shortcut leading to the wrong field would look right on screen, so the buddy's
            // name is compared and not just its presence.
            QCOMPARE(found->buddy()->objectName(), buddy);
        }
        // OK and Cancel sit in a button box, which orders them as the desktop does.
        auto* box = Control<QDialogButtonBox>(dialog.get(), "");
        QCOMPARE(box->buttonRole(Control<QPushButton>(dialog.get(), "cmdSave")),
                 QDialogButtonBox::AcceptRole);
        QCOMPARE(box->buttonRole(Control<QPushButton>(dialog.get(), "cmdClose")),
                 QDialogButtonBox::RejectRole);
    }

    void choosingAVolumeMovesTheListToItsRoot() {
        const auto dialog = Open();
        auto* drive = Control<QComboBox>(dialog.get(), "driveDataDirectory");
        const int root = drive->findText("/");
        // The list of volumes has to contain the root; a missing entry gives -1.
        QVERIFY(root >= 0);
        drive->setCurrentIndex(root);
        // Setting the index from code does not emit activated, which Qt keeps for choices made by
        // the user. The test therefore sends it itself.
        Q_EMIT drive->activated(root);
        QCOMPARE(Control<FolderTree>(dialog.get(), "dirDataDirectory")->Path(),
                 QStringLiteral("/"));
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtDataDirectory")->text(), QStringLiteral("/"));
    }

    void cancelWritesNothing() {
        const auto dialog = Open();
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtAccountNumber"), "typed");
        QTest::mouseClick(Control<QPushButton>(dialog.get(), "cmdClose"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(Stored(value::AccountNumber), QStringLiteral("A-1001"));
        // A save would have written the copies even if nobody had touched them, so their absence
        // shows that no value was stored.
        QCOMPARE(Stored(value::Copies), QString());
    }

    void saveThatCannotBeWrittenIsShownAndTheDialogStaysOpen() {
        const auto dialog = Open(UnwritableStorePath(*dir_));
        // This store does not hold the key file and account that init put in the default one. Both
        // are entered here, or OK would stop at those checks and never reach the failing write.
        Control<QLineEdit>(dialog.get(), "txtKeyFile")->setText(dir_->filePath("site.key"));
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtAccountNumber"), "A-7");
        ClickOk(dialog.get());
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        // The message names the file that could not be written, so the operator knows which one to
        // look at.
        QVERIFY(recorder_.messages[0].text.contains(dir_->filePath("blocker/Brisal.conf")));
        QVERIFY(dialog->isVisible());
        // After the failed save the typed account is still in the field and can be saved again
        // without being entered anew.
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtAccountNumber")->text(),
                 QStringLiteral("A-7"));
    }
};

QTEST_MAIN(tst_SystemDefinitionDialog)
#include "tst_SystemDefinitionDialog.moc"
