#pragma once
// Passing messages through the desktop's notification service (the freedesktop.org
// notification interface on the session bus). The tray's own balloon is only the fallback
// for a desktop without such a service: a balloon needs a tray, and on most desktops the
// service is what the operator watches.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace brisal {

class DesktopNotices : public QObject {
    Q_OBJECT
public:
    // How urgent a notice is; a critical one stays until the operator dismisses it.
    enum class Urgency { Normal = 1, Critical = 2 };

    explicit DesktopNotices(QObject* parent = nullptr);

    // Whether the session bus has a notification service, running or started on demand.
    bool ServiceAvailable() const;

    // Hands the notice to the service without waiting for it; false (and nothing sent) when
    // there is no service. When the service then refuses the notice or does not answer,
    // `fallback` is called instead, so that the notice is not lost.
    bool Send(const QString& summary, const QString& body, Urgency urgency,
              std::function<void()> fallback);

signals:
    // The service took a notice and named it `id`; tests and the log follow this.
    void Delivered(uint id);
    // The service could not be reached or refused a notice: why, in a sentence.
    void Failed(const QString& reason);

private:
    void Notify(const QString& summary, const QString& body, Urgency urgency,
                const std::function<void()>& fallback);

    // What the service said it can do, once asked (it decides whether the body is markup).
    std::optional<QStringList> capabilities_;
};

// The body as the service shows it: with markup escaped when the service reads markup in
// the body, as given otherwise.
QString NoticeBody(const QString& text, const QStringList& capabilities);

}  // namespace brisal
