#include "BrisalProgram.h"

#include "DisplayProbe.h"
#include "InstanceLock.h"
#include "PdfSoftware.h"
#include "RunLauncher.h"
#include "SettingsStore.h"
#include "ProgramIcon.h"
#include "TrayController.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <functional>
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

// What the running Brisal answers a second start on its local socket.
constexpr const char* kShowRequest = "show\n";
constexpr const char* kShownAnswer = "shown\n";
constexpr const char* kNoWindowAnswer = "no-window\n";
constexpr int kSocketWaitMilliseconds = 5000;

// Asks the running Brisal to show its window; returns its answer (empty when none came).
QByteArray AskRunningInstance(const QString& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kSocketWaitMilliseconds)) return {};
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kSocketWaitMilliseconds)) return {};
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kSocketWaitMilliseconds))
        answer += socket.readAll();
    return answer;
}

// A second start ends here: the running Brisal shows its window, or this start says why it
// cannot, and the running one is left alone.
int ReportAlreadyRunning(int argc, char** argv, bool withDisplay, const InstanceLock& lock,
                         const QString& settingsPath) {
    std::unique_ptr<QCoreApplication> app;
    if (withDisplay)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    SetApplicationNames();
    const QByteArray answer = AskRunningInstance(lock.SocketPath());
    QString text =
        QStringLiteral("Brisal is already running for the settings file %1").arg(settingsPath);
    if (lock.HolderPid() > 0) text += QStringLiteral(" (process %1)").arg(lock.HolderPid());
    QString detail;
    if (answer == kShownAnswer)
        detail = QStringLiteral("its window is brought to the front");
    else if (answer == kNoWindowAnswer)
        detail = QStringLiteral(
            "it runs the schedule without a window (--no-tray, or no display "
            "was reachable when it started)");
    else
        detail = QStringLiteral("it did not answer the request to show its window");
    text += QStringLiteral("; %1; this second start ends without doing anything.").arg(detail);
    std::fprintf(stderr, "Brisal: %s\n", qPrintable(text));
    // The running Brisal's window says the rest; only when it has none is a box shown here.
    if (withDisplay && answer != kShownAnswer && !NothingIsShown())
        QMessageBox::information(nullptr, QStringLiteral("Brisal"), text);
    return 0;
}

// Answers second starts: "show" opens the status window (when there is one).
void ListenForSecondStarts(QLocalServer& server, const QString& socketPath,
                           std::function<bool()> show) {
    QLocalServer::removeServer(socketPath);  // left by a Brisal that was killed; the lock is ours
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(socketPath)) {
        std::fprintf(stderr,
                     "Brisal: a second start cannot reach this one through %s (%s); it will "
                     "only say that Brisal is running\n",
                     qPrintable(socketPath), qPrintable(server.errorString()));
        return;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, show] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, show] {
                if (!socket->canReadLine()) {
                    // A peer that never ends its line is not waited for without bound.
                    if (socket->bytesAvailable() > 64) socket->abort();
                    return;
                }
                const QByteArray request = socket->readLine();
                if (request == kShowRequest) socket->write(show() ? kShownAnswer : kNoWindowAnswer);
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
}

}  // namespace

int RunBrisal(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Starts the report runner Tessaro on the hourly schedule."));
    const QCommandLineOption help = parser.addHelpOption();
    // -V as the other programs of the package take it, beside Qt's own -v and --version.
    const QCommandLineOption version(
        QStringList{QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Displays version information."));
    parser.addOption(version);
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
    const DisplayChoice display = noTrayAsked ? DisplayChoice{} : ChooseDisplay();
    const bool noTray = noTrayAsked || !display.reachable;
    if (!noTrayAsked && noTray) {
        // The first words stay the same for every reason, so that one search finds them.
        const QString reason = display.reason == QLatin1String("no display to show a tray icon on")
                                   ? display.reason
                                   : QStringLiteral("no display to show a tray icon on (") +
                                         display.reason + QLatin1Char(')');
        std::fprintf(stderr, "Brisal: %s; running as with --no-tray\n", qPrintable(reason));
    }
    // The platform that answered is the one Qt is asked for, so that it cannot abort on
    // another one.
    if (!noTray && !display.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", display.platform.toLocal8Bit());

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
    const RunFolderChoice runFolder = ChooseRunFolderAndSay(programFolder, "Brisal");
    RunLauncher launcher(store, GetKeyBase(), programFolder, runFolder.folder, LauncherServices{});
    // The schedule runs from here on, with a tray icon or without one; this is the one
    // place that starts the launcher's timer.
    launcher.Start();

    QLocalServer secondStarts;
    if (noTray) {
        ListenForSecondStarts(secondStarts, lock.SocketPath(), [] { return false; });
        std::fprintf(stderr, "Brisal: running the schedule without a tray icon; settings in %s\n",
                     qPrintable(store.FilePath()));
        return app->exec();
    }

    QApplication::setQuitOnLastWindowClosed(false);
    MainServices services;
    services.pdfViewerName = DefaultPdfViewerName;
    services.quit = [] { QCoreApplication::quit(); };
    // The owner of the menu and the windows exists with a tray or without one: without a tray
    // its status window is how the operator reaches Brisal.
    auto owner = std::make_unique<TrayController>(store, launcher, launcher.RunFolder(),
                                                  ProgramIcon(),
                                                  std::move(services));
    ListenForSecondStarts(secondStarts, lock.SocketPath(), [&owner] {
        owner->ShowStatusWindow();
        return true;
    });

    QTimer::singleShot(0, owner.get(), &TrayController::SayHowToSetUp);
    QTimer trayPoll;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        owner->Tray().ShowIcon();
    } else {
        std::fprintf(stderr,
                     "Brisal: the desktop has no system tray; the schedule runs with Brisal's "
                     "window instead, and the icon appears as soon as a tray does\n");
        owner->ShowStatusWindow();
        trayPoll.setInterval(kTrayPollMilliseconds);
        QObject::connect(&trayPoll, &QTimer::timeout, [&] {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            trayPoll.stop();
            std::fprintf(stderr, "Brisal: a system tray appeared; showing the tray icon\n");
            owner->Tray().ShowIcon();
        });
        trayPoll.start();
    }
    const int status = app->exec();
    secondStarts.close();
    owner.reset();
    return status;
}

}  // namespace brisal
