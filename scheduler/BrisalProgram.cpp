#include "BrisalProgram.h"

#include "DisplayProbe.h"
#include "InstanceLock.h"
#include "PdfSoftware.h"
#include "RunLauncher.h"
#include "SettingsStore.h"
#include "TrayController.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace brisal {
namespace {

constexpr const char* kNoTrayOption = "no-tray";
// How often to look for a tray that was not there at start (the desktop may start its
// panel after the programs of the session).
constexpr int kTrayPollMilliseconds = 10000;

void SetApplicationNames() {
    QCoreApplication::setApplicationName(QStringLiteral("Brisal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRISAL_VERSION));
}

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Platforms on which Qt runs but nobody sees a window.
bool NothingIsShown() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// A second start ends here: it says so and leaves the running Brisal alone.
int ReportAlreadyRunning(int argc, char** argv, bool withDisplay, const InstanceLock& lock,
                         const QString& settingsPath) {
    QString text =
        QStringLiteral("Brisal is already running for the settings file %1").arg(settingsPath);
    if (lock.HolderPid() > 0) text += QStringLiteral(" (process %1)").arg(lock.HolderPid());
    text += QStringLiteral("; this second start ends without doing anything.");
    std::fprintf(stderr, "Brisal: %s\n", qPrintable(text));
    if (withDisplay) {
        QApplication app(argc, argv);
        SetApplicationNames();
        if (!NothingIsShown())
            QMessageBox::information(nullptr, QStringLiteral("Brisal"),
                                     text + QStringLiteral("\n\nIts icon is in the tray."));
    }
    return 0;
}

}  // namespace

int RunBrisal(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Starts the report runner Tessaro on the hourly schedule."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption noTrayOption(
        QLatin1String(kNoTrayOption),
        QStringLiteral("Run the schedule without a tray icon (for servers without a desktop)."));
    parser.addOption(noTrayOption);

    // The options are read before any application object exists: which one to make (with
    // or without widgets) depends on them and on the display.
    const bool parsed = parser.parse(Arguments(argc, argv));
    if (!parsed || parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(version)) {
        QCoreApplication app(argc, argv);
        SetApplicationNames();
        if (!parsed) {
            std::fprintf(stderr, "Brisal: %s\n", qPrintable(parser.errorText()));
            return 1;
        }
        if (parser.isSet(version)) parser.showVersion();
        parser.showHelp(0);
    }

    // Without a tray no display is needed, so a headless server can run the schedule.
    const bool noTrayAsked = parser.isSet(noTrayOption);
    const bool noTray = noTrayAsked || !DisplayIsReachable();
    if (!noTrayAsked && noTray)
        std::fprintf(stderr,
                     "Brisal: no display to show a tray icon on; running as with --no-tray\n");

    const SettingsStore store = SettingsStore::FromEnvironment();
    InstanceLock lock(store.FilePath());
    switch (lock.TryAcquire()) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::HeldByAnother:
        return ReportAlreadyRunning(argc, argv, !noTray, lock, store.FilePath());
    case InstanceLock::Result::Unavailable:
        // Not knowing is no reason to leave the site without its runs.
        std::fprintf(stderr,
                     "Brisal: the lock file %s cannot be created, so a second Brisal for the "
                     "same settings would not be noticed\n",
                     qPrintable(lock.Path()));
        break;
    }

    std::unique_ptr<QCoreApplication> app;
    if (noTray)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    SetApplicationNames();

    const QString programFolder = QCoreApplication::applicationDirPath();
    // An installed Brisal lives in a folder its users cannot write; its run files then go
    // into a folder of the user's own.
    const RunFolderChoice runFolder = ChooseRunFolder(programFolder);
    if (!runFolder.problem.isEmpty())
        std::fprintf(stderr,
                     "Brisal: the program folder %s cannot be written and %s; the run files "
                     "stay in the program folder\n",
                     qPrintable(programFolder), qPrintable(runFolder.problem));
    else if (!runFolder.isProgramFolder)
        std::fprintf(stderr,
                     "Brisal: the program folder %s cannot be written; the run files "
                     "(Brisal.ini, getReports.sh, output.log, error.log) go into %s\n",
                     qPrintable(programFolder), qPrintable(runFolder.folder));
    RunLauncher launcher(store, GetKeyBase(), programFolder, runFolder.folder, LauncherServices{});
    // The schedule runs from here on, with a tray icon or without one; this is the one
    // place that starts the launcher's timer.
    launcher.Start();

    if (noTray) {
        std::fprintf(stderr, "Brisal: running the schedule without a tray icon; settings in %s\n",
                     qPrintable(store.FilePath()));
        return app->exec();
    }

    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<TrayController> owner;
    const auto createTray = [&] {
        MainServices services;
        services.pdfViewerName = DefaultPdfViewerName;
        services.quit = [] { QCoreApplication::quit(); };
        owner = std::make_unique<TrayController>(store, launcher, launcher.RunFolder(),
                                                 QIcon(QStringLiteral(":/brisal.png")),
                                                 std::move(services));
        owner->Tray().ShowIcon();
    };

    QTimer trayPoll;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        createTray();
    } else {
        std::fprintf(stderr,
                     "Brisal: the desktop has no system tray; the schedule runs without a tray "
                     "icon until one appears\n");
        trayPoll.setInterval(kTrayPollMilliseconds);
        QObject::connect(&trayPoll, &QTimer::timeout, [&] {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            trayPoll.stop();
            std::fprintf(stderr, "Brisal: a system tray appeared; showing the tray icon\n");
            createTray();
        });
        trayPoll.start();
    }
    const int status = app->exec();
    owner.reset();
    return status;
}

}  // namespace brisal
