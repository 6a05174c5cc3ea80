// A notification service for the tests: it takes the freedesktop.org notification
// interface's name on the session bus and writes each notice it gets as one line on its
// standard output: "NOTICE", the application, the summary, the body and the urgency,
// separated by tabs. "--markup" says that it reads markup in the body; "--refuse" answers
// every notice with an error, as a broken service would.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    Recorder(bool markup, bool refuse) : markup_(markup), refuse_(refuse) {}

public slots:
    QStringList GetCapabilities() {
        QStringList capabilities{QStringLiteral("body")};
        if (markup_) capabilities << QStringLiteral("body-markup");
        return capabilities;
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notice-recorder");
    }
    uint Notify(const QString& application, uint /*replaces*/, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& hints, int /*timeout*/, const QDBusMessage& message) {
        std::printf("NOTICE\t%s\t%s\t%s\t%d\n", qPrintable(application), qPrintable(summary),
                    qPrintable(QString(body).replace(QLatin1Char('\n'), QLatin1Char(' '))),
                    hints.value(QStringLiteral("urgency")).toInt());
        std::fflush(stdout);
        if (refuse_) {
            message.setDelayedReply(true);
            QDBusConnection::sessionBus().send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("refused")));
            return 0;
        }
        return ++serial_;
    }
    void CloseNotification(uint /*id*/) {}

private:
    bool markup_;
    bool refuse_;
    uint serial_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    Recorder recorder(arguments.contains(QStringLiteral("--markup")),
                      arguments.contains(QStringLiteral("--refuse")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notice recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "NoticeRecorder.moc"
