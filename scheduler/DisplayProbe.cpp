#include "DisplayProbe.h"

#include <QString>
#include <QtGlobal>

#include <xcb/xcb.h>

namespace brisal {
namespace {

bool XDisplayAnswers() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    // xcb_connect never returns null: a failed connection is an object in an error state.
    const bool answers = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) xcb_disconnect(connection);
    return answers;
}

}  // namespace

bool DisplayIsReachable() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb"))) return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    return XDisplayAnswers();
}

}  // namespace brisal
