#include "BrisalProgram.h"

#include "PdfSoftware.h"
#include "RegistryInterface.h"
#include "RunLauncher.h"
#include "frmMain.h"
#include "frmSysTray.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace brisal {
namespace {

constexpr const char* kNoTrayOption = "no-tray";
// How often to look for a tray that was not there at start (the desktop may start its
// panel after the programs of the session).
constexpr int kTrayPollMilliseconds = 10000;

bool HasNoTrayOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-tray") == 0) return true;
    return false;
}

// Whether a desktop can be reached at all; without one the tray program cannot start.
bool DisplayIsReachable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int RunBrisal(int argc, char** argv)
{
    // Without a tray no display is needed, so a headless server can run the schedule.
    const bool noTrayAsked = HasNoTrayOption(argc, argv);
    const bool noTray = noTrayAsked || !DisplayIsReachable();
    if (!noTrayAsked && noTray)
        std::fprintf(stderr, "Brisal: no display to show a tray icon on; running as with --no-tray\n");
    std::unique_ptr<QCoreApplication> app;
    if (noTray)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brisal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRISAL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Starts the report runner Tessaro on the hourly schedule."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QLatin1String(kNoTrayOption),
        QStringLiteral("Run the schedule without a tray icon (for servers without a desktop).")));
    parser.process(*app);

    const RegistryInterface store = RegistryInterface::FromEnvironment();
    const QString programFolder = QCoreApplication::applicationDirPath();
    RunLauncher launcher(store, GetKeyBase(), programFolder, LauncherServices{});
    launcher.Start();

    if (noTray) {
        std::fprintf(stderr, "Brisal: running the schedule without a tray icon; settings in %s\n",
                     qPrintable(store.FilePath()));
        return app->exec();
    }

    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<frmMain> owner;
    const auto createTray = [&] {
        MainServices services;
        services.pdfViewerName = DefaultPdfViewerName;
        services.quit = [] { QCoreApplication::quit(); };
        owner = std::make_unique<frmMain>(store, launcher, programFolder,
                                          QIcon(QStringLiteral(":/brisal.png")), std::move(services));
        owner->SysTray().ShowIcon();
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
