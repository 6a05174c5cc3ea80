#include "DesktopNotices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

#include <cstdio>

namespace brisal {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A service that does not answer in this time is taken as gone; the balloon shows instead.
constexpr int kCallTimeoutMilliseconds = 5000;

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

QString NoticeBody(const QString& text, const QStringList& capabilities) {
    // The text may carry what a server sent; a service that reads markup must see it as text.
    if (capabilities.contains(QStringLiteral("body-markup"))) return text.toHtmlEscaped();
    return text;
}

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {}

bool DesktopNotices::ServiceAvailable() const {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr) return false;
    if (daemon->isServiceRegistered(kService).value()) return true;
    // Many desktops start their service on the first notice only.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

bool DesktopNotices::Send(const QString& summary, const QString& body, Urgency urgency,
                          std::function<void()> fallback) {
    if (!ServiceAvailable()) return false;
    if (capabilities_) {
        Notify(summary, body, urgency, fallback);
        return true;
    }
    // The first notice asks what the service can do; the answer decides how the body is
    // written, and a service that cannot answer gets the notice as plain text.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(Call(QStringLiteral("GetCapabilities")),
                                                kCallTimeoutMilliseconds),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, summary, body, urgency, fallback] {
                watcher->deleteLater();
                const QDBusPendingReply<QStringList> reply = *watcher;
                capabilities_ = reply.isError() ? QStringList() : reply.value();
                Notify(summary, body, urgency, fallback);
            });
    return true;
}

void DesktopNotices::Notify(const QString& summary, const QString& body, Urgency urgency,
                            const std::function<void()>& fallback) {
    QDBusMessage call = Call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("brisal"));
    call << QStringLiteral("Brisal") << uint{0} << QStringLiteral("brisal") << summary
         << NoticeBody(body, capabilities_.value_or(QStringList())) << QStringList() << hints
         << int{-1};
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallback] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isError()) {
            emit Delivered(reply.value());
            return;
        }
        const QString reason = QStringLiteral("the desktop's notification service did not take "
                                              "a notice (%1)")
                                   .arg(reply.error().message());
        std::fprintf(stderr, "Brisal: %s\n", qPrintable(reason));
        std::fflush(stderr);
        emit Failed(reason);
        if (fallback) fallback();
    });
}

}  // namespace brisal
