/*
 * Picks a display by trying it: X with a real xcb connection, Wayland by connecting to its Unix
 * socket, each closed again at once. ChooseDisplay first honours QT_QPA_PLATFORM and ends there,
 * whether or not an entry answers; with that variable empty it tries X, then Wayland. Wayland also
 * needs Qt's platform plugin on disk. The result is either reachable with an empty reason, or
 * unreachable with a reason to print.
 */
#include "DisplayProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace brisal {
namespace {

bool XDisplayAnswers() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    // xcb_connect never returns null: a failed connection is an object in an error state.
    const bool answers = connection != nullptr && xcb_connection_has_error(connection) == 0;
    // A connection in the error state still holds memory, so it is released on both outcomes.
    if (connection != nullptr) xcb_disconnect(connection);
    return answers;
}

bool WaylandPlatformInstalled() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    // The wildcard takes in variants of the plugin by suffix; one match is enough, and a missing
    // folder lists as empty.
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

}  // namespace

bool WaylandDisplayAnswers() {
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty()) return false;
    QString path = name;
    // An absolute name is used as it is; "wayland-0" with a runtime folder of /run/user/1000
    // becomes /run/user/1000/wayland-0.
    if (!path.startsWith(QLatin1Char('/'))) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) return false;
        path = QDir(runtime).filePath(name);
    }
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed struct supplies: where
    // sun_path holds 108 bytes, a path of 107 fits.
    if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

DisplayChoice ChooseDisplay() {
    DisplayChoice choice;
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!asked.isEmpty()) {
        // Qt tries the platforms of a list in turn; the first that can start is used.
        for (const QString& entry : asked.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString platform = entry.section(QLatin1Char(':'), 0, 0);
            if (platform.startsWith(QLatin1String("wayland"))) {
                if (!WaylandDisplayAnswers()) continue;
                if (!WaylandPlatformInstalled()) {
                    // This reason survives later entries that do not answer, and is cleared once
                    // one is accepted.
                    choice.reason = QStringLiteral(
                        "the Wayland display answers, but Qt's Wayland platform (package "
                        "qt6-wayland) is not installed");
                    continue;
                }
            } else if (platform == QLatin1String("xcb")) {
                if (!XDisplayAnswers()) continue;
            }
            // Any other platform (offscreen, vnc, ...) is Qt's business.
            choice.reachable = true;
            // The entry is kept with its arguments, though only the part before the colon was
            // compared.
            choice.platform = entry;
            choice.reason.clear();
            return choice;
        }
        if (choice.reason.isEmpty())
            choice.reason =
                QStringLiteral("no display named by QT_QPA_PLATFORM=%1 answers").arg(asked);
        return choice;
    }
    if (XDisplayAnswers()) {
        // The platform stays empty here, which leaves the choice to Qt.
        choice.reachable = true;
        return choice;
    }
    // No X display (or none that answers): a Wayland desktop without XWayland.
    if (WaylandDisplayAnswers()) {
        if (WaylandPlatformInstalled()) {
            choice.reachable = true;
            choice.platform = QStringLiteral("wayland");
            return choice;
        }
        choice.reason = QStringLiteral(
            "the Wayland display answers, but Qt's Wayland platform (package qt6-wayland) is "
            "not installed and no X display answers");
        return choice;
    }
    choice.reason = QStringLiteral("no display to show a tray icon on");
    return choice;
}

bool DisplayIsReachable() { return ChooseDisplay().reachable; }

}  // namespace brisal
