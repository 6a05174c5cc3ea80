// The tray menu and its commands, the tray component's members, and the About box.
#include "AboutDialog.h"
#include "DeliveryHistoryWindow.h"
#include "DialogTestSupport.h"
#include "LogViewer.h"
#include "PdfSoftware.h"
#include "ReadOnlyPath.h"
#include "RunLauncher.h"
#include "RunStatus.h"
#include "ScheduleDialog.h"
#include "StatusWindow.h"
#include "SystemDefinitionDialog.h"
#include "TrayController.h"
#include "TrayIcon.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace brisal;
using namespace brisal::testing;

// Drives the tray controller as a user would, by triggering menu actions, emitting the icon's
// signals and clicking dialog buttons, then checks the windows, the settings store, the launcher
// and the files in the program folder. Before each test init() builds a new store, launcher and
// controller on a temporary folder. The clock, printer list, process start, dialogs and quit are
// lambdas or a recorder over the fixture's own members, so a test sets a member and reads the
// effect there. The two tests that need a real process build their own launcher and controller and
// run a small shell script. The last tests call the PDF printer and desktop entry helpers
// directly.
class tst_TrayController : public QObject {
    Q_OBJECT

private:
    // One call of the startProcess replacement from init(), which records the command and launches
    // nothing.
    struct Started {
        QString program;
        QStringList arguments;
    };

    // Writes past the dialogs, straight into the store, under the key base the launcher is also
    // built with. Tests use it to lay down settings before a dialog or a run reads them.
    void Store(const QString& name, const QString& text) {
        store_->StoreValue(GetKeyBase(), name, text);
    }
    // Chooses the menu item with this key, as a click on it does.
    void Choose(const QString& key) {
        // Separators carry an empty key, so they never match a real one, and the search ends at
        // the first match. QFAIL leaves only this helper: the test is marked as failed, but its
        // next lines still run.
        for (QAction* action : main_->Tray().Menu()->actions())
            if (action->data().toString() == key) return action->trigger();
        QFAIL(qPrintable("no menu item " + key));
    }

    // Members are destroyed in reverse order, so the controller goes before the launcher, the
    // launcher before the store, and the folder holding the settings file goes last of these four.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<RunLauncher> launcher_;
    std::unique_ptr<TrayController> main_;
    // Filled by the startProcess lambda. Tests look at its size to see whether a run got as far as
    // starting the runner.
    std::vector<Started> started_;
    // Read through lambdas at each query, so a change made in a test counts from the next query
    // on.
    std::vector<PrinterEntry> printers_;
    RecordingDialogServices recorder_;
    // The launcher's only idea of the time. It stands still unless a test moves it, so hours in
    // the tests do not depend on when they run.
    QDateTime now_;
    // How often the controller asked to quit. Counting replaces a real quit, which would end the
    // test program.
    int quits_ = 0;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no settings, windows or
    // recorded calls carry over.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // The launcher writes Brisal.ini into this folder and the tests put logs and scripts
        // there; opening those files would fail if it did not exist.
        QDir(dir_->path()).mkpath("program");
        store_ = std::make_unique<SettingsStore>(dir_->filePath("Brisal.conf"));
        started_.clear();
        // One ordinary printer and one that IsPdfPrinter() should recognise. The About box test
        // expects the second to be named.
        printers_ = {{"Lab", "HP LaserJet", "ipp://lab/ipp", true},
                     {"Paper-Saver", "Generic CUPS-PDF Printer", "cups-pdf:/", false}};
        recorder_ = RecordingDialogServices();
        // At 14:35 the current hour is 14, which is why tests store values for hour 14 when they
        // want a run now, and for hour 16 when they want one still to come.
        now_ = QDateTime(QDate(2024, 3, 16), QTime(14, 35));
        quits_ = 0;

        LauncherServices launcherServices;
        launcherServices.clock = [this] { return now_; };
        launcherServices.printers = [this] { return printers_; };
        // Returns true as if the process had started. Nothing ever runs behind it, so tests with
        // this launcher check the command and the ini file, not a result.
        launcherServices.startProcess = [this](const QString& program,
                                               const QStringList& arguments) {
            started_.push_back({program, arguments});
            return true;
        };
        launcher_ = std::make_unique<RunLauncher>(*store_, GetKeyBase(), dir_->filePath("program"),
                                                  launcherServices);
        MainServices services;
        services.printers = [this] { return printers_; };
        // Questions and messages land in recorder_ instead of opening modal boxes, which would
        // block the test. Its confirmAnswer decides how a question is answered.
        services.dialogs = recorder_.Services();
        // A fixed name keeps the About text the same on every desktop, whatever viewer is
        // installed there.
        services.pdfViewerName = [] { return QStringLiteral("Document Viewer"); };
        services.quit = [this] { ++quits_; };
        // Gets the same program folder as the launcher, so the log windows look where the runs
        // leave their files.
        main_ = std::make_unique<TrayController>(*store_, *launcher_, dir_->filePath("program"),
                                                 QIcon(), std::move(services));
    }
    // The controller was built on the launcher, so it has to go first. The store and the folder
    // stay until the next init() replaces them.
    void cleanup() {
        main_.reset();
        launcher_.reset();
    }

    void menuHasTheSpecifiedItemsAndTheLogItems() {
        TrayIcon& tray = main_->Tray();
        const QList<QAction*> all = tray.Menu()->actions();
        // Brisal's own window first, apart from the numbered items, and drawn in bold.
        QVERIFY(all.size() > 2);
        QCOMPARE(all[0], tray.WindowItem());
        QCOMPARE(all[0]->text(), QStringLiteral("S&tatus..."));
        QCOMPARE(all[0]->objectName(), QStringLiteral("mnuStatus"));
        QVERIFY(all[1]->isSeparator());
        QCOMPARE(tray.Menu()->defaultAction(), all[0]);
        // Skips the window item and its separator. From here on, list positions agree with the
        // indexes MenuItem() and EnableMenuItem() take: 0 is System Definition and 10 is Exit.
        const QList<QAction*> actions = all.mid(2);
        // The specified items in their order, with the two log items after "Run Now" and the
        // delivery history after them.
        const QStringList captions{"&System Definition",
                                   "S&chedule Definition",
                                   "",
                                   "&Run Brisal Now",
                                   "Show &Last Log",
                                   "Show &Error Log",
                                   "&Delivery History...",
                                   "",
                                   "&About...",
                                   "",
                                   "E&xit"};
        // The keys Choose() searches for, compared with case, so "schedule" is found only in lower
        // case.
        const QStringList keys{"SysDef",   "schedule",        "", "RunNow", "LastLog",
                               "ErrorLog", "DeliveryHistory", "", "About",  "",
                               "Exit"};
        QCOMPARE(actions.size(), captions.size());
        // Counted apart from the captions, since an empty caption alone would not prove that an
        // item is a separator. They stand at indexes 2, 7 and 9.
        int separators = 0;
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions[i], tray.MenuItem(i));
            QCOMPARE(actions[i]->objectName(), QStringLiteral("mnuSysTray(%1)").arg(i));
            QCOMPARE(actions[i]->text(), captions[i]);
            QCOMPARE(actions[i]->data().toString(), keys[i]);
            QVERIFY(actions[i]->isVisible());
            separators += actions[i]->isSeparator() ? 1 : 0;
        }
        QCOMPARE(separators, 3);
        // The index of the last item flagged as default is kept.
        QCOMPARE(tray.DefaultMenuIndex(), 10);
        QVERIFY(!main_->Status().isVisible());
        tray.WindowItem()->trigger();
        QVERIFY(main_->Status().isVisible());
        // ToolTip() gives the name alone. The status lines below it come with FullToolTip(), which
        // has its own test.
        QCOMPARE(tray.ToolTip(), QStringLiteral("Vastrel - Brisal"));
        QCOMPARE(tray.GetAppName(), QStringLiteral("Vastrel - Brisal"));
        QCOMPARE(tray.GetKeyBase(), QStringLiteral("SOFTWARE\\Kelvaro\\Brisal"));
        // The space at the end belongs to the expected title.
        QCOMPARE(main_->windowTitle(), QStringLiteral("Vastrel Brisal "));
        // The controller is itself a widget, but it stays hidden while its icon, menu and windows
        // are used.
        QVERIFY(!main_->isVisible());
    }

    void trayMembersIgnoreInvalidIndexes() {
        TrayIcon& tray = main_->Tray();
        // The menu's indexes run from 0 to 10. An index past the end gives 0; it does not leave
        // the earlier 10 in place.
        tray.SetDefaultMenuIndex(20);
        QCOMPARE(tray.DefaultMenuIndex(), 0);
        tray.SetDefaultMenuIndex(-1);
        QCOMPARE(tray.DefaultMenuIndex(), 0);
        tray.SetDefaultMenuIndex(5);
        QCOMPARE(tray.DefaultMenuIndex(), 5);
        // The window item stays the one drawn in bold.
        QCOMPARE(tray.Menu()->defaultAction(), tray.WindowItem());

        // Index 10 is the last item, and the loop makes sure that items 0 to 9 stay enabled.
        tray.EnableMenuItem(10, false);
        for (int i = 0; i < 10; ++i) QVERIFY(tray.MenuItem(i)->isEnabled());
        tray.EnableMenuItem(3, false);
        QVERIFY(!tray.MenuItem(3)->isEnabled());
        tray.EnableMenuItem(3, true);
        QVERIFY(tray.MenuItem(3)->isEnabled());

        // A long tip is cut, not refused: of these 70 characters the first 63 remain.
        const QString seventy(70, QLatin1Char('x'));
        tray.SetToolTip(seventy);
        QCOMPARE(tray.ToolTip(), seventy.left(63));
    }

    void rightClickOpensTheMenuOthersDoNot() {
        TrayIcon& tray = main_->Tray();
        bool menuShown = false;
        // The menu runs until it is closed: close it from inside once it is up.
        QTimer::singleShot(0, [&] {
            // Runs inside the menu's own event loop. With no popup open the pointer is null, so
            // menuShown stays false and the test fails at the check below.
            QWidget* popup = QApplication::activePopupWidget();
            menuShown = popup == tray.Menu();
            if (popup != nullptr) popup->close();
        });
        // Button 2 is the right one. The call comes back only when the timer has closed the menu,
        // so menuShown is already decided on the next line.
        Q_EMIT tray.SysTrayMouseDown(2);
        QVERIFY(menuShown);

        bool anyPopup = false;
        // This timer fires in processEvents() below, after all three signals have gone out, so a
        // popup opened by one of them would be seen.
        QTimer::singleShot(0, [&] { anyPopup = QApplication::activePopupWidget() != nullptr; });
        Q_EMIT tray.SysTrayMouseDown(1);
        Q_EMIT tray.SysTrayMouseUp(1);
        Q_EMIT tray.SysTrayDoubleClick(1);
        QCoreApplication::processEvents();
        QVERIFY(!anyPopup);
        // The double click opens no dialog either.
        QVERIFY(main_->SystemDefinition() == nullptr);
    }

    void dialogsOpenOnceAndComeToTheFront() {
        Choose("SysDef");
        SystemDefinitionDialog* sysDef = main_->SystemDefinition();
        QVERIFY(sysDef != nullptr);
        QVERIFY(sysDef->isVisible());
        // Marks this one instance. Finding the text again after the second choice shows that the
        // dialog was brought back as it was, without reloading its fields.
        sysDef->findChild<QLineEdit*>("txtAccountNumber")->setText("unsaved");
        Choose("SysDef");
        QCOMPARE(main_->SystemDefinition(), sysDef);
        QCOMPARE(sysDef->findChild<QLineEdit*>("txtAccountNumber")->text(),
                 QStringLiteral("unsaved"));

        Choose("schedule");
        QVERIFY(main_->Schedule() != nullptr);
        QVERIFY(main_->Schedule()->isVisible());

        // Closing unloads the dialog; the next opening loads it again from the store.
        QTest::mouseClick(sysDef->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
        // Keeps handling events until the pointer is null, since the dialog may be deleted only
        // after the click has returned.
        QTRY_VERIFY(main_->SystemDefinition() == nullptr);
        Choose("SysDef");
        // The store never held an account number, so an empty field shows that "unsaved" went away
        // with the closed dialog.
        QCOMPARE(main_->SystemDefinition()->findChild<QLineEdit*>("txtAccountNumber")->text(),
                 QString());
    }

    void scheduleSaveResetsTheLaunchersHour() {
        // With the clock at 14:35, an active hour 14 is due, so the Tick() below runs it and
        // remembers 14. That gives the save something to reset.
        Store(ActiveValueName(14), "1");
        launcher_->Tick();
        QCOMPARE(launcher_->LastRunHour(), 14);
        Choose("schedule");
        QTest::mouseClick(main_->Schedule()->findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
        // No hour of the day is -1, so after a save the launcher no longer remembers 14 as the
        // last hour run.
        QCOMPARE(launcher_->LastRunHour(), -1);
    }

    void runNowStartsARunForTheCurrentHour() {
        // A run is refused when its key file is missing, so the format and the key file are set up
        // first to let it reach the start.
        Store(value::ReportFormat, "P");
        Store(value::KeyFile, dir_->filePath("Brisal.conf"));  // any readable file will do
        Store(StatusValueName(14), "B");
        Choose("RunNow");
        // One entry means the run passed its checks and was started once.
        QCOMPARE(started_.size(), std::size_t(1));
        QCOMPARE(started_[0].arguments, QStringList{dir_->filePath("program/getReports.sh")});
        // The launcher writes the run's settings here. The B stored for hour 14 must come out as
        // partialFlag, which shows that Run Now takes the status of the clock's hour. The file is
        // opened without text translation, so the check covers the CR LF line ends too.
        QFile ini(dir_->filePath("program/Brisal.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("partialFlag=B\r\n"));
    }

    void exitWithoutEditsEndsAtOnce() {
        // Shown first, so that a hidden icon at the end is the work of Exit and not merely the
        // starting state.
        main_->Tray().ShowIcon();
        Choose("SysDef");
        Choose("schedule");
        Choose("Exit");
        // Two open dialogs are no reason to ask; only edited ones are, as the next test shows.
        QVERIFY(recorder_.questions.empty());
        QCOMPARE(quits_, 1);
        QVERIFY(!main_->Tray().IconVisible());
    }

    void exitAsksBeforeDiscardingAnEditedDialog() {
        main_->Tray().ShowIcon();
        Choose("SysDef");
        main_->SystemDefinition()
            ->findChild<QLineEdit*>("txtAccountNumber")
            ->setText("never saved");
        Choose("schedule");
        ClickCheckBox(main_->Schedule()->findChild<QCheckBox*>("checkActive(3)"));

        // A refusal must change nothing: no quit, the icon still there and the dialog still open.
        recorder_.confirmAnswer = false;
        Choose("Exit");
        // Both dialogs hold edits, yet there is a single question, and it names the two together.
        QCOMPARE(recorder_.questions.size(), std::size_t(1));
        QVERIFY(recorder_.questions[0].text.contains("System Definition and Schedule Information"));
        QCOMPARE(quits_, 0);
        QVERIFY(main_->Tray().IconVisible());
        QVERIFY(main_->SystemDefinition() != nullptr);

        recorder_.confirmAnswer = true;
        Choose("Exit");
        QCOMPARE(quits_, 1);
        QVERIFY(!main_->Tray().IconVisible());
        // Destroys the controller and the dialogs it still has, so the check below also catches a
        // write made while they are torn down.
        main_.reset();
        QCOMPARE(store_->FetchValue(GetKeyBase(), value::AccountNumber), QString());
    }

    void logItemsShowTheLogsReadOnly() {
        // Written by hand, as no runner runs here. LastLog must find it by this name in the
        // program folder.
        QFile output(dir_->filePath("program/output.log"));
        QVERIFY(output.open(QIODevice::WriteOnly));
        output.write("Downloading data...\nNumber of Pages Printed : 2\n");
        output.close();
        Choose("LastLog");
        LogViewer* viewer = main_->LastLogViewer();
        QVERIFY(viewer != nullptr);
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->Text(),
                 QStringLiteral("Downloading data...\nNumber of Pages Printed : 2\n"));
        QVERIFY(viewer->findChild<QPlainTextEdit*>("txtLog")->isReadOnly());

        // Chosen again, the open window shows the file as it is now.
        QVERIFY(output.open(QIODevice::Append));
        output.write("more\n");
        output.close();
        Choose("LastLog");
        // The window is the same object with its text read anew, unlike the settings dialogs,
        // which keep their fields when chosen again.
        QCOMPARE(main_->LastLogViewer(), viewer);
        QVERIFY(viewer->Text().endsWith("more\n"));

        // error.log not written yet: an empty window that says so.
        Choose("ErrorLog");
        QVERIFY(main_->ErrorLogViewer() != nullptr);
        // A missing file gives an empty text, and the path label explains why, so it cannot be
        // mistaken for an empty log.
        QCOMPARE(main_->ErrorLogViewer()->Text(), QString());
        QVERIFY(main_->ErrorLogViewer()->findChild<QLabel*>("lblPath")->text().contains(
            "not there yet"));

        // Room for the log's lines (80 characters at least, where the screen has it), a Close
        // with its mnemonic, and Escape closes the window.
        auto* text = viewer->findChild<QPlainTextEdit*>("txtLog");
        // The smaller of two widths is asked for. If an x is 8 pixels wide, 80 of them need 640;
        // on a screen with 1000 available the limit is 500, so 500 is enough.
        const int wanted = text->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 80;
        QVERIFY2(text->width() >= qMin(wanted, viewer->screen()->availableGeometry().width() / 2),
                 qPrintable(QString::number(text->width())));
        QVERIFY(text->height() >= text->fontMetrics().height() * 10);
        QCOMPARE(viewer->findChild<QPushButton*>("cmdClose")->text(), QStringLiteral("&Close"));
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(main_->LastLogViewer() == nullptr);
    }

    void deliveryHistoryReadsTheJournalOfTheSpoolFolder() {
        // A relative spool folder lies below Brisal's working folder, where the runner runs
        // (not below the program or run folder).
        QDir(dir_->path()).mkpath("work/spool");
        // The working folder belongs to the whole process, so it is kept here and put back at the
        // end for the tests that follow.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(dir_->filePath("work"));
        Store(value::SpoolFileDirectory, "spool");
        Choose("DeliveryHistory");
        DeliveryHistoryWindow* history = main_->DeliveryHistory();
        QVERIFY(history != nullptr);
        QVERIFY(history->isVisible());
        // The stored "spool" is joined to the working folder, which gives
        // work/spool/journal.sqlite.
        QCOMPARE(history->JournalPath(), dir_->filePath("work/spool/journal.sqlite"));
        // No journal yet: the window says so and creates none.
        QVERIFY(history->findChild<QLabel*>("message")->text().contains("No delivery journal"));
        // Looking at the history must leave the disk alone, although SQLite by default creates a
        // database file it is asked to open.
        QVERIFY(!QFile::exists(history->JournalPath()));
        Choose("DeliveryHistory");
        QCOMPARE(main_->DeliveryHistory(), history);

        // An absolute spool folder is taken as it stands; without one, the working folder.
        history->close();
        // Choosing the item while the window is open returns that same window, as seen above, so
        // it has to be gone before another folder can show up in JournalPath().
        QTRY_VERIFY(main_->DeliveryHistory() == nullptr);
        Store(value::SpoolFileDirectory, dir_->filePath("elsewhere"));
        Choose("DeliveryHistory");
        QCOMPARE(main_->DeliveryHistory()->JournalPath(),
                 dir_->filePath("elsewhere/journal.sqlite"));
        main_->DeliveryHistory()->close();
        QTRY_VERIFY(main_->DeliveryHistory() == nullptr);
        // An empty setting counts as no spool folder, and the journal is then looked for directly
        // in the working folder.
        Store(value::SpoolFileDirectory, "");
        Choose("DeliveryHistory");
        QCOMPARE(main_->DeliveryHistory()->JournalPath(), dir_->filePath("work/journal.sqlite"));
        QDir::setCurrent(saved);
    }

    void toolTipShowsTheNextScheduledRun() {
        TrayIcon& tray = main_->Tray();
        // Nothing saved yet: that is what the status says.
        QCOMPARE(tray.FullToolTip(),
                 QStringLiteral("Vastrel - Brisal\nnot set up yet: open System Definition\n"
                                "Next run: none scheduled"));
        Store(value::AccountNumber, "A-1001");
        // Hour 16 lies after the clock's 14:35, so it is the next run today.
        Store(ActiveValueName(16), "1");
        // Store() goes past the controller. Opening the dialog loads hour 16 as active, and saving
        // it goes through the controller, after which the tip has to name the new time.
        Choose("schedule");
        QTest::mouseClick(main_->Schedule()->findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
        // The short time format depends on the system's locale, for example 16:00 or 4:00 PM, so
        // the expected text is built from the same locale.
        const QString at16 = QLocale::system().toString(QTime(16, 0), QLocale::ShortFormat);
        QVERIFY2(tray.FullToolTip().endsWith("Next run: " + at16), qPrintable(tray.FullToolTip()));
    }

    void refusedSaveLeavesWhatIsOnDisk() {
        QFile key(dir_->filePath("site.key"));
        // Opening for writing creates the file. It stays empty, and that is enough for the run
        // further down to be started.
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.close();
        Store(value::KeyFile, key.fileName());
        Store(value::ReportFormat, "P");
        Store(value::AccountNumber, "A-1001");
        Store(ActiveValueName(14), "1");
        Store(StatusValueName(14), "B");
        // Has to follow the Store() calls above, which need a writable file.
        ReadOnlyPath readOnly(store_->FilePath());
        // An account such as root may write in spite of the permission bits. The save would then
        // succeed, and there would be no refusal to test.
        if (!readOnly.Effective()) QSKIP("cannot make a file read-only here");

        // Schedule, OK, "Error", Cancel.
        Choose("schedule");
        QTest::mouseClick(main_->Schedule()->findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
        // The failed save is reported once, and the dialog stays open for the Cancel below.
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        QTest::mouseClick(main_->Schedule()->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
        QTRY_VERIFY(main_->Schedule() == nullptr);

        // Both dialogs open with what the file holds.
        Choose("SysDef");
        // What was stored before the refused save must still be there, not blanks or half of a new
        // set.
        QCOMPARE(main_->SystemDefinition()->findChild<QLineEdit*>("txtAccountNumber")->text(),
                 QStringLiteral("A-1001"));
        QCOMPARE(main_->SystemDefinition()->findChild<QLineEdit*>("txtKeyFile")->text(),
                 key.fileName());
        Choose("schedule");
        QVERIFY(main_->Schedule()->findChild<QCheckBox*>("checkActive(14)")->isChecked());

        // The launcher too: the scheduled hour runs with the stored key file.
        launcher_->Tick();
        // Hour 14 is still active and the clock says 14:35, so this one Tick() starts one run.
        QCOMPARE(started_.size(), std::size_t(1));
        QFile ini(dir_->filePath("program/Brisal.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY2(text.contains("keyFile=" + key.fileName().toUtf8() + "\r\n"), text.constData());
        QVERIFY(text.contains("partialFlag=B\r\n"));
    }

    // Takes the icon, the tool tip and the list of failed runs through a failure, a success and
    // two kinds of refusal. The order matters, as each step starts from the icon the one before it
    // left.
    void failedRunChangesTheIconUntilARunCompletes() {
        // A launcher that starts and follows real processes: a stand-in runner in the
        // program folder writes what the real one writes.
        Store(value::ReportFormat, "P");
        Store(value::KeyFile, dir_->filePath("Brisal.conf"));
        // The startProcess member is left alone here, unlike in init(), so this launcher starts
        // the script for real.
        LauncherServices launcherServices;
        launcherServices.clock = [this] { return now_; };
        launcherServices.printers = [this] { return printers_; };
        RunLauncher launcher(*store_, GetKeyBase(), dir_->filePath("program"), launcherServices);
        MainServices services;
        services.printers = [this] { return printers_; };
        services.dialogs = recorder_.Services();
        services.quit = [] {};
        // A real picture gives the normal icon a cache key of its own to compare with; init()
        // passes an empty icon.
        QPixmap picture(32, 32);
        picture.fill(Qt::blue);
        const QIcon icon(picture);
        // Declared after its launcher, so it is destroyed before it when the test ends.
        TrayController owner(*store_, launcher, dir_->filePath("program"), icon, services);
        TrayIcon& tray = owner.Tray();

        // Replaces the runner script with the given body, chooses Run Now and waits for the run to
        // end. It serves refused runs as well, so they too must emit RunFinished or the wait runs
        // out.
        const auto run = [&](const QByteArray& body) {
            QFile runner(dir_->filePath("program/Tessaro"));
            QVERIFY(runner.open(QIODevice::WriteOnly));
            runner.write("#!/bin/sh\n" + body);
            runner.close();
            // A newly written file is not executable, and the launcher could not start it without
            // this.
            runner.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            bool ended = false;
            // Connected before the item is triggered, so a run that ends during the trigger itself
            // is not missed.
            const auto connection =
                connect(&launcher, &RunLauncher::RunFinished, this, [&] { ended = true; });
            for (QAction* action : tray.Menu()->actions())
                if (action->data().toString() == "RunNow") action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
            // The slot refers to `ended`, which lives only for this call, so the connection must
            // not outlast it.
            disconnect(connection);
        };
        // The figures the runner prints at the end. The tool tip repeats the first three as "0
        // pages, 0 HL7, 4 PDF".
        const QByteArray statistics =
            "echo 'Number of Pages Printed : 0'\n"
            "echo 'Number of HL7 Files Created : 0'\n"
            "echo 'Number of PDF Files Created : 4'\n"
            "echo 'Total processing time = 1 seconds...'\n";

        // Copies of an icon share a cache key, so comparing keys tells which of the two icons is
        // showing.
        QCOMPARE(tray.IconHandle().cacheKey(), icon.cacheKey());
        // The script's last command is an echo, so it exits with 0. The run must be judged failed
        // by the error line, although all the statistics are there.
        run("echo 'Error downloading data : Could not connect to server' >&2\n" + statistics);
        QCOMPARE(tray.IconHandle().cacheKey(), owner.FailedIcon().cacheKey());
        QVERIFY2(tray.FullToolTip().contains(
                     "failed: Error downloading data : Could not connect to server"),
                 qPrintable(tray.FullToolTip()));

        // Brisal keeps the verdict for the delivery history, whose journal sees status 0.
        std::vector<FailedRun> failures = ReadFailedRuns(dir_->filePath("program"));
        QCOMPARE(failures.size(), std::size_t{1});
        QCOMPARE(failures[0].reason,
                 QStringLiteral("Error downloading data : Could not connect to server"));
        QVERIFY(failures[0].ended >= failures[0].started);

        run(statistics);
        // A good run adds no entry and removes none: the earlier failure stays in the list while
        // the icon goes back to normal.
        QCOMPARE(ReadFailedRuns(dir_->filePath("program")).size(), std::size_t{1});
        QCOMPARE(tray.IconHandle().cacheKey(), icon.cacheKey());
        QVERIFY2(tray.FullToolTip().contains("completed, 0 pages, 0 HL7, 4 PDF"),
                 qPrintable(tray.FullToolTip()));
        QVERIFY(tray.FullToolTip().startsWith("Vastrel - Brisal\nLast run: "));

        // A run that a check refuses before it starts is a failed run too, scheduled or not.
        const QString missingKey = dir_->filePath("gone.key");
        // The script would succeed, but the missing key file stops the run before the script is
        // started.
        Store(value::KeyFile, missingKey);
        run(statistics);
        QCOMPARE(tray.IconHandle().cacheKey(), owner.FailedIcon().cacheKey());
        QVERIFY2(
            tray.FullToolTip().contains("failed: KeyFile : " + missingKey + " does not exist."),
            qPrintable(tray.FullToolTip()));
        // Puts a usable key file back, so that the printer is now what gets refused. The P runs
        // above went through with no printer stored; with R the empty name is an error.
        Store(value::KeyFile, dir_->filePath("Brisal.conf"));
        Store(ActiveValueName(now_.time().hour()), "1");
        Store(value::PrinterName, "");
        Store(value::ReportFormat, "R");
        run(statistics);
        // Comes first so that Tick() takes hour 14, made active above, as still to be run. The
        // scheduled run must then end in the same refusal as Run Now.
        launcher.ResetTimer();
        launcher.Tick();
        // The two spaces after "Printer :" are right, as the empty printer name stands between
        // them.
        QVERIFY2(tray.FullToolTip().contains(
                     "failed: Printer :  does not exist in the printers collection."),
                 qPrintable(tray.FullToolTip()));
        QCOMPARE(tray.IconHandle().cacheKey(), owner.FailedIcon().cacheKey());
    }

    void statusWindowHasTheMenusItemsAndTheStatus() {
        // The reference stays good for the whole test, because closing this window only hides it
        // and it is shown again further down.
        StatusWindow& window = main_->Status();
        QVERIFY(!window.isVisible());
        // A left click on the icon opens it.
        Q_EMIT main_->Tray().SysTrayMouseUp(1);
        QVERIFY(window.isVisible());
        QCOMPARE(window.objectName(), QStringLiteral("frmStatus"));

        // The same actions as the menu, in the same order, with the same captions.
        QStringList menu, buttons;
        // Separators have no button, and the window item is left out because it would only open
        // the window it sits in. The captions are compared with their mnemonic marks.
        for (QAction* action : main_->Tray().Menu()->actions())
            if (!action->isSeparator() && action != main_->Tray().WindowItem())
                menu << action->text();
        for (QPushButton* button : window.findChildren<QPushButton*>()) buttons << button->text();
        QCOMPARE(buttons, menu);

        // Its buttons do what the items do.
        Store(value::KeyFile, dir_->filePath("missing.key"));
        // The missing key file refuses the run before any process starts, so the status can be
        // read right after the click without waiting.
        QTest::mouseClick(window.findChild<QPushButton*>("cmdRunNow"), Qt::LeftButton);
        const QStringList status = window.Status();
        // The lines are, in order, the last run, the last good delivery, the last error and the
        // next run.
        QCOMPARE(status.size(), 4);
        QVERIFY2(status[0].contains("failed: KeyFile : "), qPrintable(status[0]));
        QCOMPARE(status[1], QStringLiteral("Last good delivery: none since Brisal started"));
        QVERIFY2(status[2].startsWith("Last error: ") && status[2].contains("KeyFile : "),
                 qPrintable(status[2]));
        QVERIFY2(status[3].startsWith("Next run: "), qPrintable(status[3]));
        // The usual lines read whole, on one line each.
        for (const char* name : {"lblLastGood", "lblNextRun"}) {
            const QLabel* line = window.findChild<QLabel*>(name);
            QVERIFY2(line->width() >= line->fontMetrics().horizontalAdvance(line->text()),
                     name);
        }
        QTest::mouseClick(window.findChild<QPushButton*>("cmdSysDef"), Qt::LeftButton);
        QVERIFY(main_->SystemDefinition() != nullptr);
        main_->SystemDefinition()->close();

        // Closing leaves Brisal running and says so once.
        const std::size_t before = recorder_.messages.size();
        window.close();
        QVERIFY(!window.isVisible());
        // Measured against the count taken just before closing, so messages from the earlier steps
        // play no part.
        QCOMPARE(recorder_.messages.size(), before + 1);
        QVERIFY(recorder_.messages.back().text.contains("goes on running the schedule"));
        QCOMPARE(quits_, 0);
        main_->ShowStatusWindow();
        QVERIFY(window.isVisible());
        window.close();
        // The second close adds nothing: the total is still one more than before the first.
        QCOMPARE(recorder_.messages.size(), before + 1);
    }

    // The failed icon has a shape of its own at every size a theme asks for.
    void failedIconIsDrawnAtEverySize() {
        // The source is 64 pixels wide, smaller than the largest size asked for, so 128 and 256
        // must be supplied as well and not just scaled-down sizes.
        QPixmap picture(64, 64);
        picture.fill(Qt::blue);
        // Empty services will do, since only the icon is asked for and no menu item is chosen.
        TrayController owner(*store_, *launcher_, dir_->filePath("program"), QIcon(picture),
                             MainServices{});
        const QIcon failed = owner.FailedIcon();
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QVERIFY2(failed.availableSizes().contains(QSize(size, size)),
                     qPrintable(QString::number(size)));
            // The corner shows the sign (black outline or yellow face), not the plain icon.
            const QImage image = failed.pixmap(size).toImage();
            // Three quarters along both sides: (12, 12) at size 16, (192, 192) at size 256. Full
            // opacity is checked too, as a transparent pixel would also differ from blue.
            const QColor corner = image.pixelColor(size * 3 / 4, size * 3 / 4);
            QVERIFY2(corner != QColor(Qt::blue) && corner.alpha() == 255,
                     qPrintable(QString::number(size)));
        }
    }

    void runNowIsOffWhileARunIsGoing() {
        Store(value::ReportFormat, "P");
        Store(value::KeyFile, dir_->filePath("Brisal.conf"));
        LauncherServices launcherServices;
        launcherServices.clock = [this] { return now_; };
        launcherServices.printers = [this] { return printers_; };
        launcherServices.report = [](const QString&) {};
        RunLauncher launcher(*store_, GetKeyBase(), dir_->filePath("program"), launcherServices);
        MainServices services;
        services.printers = [this] { return printers_; };
        services.dialogs = recorder_.Services();
        services.quit = [] {};
        TrayController owner(*store_, launcher, dir_->filePath("program"), QIcon(), services);
        // Stays null if no item has the key, and the check below then stops the test before the
        // pointer is used.
        QAction* runNow = nullptr;
        for (QAction* action : owner.Tray().Menu()->actions())
            if (action->data().toString() == "RunNow") runNow = action;
        QVERIFY(runNow != nullptr);

        const QString go = dir_->filePath("go");
        QFile runner(dir_->filePath("program/Tessaro"));
        QVERIFY(runner.open(QIODevice::WriteOnly));
        // The script waits until the file "go" exists, so the test decides when the run ends and
        // can look at the menu item while it is still going.
        runner.write("#!/bin/sh\nwhile [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.05; done\n");
        runner.close();
        runner.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(runNow->isEnabled());
        runNow->trigger();
        QVERIFY(launcher.RunInProgress());
        // Off as soon as the trigger returns, which leaves no gap in which a second run could be
        // chosen.
        QVERIFY(!runNow->isEnabled());
        // Opening for writing creates the file, which is all the script waits for. The temporary
        // object closes it again at the end of the statement.
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(!launcher.RunInProgress(), 20000);
        QVERIFY(runNow->isEnabled());
    }

    // Every control that takes the focus has a name a screen reader reads, in each window
    // the menu opens.
    void everyControlHasAName() {
        // An existing folder with an absolute path, so the history window does not depend on the
        // working folder.
        Store(value::SpoolFileDirectory, dir_->path());
        for (const char* key :
             {"SysDef", "schedule", "LastLog", "ErrorLog", "DeliveryHistory", "About"})
            Choose(key);
        main_->ShowStatusWindow();
        const QList<QWidget*> windows{main_->SystemDefinition(), main_->Schedule(),
                                      main_->LastLogViewer(),    main_->ErrorLogViewer(),
                                      main_->DeliveryHistory(),  main_->About(),
                                      &main_->Status()};
        for (QWidget* window : windows) {
            QVERIFY(window != nullptr);
            int controls = 0;
            for (QWidget* control : window->findChildren<QWidget*>()) {
                // Keeps the controls that Tab can reach and that show whenever their window does.
                // Those that take focus only by a click, or not at all, are passed over.
                if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisibleTo(window))
                    continue;
                // The text field inside a spin box or date field speaks for its owner.
                if (qobject_cast<QAbstractSpinBox*>(control->parentWidget()) != nullptr) continue;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
                QVERIFY(accessible != nullptr);
                // Trimmed, so a name of spaces alone fails too. The message gives the window,
                // class and object name, without which a failure in this loop could not be traced.
                QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(),
                         qPrintable(window->objectName() + QStringLiteral(": ") +
                                    control->metaObject()->className() + QStringLiteral(" ") +
                                    control->objectName()));
                ++controls;
            }
            // Without this, a window whose controls were all filtered out would pass with nothing
            // checked.
            QVERIFY(controls > 0);
        }
    }

    void aboutBoxShowsTitleVersionAndComponents() {
        Choose("About");
        AboutDialog* about = main_->About();
        QVERIFY(about != nullptr);
        QCOMPARE(about->windowTitle(), QStringLiteral("About Vastrel"));
        QCOMPARE(about->findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Vastrel"));
        QVERIFY(about->findChild<QLabel*>("lblTitle")->font().bold());
        QCOMPARE(about->findChild<QLabel*>("lblVersion")->text(), QStringLiteral("Version 2.0.0"));
        QVERIFY(about->findChild<QLabel*>("lblVersion")->font().italic());
        // The viewer line comes from the fixed name in init(), and the printer line from
        // printers_, where "Paper-Saver" is the PDF one although its name does not say so.
        QCOMPARE(
            about->findChild<QLabel*>("lblDescription")->text(),
            QStringLiteral("Tessaro 2.0\nPDF viewer: Document Viewer\nPDF printer: Paper-Saver"));
        QTest::mouseClick(about->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        QTRY_VERIFY(main_->About() == nullptr);
    }

    void componentLinesWithoutPdfSoftwareAreTheRunnerOnly() {
        // The viewer name is empty and the only printer is no PDF printer, so both lines are left
        // out and not shown blank.
        QCOMPARE(ComponentLines(QString(), {{"Lab", "HP LaserJet", "ipp://lab/ipp", true}}),
                 QStringList{"Tessaro 2.0"});
    }

    // Each of the first three rows has its clue in a single field, so a check that stopped looking
    // at that field would fail exactly one row. The last row has no clue at all.
    void pdfPrintersAreToldByNameModelOrDevice_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("isPdf");
        QTest::newRow("device") << "Office"
                                << "Generic"
                                << "cups-pdf:/" << true;
        QTest::newRow("model") << "Office"
                               << "Generic CUPS-PDF Printer"
                               << "ipp://x" << true;
        QTest::newRow("name") << "Save_as_PDF"
                              << ""
                              << "" << true;
        QTest::newRow("paper") << "Lab"
                               << "HP LaserJet"
                               << "socket://10.0.0.9" << false;
    }
    void pdfPrintersAreToldByNameModelOrDevice() {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QString, uri);
        QFETCH(bool, isPdf);
        // The braces fill the entry in the order name, model, address, flag. The flag is false in
        // every row, so the answer has to come from the three texts.
        QCOMPARE(IsPdfPrinter({name, model, uri, false}), isPdf);
    }

    void desktopEntryNameComesFromTheEntry() {
        QTemporaryDir data;
        QDir(data.path()).mkpath("applications");
        QFile entry(data.filePath("applications/test-viewer.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // Two decoys stand before the wanted line: a Name in another group, and a translated
        // Name[de] in the right one. Taking the first Name found would give "Wrong".
        entry.write(
            "[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nType=Application\n"
            "Name[de]=Betrachter\nName=Test Viewer\n");
        entry.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // Desktop entries are looked up in "applications" below this folder, so the test file is
        // found whatever the machine has installed.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QCOMPARE(DesktopEntryName("test-viewer.desktop"), QStringLiteral("Test Viewer"));
        // With no such entry the file name itself comes back, so the caller still has something to
        // show.
        QCOMPARE(DesktopEntryName("absent.desktop"), QStringLiteral("absent.desktop"));
        // A null value means the variable was not set at all. It is then removed again, since
        // putting back an empty one would not be the same state.
        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);
    }
};

// Supplies main() with the application object the widgets need. The moc include below is required
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_TrayController)
#include "tst_TrayController.moc"
