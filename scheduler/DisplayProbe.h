#pragma once
// Whether the desktop named by the environment can be reached before Qt is asked to show
// anything there: Qt's X11 and Wayland platforms end the program (SIGABRT) when the display
// they are given does not answer, and that would leave the site without its runs.

#include <QString>

namespace brisal {

struct DisplayChoice {
    // A display answers that Qt can use.
    bool reachable = false;
    // The Qt platform to ask for (set as QT_QPA_PLATFORM before the application object is
    // made); empty: Qt's own choice.
    QString platform;
    // Why no display is used, for the line on standard error; empty when one is.
    QString reason;
};

// Looks at QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY: each platform Qt would try is
// probed in turn (an X display by a connection, a Wayland display by its socket). A Wayland
// display that answers is used when QT_QPA_PLATFORM asks for it, or when no X display
// answers and Qt's Wayland platform is installed.
DisplayChoice ChooseDisplay();

// ChooseDisplay().reachable.
bool DisplayIsReachable();

// Whether the Wayland display named by WAYLAND_DISPLAY (a name in $XDG_RUNTIME_DIR, or a
// path) accepts a connection.
bool WaylandDisplayAnswers();

}  // namespace brisal
