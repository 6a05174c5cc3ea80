// Notices through the desktop's notification service on a private session bus: a failed
// run's notice reaches a real service process with its summary and body; a service that
// reads markup gets the body escaped; a service that refuses a notice, and a bus without a
// service, leave the notice to the tray's balloon.

#include "ChildProcess.h"
#include "DesktopNotices.h"
#include "DialogTestSupport.h"
#include "RunLauncher.h"
#include "TrayController.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/types.h>

using namespace brisal;
using namespace brisal::testing;

namespace {

// The private bus: its address and the daemon's process, ended when the tests are done.
pid_t busDaemon = 0;

// A session bus of the tests' own, so that no notice reaches the desktop the tests run on
// and no service of that desktop answers. Nothing is started on demand on it.
bool StartPrivateBus(const QString& folder) {
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               QFile::encodeName(folder) +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    // The daemon forks itself away; the one started here ends once it printed both lines.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return false;
    tessaro::testing::ChildProcess starter;
    if (!starter.start({daemon.toStdString(), "--fork", "--print-address=1", "--print-pid=1",
                        "--config-file=" + QFile::encodeName(config).toStdString()},
                       tessaro::testing::ChildOptions().outputThroughPipe(false)))
        return false;
    const std::string address = starter.readLine();
    const std::string pid = starter.readLine();
    starter.wait();
    if (address.empty() || pid.empty()) return false;
    busDaemon = static_cast<pid_t>(std::atol(pid.c_str()));
    const QByteArray value = QByteArray::fromStdString(address).trimmed();
    return !value.isEmpty() && ::setenv("DBUS_SESSION_BUS_ADDRESS", value.constData(), 1) == 0;
}

}  // namespace

class tst_DesktopNotices : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<RunLauncher> launcher_;
    std::unique_ptr<TrayController> owner_;
    std::unique_ptr<tessaro::testing::ChildProcess> service_;
    QString serviceOutput_;  // what the service writes on standard output
    QString serviceErrors_;  // and on standard error, passed on to ours when it stops
    qint64 serviceRead_ = 0;

    // What the service wrote since the last line taken.
    QByteArray ServiceUnread() const {
        QFile file(serviceOutput_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(serviceRead_)) return {};
        return file.readAll();
    }
    bool ServiceHasLine() const { return ServiceUnread().contains('\n'); }
    bool ServiceRunning() {
        return service_->waitFor(std::chrono::milliseconds(0)) == std::nullopt;
    }
    // The next whole line with its line end, or nothing when there is none yet.
    QByteArray TakeServiceLine() {
        const QByteArray unread = ServiceUnread();
        const qsizetype end = unread.indexOf('\n');
        if (end < 0) return {};
        serviceRead_ += end + 1;
        return unread.left(end + 1);
    }
    RecordingDialogServices recorder_;

    // Starts the recording service with these arguments and waits until it holds its name.
    void StartService(const QStringList& arguments) {
        service_ = std::make_unique<tessaro::testing::ChildProcess>();
        serviceOutput_ = dir_->filePath(QStringLiteral("recorder.out"));
        serviceErrors_ = dir_->filePath(QStringLiteral("recorder.err"));
        serviceRead_ = 0;
        std::vector<std::string> command{NOTICE_RECORDER};
        for (const QString& argument : arguments) command.push_back(argument.toStdString());
        QVERIFY(service_->start(command, tessaro::testing::ChildOptions()
                                             .outputInto(serviceOutput_.toStdString())
                                             .errorsInto(serviceErrors_.toStdString())));
        QTRY_VERIFY_WITH_TIMEOUT(ServiceHasLine() || !ServiceRunning(), 20000);
        QCOMPARE(TakeServiceLine().trimmed(), QByteArray("READY"));
    }
    void StopService() {
        if (!service_) return;
        service_->kill();
        QFile errors(serviceErrors_);
        if (errors.open(QIODevice::ReadOnly)) std::fputs(errors.readAll().constData(), stderr);
        service_.reset();
    }
    // The next notice the service recorded: application, summary, body, urgency.
    QStringList NextNotice() {
        QDeadlineTimer deadline(20000);
        while (!ServiceHasLine() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const QString line = QString::fromUtf8(TakeServiceLine()).chopped(1);
        QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.value(0) == QLatin1String("NOTICE")) fields.removeFirst();
        return fields;
    }
    // A run that the key file check refuses: a failed run, and so a notice.
    void FailRun(const QString& keyFile) {
        store_->StoreValue(GetKeyBase(), QLatin1String(value::ReportFormat), QStringLiteral("P"));
        store_->StoreValue(GetKeyBase(), QLatin1String(value::KeyFile), keyFile);
        QCOMPARE(launcher_->RunNow(), RunLauncher::Outcome::CheckFailed);
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QDir(dir_->path()).mkpath("program");
        store_ = std::make_unique<SettingsStore>(dir_->filePath("Brisal.conf"));
        LauncherServices launcherServices;
        launcherServices.startProcess = [](const QString&, const QStringList&) { return true; };
        launcherServices.report = [](const QString&) {};
        launcher_ = std::make_unique<RunLauncher>(*store_, GetKeyBase(), dir_->filePath("program"),
                                                  launcherServices);
        MainServices services;
        services.printers = [] { return std::vector<PrinterEntry>{}; };
        services.dialogs = recorder_.Services();
        services.quit = [] {};
        owner_ = std::make_unique<TrayController>(*store_, *launcher_, dir_->filePath("program"),
                                                  QIcon(), std::move(services));
    }
    void cleanup() {
        owner_.reset();
        launcher_.reset();
        StopService();
    }

    void failedRunNoticeReachesTheService_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain text") << false << QStringLiteral("<b>&amp;</b>.key");
        QTest::newRow("markup") << true << QStringLiteral("&lt;b&gt;&amp;amp;&lt;/b&gt;.key");
    }
    void failedRunNoticeReachesTheService() {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        StartService(markup ? QStringList{QStringLiteral("--markup")} : QStringList());
        TrayIcon& tray = owner_->Tray();
        QVERIFY(tray.Notices().ServiceAvailable());
        QSignalSpy delivered(&tray.Notices(), &DesktopNotices::Delivered);
        // A name with markup in it stands for any text a server may have put there.
        const QString keyFile = dir_->filePath("<b>&amp;</b>.key");
        FailRun(keyFile);
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 20000);
        const QStringList notice = NextNotice();
        QCOMPARE(notice.size(), 4);
        QCOMPARE(notice[0], QStringLiteral("Brisal"));
        QCOMPARE(notice[1], QStringLiteral("Brisal: the run failed"));
        QVERIFY2(notice[2].contains(QStringLiteral("did not start: KeyFile : ")) &&
                     notice[2].contains(body + QStringLiteral(" does not exist.")),
                 qPrintable(notice[2]));
        QCOMPARE(notice[3], QStringLiteral("2"));  // critical: it stays until dismissed

        // A second notice goes the same way, with the service's answer remembered.
        const TrayIcon::NoticeRoute route =
            tray.ShowNotification(QStringLiteral("Brisal: a run is in progress"),
                                  QStringLiteral("A run is in progress."), false);
        QCOMPARE(route, TrayIcon::NoticeRoute::DesktopService);
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 20000);
        QCOMPARE(NextNotice(), (QStringList{"Brisal", "Brisal: a run is in progress",
                                            "A run is in progress.", "1"}));
    }

    // Without a service on the bus, or with one that refuses the notice, the tray's balloon is
    // what is left: nothing is sent, or the refusal leads to it.
    void withoutAServiceTheBalloonIsLeft() {
        TrayIcon& tray = owner_->Tray();
        QVERIFY(!tray.Notices().ServiceAvailable());
        // Offscreen there is no tray, so there is no balloon either.
        QCOMPARE(tray.ShowNotification(QStringLiteral("Brisal: the run failed"),
                                       QStringLiteral("text")),
                 TrayIcon::NoticeRoute::NotShown);

        StartService({QStringLiteral("--refuse")});
        QSignalSpy failed(&tray.Notices(), &DesktopNotices::Failed);
        bool fellBack = false;
        QVERIFY(tray.Notices().Send(QStringLiteral("summary"), QStringLiteral("body"),
                                    DesktopNotices::Urgency::Critical,
                                    [&fellBack] { fellBack = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(fellBack, 20000);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0][0].toString().contains(QStringLiteral("refused")),
                 qPrintable(failed[0][0].toString()));
        QCOMPARE(NextNotice().value(1), QStringLiteral("summary"));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir busFolder;
    if (!busFolder.isValid() || !StartPrivateBus(busFolder.path())) {
        std::fprintf(stderr, "no private session bus could be started\n");
        return 1;
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        tst_DesktopNotices tests;
        status = QTest::qExec(&tests, argc, argv);
    }
    if (busDaemon > 0) ::kill(busDaemon, SIGTERM);
    return status;
}

#include "tst_DesktopNotices.moc"
