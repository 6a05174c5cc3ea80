#pragma once
// Whether the desktop named by the environment can be reached before Qt is asked to show
// anything there: Qt's X11 platform ends the program (SIGABRT) when DISPLAY names a
// display that does not answer.

namespace brisal {

// True when QT_QPA_PLATFORM names a platform other than X11 (it is then Qt's choice), or
// when the X display in DISPLAY accepts a connection.
bool DisplayIsReachable();

}  // namespace brisal
