// The System Definition dialog driven through its controls' names: loading from the
// store, every control's mapping, the HL7 check, and a save that cannot be written.
#include "DialogTestSupport.h"
#include "FolderTree.h"
#include "frmSysDef.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace brisal;
using namespace brisal::testing;

// Drives frmSysDef the way an operator would and checks both what the controls show and what lands
// in the store. Qt Test calls init before each test function and data row, which gives it a new
// temporary folder, printer list and recorder. A test then seeds values with Store, builds the
// dialog with Open, acts on controls found by object name, and reads the outcome with Stored or
// from recorder_. Stored goes through the store that Open creates, so it can only be called after
// Open.
class tst_frmSysDef : public QObject {
    Q_OBJECT

private:
    // Replaces store_ and builds the dialog on it, so a dialog from an earlier Open has to be gone
    // before a second call. The printer callback returns printers_ as it stands when called; a
    // test that wants another list changes it before opening. An empty storePath selects the same
    // Brisal.conf that Store writes to.
    std::unique_ptr<frmSysDef> Open(const QString& storePath = {})
    {
        store_ = std::make_unique<RegistryInterface>(storePath.isEmpty() ? dir_->filePath("Brisal.conf")
                                                                         : storePath);
        auto dialog = std::make_unique<frmSysDef>(
            *store_, GetKeyBase(), programFolder_, [this] { return printers_; }, recorder_.Services());
        dialog->show();
        return dialog;
    }
    template <typename T>
    static T* Control(QWidget* dialog, const QString& name)
    {
        // findChild searches all descendants and matches type as well as name, so a control of
        // another class gives null too. qFatal then ends the whole run, which lets callers use the
        // result without a check.
        T* control = dialog->findChild<T*>(name);
        if (control == nullptr) qFatal("no control %s", qPrintable(name));
        return control;
    }
    // A null and an empty QString compare equal, so a comparison with QString() does not tell a
    // missing value from one stored as empty.
    QString Stored(const char* name) const { return store_->FetchValue(GetKeyBase(), QLatin1String(name)); }
    void Store(const char* name, const QString& text)
    {
        // The temporary store is destroyed at the end of this statement, before Open makes its own
        // on the same file. Tests seed before opening so that the dialog finds the values when it
        // loads.
        RegistryInterface(dir_->filePath("Brisal.conf")).StoreValue(GetKeyBase(), QLatin1String(name), text);
    }
    static void ClickOk(QWidget* dialog)
    {
        // The click is delivered synchronously, so the save has run by the time this returns and
        // the caller can check results at once.
        QTest::mouseClick(Control<QPushButton>(dialog, "cmdSave"), Qt::LeftButton);
    }

    // Held by pointer so that init can swap in a new folder. Declared before store_, so at
    // teardown the store is destroyed first, while its folder still exists.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<RegistryInterface> store_;
    QString programFolder_;
    std::vector<PrinterEntry> printers_;
    RecordingDialogServices recorder_;

private Q_SLOTS:
    void init()
    {
        // Assigning the new folder destroys the previous one, and QTemporaryDir removes its
        // contents with it, so no stored value carries over between tests.
        dir_ = std::make_unique<QTemporaryDir>();
        programFolder_ = dir_->filePath("program");
        // mkpath also creates missing parents, so "hl7/incoming" yields both levels.
        for (const char* folder : {"program", "spool", "pdf", "hl7/incoming"}) QDir(dir_->path()).mkpath(folder);
        // Only Office has the last flag set, and it sits second, so a fallback to the flagged
        // printer can be told apart from one that takes the first entry.
        printers_ = {{"Lab", "", "", false}, {"Office", "", "", true}, {"Ward 3", "", "", false}};
        recorder_ = RecordingDialogServices();
    }

    void controlsAndCaptions()
    {
        const auto dialog = Open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("System Definition"));
        QCOMPARE(Control<QPushButton>(dialog.get(), "cmdSave")->text(), QStringLiteral("&OK"));
        QVERIFY(Control<QPushButton>(dialog.get(), "cmdSave")->isDefault());
        QCOMPARE(Control<QPushButton>(dialog.get(), "cmdClose")->text(), QStringLiteral("&Cancel"));
        QCOMPARE(Control<QPushButton>(dialog.get(), "cmdBrowseKeyFile")->text(), QStringLiteral("Browse..."));
        QCOMPARE(Control<QCheckBox>(dialog.get(), "HL7Terminator")->text(), QStringLiteral("HL7 Std. Terminator"));
        const QStringList days{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        // Control names count from 1 while the list counts from 0: chkDisableDays(1) is days[0],
        // Sunday, and chkDisableDays(7) is days[6], Saturday.
        for (int i = 1; i <= 7; ++i)
            QCOMPARE(Control<QCheckBox>(dialog.get(), QStringLiteral("chkDisableDays(%1)").arg(i))->text(), days[i - 1]);
        QStringList formats;
        auto* format = Control<QComboBox>(dialog.get(), "cmbReportFormat");
        for (int i = 0; i < format->count(); ++i) formats << format->itemText(i);
        // The extra parentheses keep the commas of the braced list from being read as further
        // macro arguments.
        QCOMPARE(formats, (QStringList{"Print", "HL7", "Print + HL7", "PDF", "PDF + HL7", "PDF + Print",
                                       "PDF + Print + HL7"}));
        auto* sort = Control<QComboBox>(dialog.get(), "cmbReportSort");
        QCOMPARE(sort->count(), 4);
        QCOMPARE(sort->itemText(2), QStringLiteral("R - Requisition"));
        // The item data is not the row index: row 2 carries 3.
        QCOMPARE(sort->itemData(2).toInt(), 3);
        QVERIFY(Control<QLineEdit>(dialog.get(), "txtNumCopies")->isReadOnly());
        // The volumes differ from machine to machine, so only a non-empty list is required.
        for (const char* name : {"driveSpoolFileDirectory", "driveDataDirectory", "drivePDF"})
            QVERIFY(Control<QComboBox>(dialog.get(), name)->count() > 0);
    }

    // Nothing is stored beforehand, so each value checked here comes from the dialog's own
    // defaults.
    void emptyStoreOpensWithDefaults()
    {
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(), QStringLiteral("Office"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportFormat")->currentText(), QStringLiteral("Print"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportSort")->currentText(), QStringLiteral("S - Specimen Id"));
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtNumCopies")->text(), QStringLiteral("1"));
        QVERIFY(!Control<QCheckBox>(dialog.get(), "chkDebug")->isChecked());
        QVERIFY(!Control<QCheckBox>(dialog.get(), "HL7Terminator")->isChecked());
        for (int i = 1; i <= 7; ++i)
            QVERIFY(!Control<QCheckBox>(dialog.get(), QStringLiteral("chkDisableDays(%1)").arg(i))->isChecked());
        for (const char* name : {"dirSpoolFileDirectory", "dirDataDirectory", "pdfDir"})
            QCOMPARE(Control<FolderTree>(dialog.get(), name)->Path(), programFolder_);
    }

    // Round trip of every stored setting. The seeded values differ from the defaults, so a setting
    // that failed to load would be saved back as something else and show up in the final checks.
    void storedValuesLoadAndSaveBack()
    {
        Store(value::PrinterName, "Ward 3");
        Store(value::SpoolFileDirectory, dir_->filePath("spool"));
        Store(value::DataDirectory, dir_->filePath("hl7/incoming"));
        Store(value::PDFDirectory, dir_->filePath("pdf"));
        Store(value::FileExtension, "oru");
        Store(value::KeyFile, "/etc/vastrel/site.key");
        Store(value::AccountNumber, "A-1001");
        Store(value::Debug, "1");
        Store(value::HL7Terminator, "1");
        Store(value::ReportFormat, "RPH");
        Store(value::Copies, "4");
        // One character per day, Sunday first: the ones at positions 2 and 6 tick Monday and
        // Friday.
        Store(value::DisabledDays, "0100010");
        Store(value::ReportSort, "P");

        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(), QStringLiteral("Ward 3"));
        QCOMPARE(Control<FolderTree>(dialog.get(), "dirDataDirectory")->Path(), dir_->filePath("hl7/incoming"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportFormat")->currentText(), QStringLiteral("PDF + Print + HL7"));
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbReportSort")->currentText(), QStringLiteral("P - Physician"));
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtNumCopies")->text(), QStringLiteral("4"));
        QVERIFY(Control<QCheckBox>(dialog.get(), "chkDisableDays(2)")->isChecked());
        QVERIFY(Control<QCheckBox>(dialog.get(), "chkDisableDays(6)")->isChecked());
        QVERIFY(!Control<QCheckBox>(dialog.get(), "chkDisableDays(1)")->isChecked());

        // Change a few controls the way the operator does, then save.
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtAccountNumber"), "-B");
        // Debug was loaded as "1", so this click clears it and "0" is expected in the store.
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDebug"));
        // Ticking Sunday turns "0100010" into "1100010"; the other days must stay as loaded.
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDisableDays(1)"));
        // One step up takes the copies from 4 to 5.
        QTest::mouseClick(Control<QToolButton>(dialog.get(), "up"), Qt::LeftButton);
        // Only the spool folder moves. It ends up equal to the PDF folder, while the data folder
        // must keep its own path.
        Control<FolderTree>(dialog.get(), "dirSpoolFileDirectory")->SetPath(dir_->filePath("pdf"));
        ClickOk(dialog.get());

        // Checked before the stored values, so a refused save is reported as such and not as a
        // wrong value.
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(recorder_.messages.empty());
        QCOMPARE(Stored(value::PrinterName), QStringLiteral("Ward 3"));
        QCOMPARE(Stored(value::SpoolFileDirectory), dir_->filePath("pdf"));
        QCOMPARE(Stored(value::DataDirectory), dir_->filePath("hl7/incoming"));
        QCOMPARE(Stored(value::PDFDirectory), dir_->filePath("pdf"));
        QCOMPARE(Stored(value::FileExtension), QStringLiteral("oru"));
        QCOMPARE(Stored(value::KeyFile), QStringLiteral("/etc/vastrel/site.key"));
        QCOMPARE(Stored(value::AccountNumber), QStringLiteral("A-1001-B"));
        QCOMPARE(Stored(value::Debug), QStringLiteral("0"));
        QCOMPARE(Stored(value::HL7Terminator), QStringLiteral("1"));
        QCOMPARE(Stored(value::ReportFormat), QStringLiteral("RPH"));
        QCOMPARE(Stored(value::Copies), QStringLiteral("5"));
        QCOMPARE(Stored(value::DisabledDays), QStringLiteral("1100010"));
        QCOMPARE(Stored(value::ReportSort), QStringLiteral("P"));
    }

    // Rows come from the dialog's own table, so a format added there is tested without a change
    // here. The codes "RPH" and "PH" are also checked as literals in other tests.
    void reportFormatStoresItsCode_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("code");
        for (const auto& [entry, code] : frmSysDef::ReportFormats())
            QTest::newRow(entry) << QString::fromLatin1(entry) << QString::fromLatin1(code);
    }
    void reportFormatStoresItsCode()
    {
        QFETCH(QString, entry);
        QFETCH(QString, code);
        {
            // The inner block destroys this dialog before the second Open replaces the store it
            // was built on.
            const auto dialog = Open();
            Control<QComboBox>(dialog.get(), "cmbReportFormat")->setCurrentText(entry);
            // Formats that include HL7 are refused without an extension, so one is typed for every
            // row.
            QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtFileExtension"), "hl7");
            ClickOk(dialog.get());
            QCOMPARE(Stored(value::ReportFormat), code);
        }
        // Reads the same file through a new store and dialog, which shows that the code maps back
        // to its entry.
        const auto reopened = Open();
        QCOMPARE(Control<QComboBox>(reopened.get(), "cmbReportFormat")->currentText(), entry);
    }

    void hl7NeedsAFileExtension()
    {
        Store(value::AccountNumber, "kept");
        const auto dialog = Open();
        Control<QComboBox>(dialog.get(), "cmbReportFormat")->setCurrentText("PDF + HL7");
        // A second edit made before the refused save, to show that the check comes before any
        // value is written.
        Control<QLineEdit>(dialog.get(), "txtAccountNumber")->setText("changed");
        ClickOk(dialog.get());

        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        QCOMPARE(recorder_.messages[0].text,
                 QStringLiteral("File extension must be defined when selecting HL7 as part of the report format."));
        QVERIFY(dialog->isVisible());
        // The edited account number did not reach the store, so a refused save leaves no partial
        // result.
        QCOMPARE(Stored(value::AccountNumber), QStringLiteral("kept"));
        QCOMPARE(Stored(value::ReportFormat), QString());

        // The same dialog goes on after the refusal; supplying the extension is enough for the
        // next save to pass.
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtFileExtension"), "hl7");
        ClickOk(dialog.get());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Stored(value::ReportFormat), QStringLiteral("PH"));
        QCOMPARE(Stored(value::FileExtension), QStringLiteral("hl7"));
        // Still the one message from the first attempt, so the second save raised none.
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
    }

    void sortAndDays()
    {
        const auto dialog = Open();
        Control<QComboBox>(dialog.get(), "cmbReportSort")->setCurrentText("R - Requisition");
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDisableDays(1)"));
        ClickCheckBox(Control<QCheckBox>(dialog.get(), "chkDisableDays(7)"));
        ClickOk(dialog.get());
        QCOMPARE(Stored(value::ReportSort), QStringLiteral("R"));
        // Days 1 and 7 are the two ends of the string, which pins its length and its direction.
        QCOMPARE(Stored(value::DisabledDays), QStringLiteral("1000001"));
    }

    void shortDisabledDaysLeaveTheRestUnchecked()
    {
        // A single character covers Sunday only; the six missing positions must read as unticked.
        Store(value::DisabledDays, "1");
        const auto dialog = Open();
        QVERIFY(Control<QCheckBox>(dialog.get(), "chkDisableDays(1)")->isChecked());
        for (int i = 2; i <= 7; ++i)
            QVERIFY(!Control<QCheckBox>(dialog.get(), QStringLiteral("chkDisableDays(%1)").arg(i))->isChecked());
    }

    void printerThatIsGoneFallsBackToTheDefault()
    {
        Store(value::PrinterName, "Removed Printer");
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(), QStringLiteral("Office"));
        ClickOk(dialog.get());
        // Saving writes the printer shown, so the name that no longer exists is replaced in the
        // store.
        QCOMPARE(Stored(value::PrinterName), QStringLiteral("Office"));
    }

    void printerNameComparedWithCase()
    {
        // Differs from "Ward 3" only in case. It must not match, so the default printer is
        // selected.
        Store(value::PrinterName, "ward 3");
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->currentText(), QStringLiteral("Office"));
    }

    void noPrinterStoresAnEmptyName()
    {
        // Cleared before Open, so the dialog is built with no printers at all and there is no
        // default to fall back to.
        printers_.clear();
        Store(value::PrinterName, "Lab");
        const auto dialog = Open();
        QCOMPARE(Control<QComboBox>(dialog.get(), "cmbPrinterName")->count(), 0);
        ClickOk(dialog.get());
        // An empty list has no current text, so saving replaces the stored "Lab" with an empty
        // name.
        QCOMPARE(Stored(value::PrinterName), QString());
    }

    void copiesStepWithinBounds()
    {
        // One below the upper bound: the first click reaches 100 and the second must leave it
        // there.
        Store(value::Copies, "99");
        const auto dialog = Open();
        auto* up = Control<QToolButton>(dialog.get(), "up");
        auto* down = Control<QToolButton>(dialog.get(), "down");
        auto* copies = Control<QLineEdit>(dialog.get(), "txtNumCopies");
        QTest::mouseClick(up, Qt::LeftButton);
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(copies->text(), QStringLiteral("100"));
        // setText works on a read-only field, since read-only blocks only the user's editing. From
        // 2, the first click down gives 1 and the second must stay at 1.
        copies->setText("2");
        QTest::mouseClick(down, Qt::LeftButton);
        QTest::mouseClick(down, Qt::LeftButton);
        QCOMPARE(copies->text(), QStringLiteral("1"));
        // The field itself takes no typing.
        QTest::keyClicks(copies, "7");
        QCOMPARE(copies->text(), QStringLiteral("1"));
    }

    void browseOffersKeyFilesAndKeepsTheTextWhenNothingIsChosen()
    {
        Store(value::KeyFile, "/etc/vastrel/old.key");
        const auto dialog = Open();
        auto* browse = Control<QPushButton>(dialog.get(), "cmdBrowseKeyFile");
        // An empty result stands for a picker closed without a choice; the field must then keep
        // its text.
        recorder_.pickedFile = QString();
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtKeyFile")->text(), QStringLiteral("/etc/vastrel/old.key"));
        QCOMPARE(recorder_.pickerCalls.size(), std::size_t(1));
        QCOMPARE(recorder_.pickerCalls[0].title, QStringLiteral("Select Key File"));
        // The picker opens at the path already in the field.
        QCOMPARE(recorder_.pickerCalls[0].start, QStringLiteral("/etc/vastrel/old.key"));
        QCOMPARE(recorder_.pickerCalls[0].filterName, QStringLiteral("key file"));
        QCOMPARE(recorder_.pickerCalls[0].pattern, QStringLiteral("*.key"));

        recorder_.pickedFile = "/srv/keys/new.key";
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtKeyFile")->text(), QStringLiteral("/srv/keys/new.key"));
    }

    void folderThatIsGoneLeavesTheListWhereItWas()
    {
        // init never creates this folder, so the stored path points at nothing and the list stays
        // at the program folder.
        Store(value::PDFDirectory, dir_->filePath("deleted"));
        const auto dialog = Open();
        QCOMPARE(Control<FolderTree>(dialog.get(), "pdfDir")->Path(), programFolder_);
    }

    void choosingAVolumeMovesTheListToItsRoot()
    {
        const auto dialog = Open();
        auto* drive = Control<QComboBox>(dialog.get(), "driveDataDirectory");
        // findText returns -1 when there is no match, so the test needs a volume listed as "/".
        const int root = drive->findText("/");
        QVERIFY(root >= 0);
        drive->setCurrentIndex(root);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so the signal is sent by hand.
        Q_EMIT drive->activated(root);
        QCOMPARE(Control<FolderTree>(dialog.get(), "dirDataDirectory")->Path(), QStringLiteral("/"));
    }

    void cancelWritesNothing()
    {
        const auto dialog = Open();
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtAccountNumber"), "typed");
        QTest::mouseClick(Control<QPushButton>(dialog.get(), "cmdClose"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // The test seeds nothing, so the file could exist only if opening, typing or cancelling
        // had written it.
        QVERIFY(!QFile::exists(dir_->filePath("Brisal.conf")));
    }

    void saveThatCannotBeWrittenIsShownAndTheDialogStaysOpen()
    {
        // Uses a store path that cannot be written, so the save fails after the dialog has opened
        // normally.
        const auto dialog = Open(UnwritableStorePath(*dir_));
        QTest::keyClicks(Control<QLineEdit>(dialog.get(), "txtAccountNumber"), "A-7");
        ClickOk(dialog.get());
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        // Only the path is required in the text; the rest of the wording is left free.
        QVERIFY(recorder_.messages[0].text.contains(dir_->filePath("blocker/Brisal.conf")));
        QVERIFY(dialog->isVisible());
        // The typed text survives the failed save, so the operator does not have to enter it
        // again.
        QCOMPARE(Control<QLineEdit>(dialog.get(), "txtAccountNumber")->text(), QStringLiteral("A-7"));
    }
};

// Supplies main with the application object that widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(tst_frmSysDef)
#include "tst_frmSysDef.moc"
