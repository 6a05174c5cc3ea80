#pragma once
// Size, place and frame of Brisal's windows: shared by the settings dialogs, the About box
// and the log viewer.

#include <QSize>
#include <Qt>

class QScrollArea;
class QWidget;

namespace brisal {

// Gives a dialog its natural size, no larger than the screen's free area, and places it
// in the middle of that area.
void CentreOnScreen(QWidget* window);
// The same with the size the window asks for (cut down to the screen) instead of its hint.
void CentreOnScreen(QWidget* window, QSize wanted);
// Window flags of the fixed-size About box: a title and a close button, no minimise or
// maximise button.
Qt::WindowFlags FixedDialogFlags();
// Window flags of the settings dialogs: as above, but the operator may resize them.
Qt::WindowFlags SettingsDialogFlags();
// Wraps `content` so that it scrolls where the screen is smaller than the content.
QScrollArea* ScrollingFrame(QWidget* content, QWidget* parent);

}  // namespace brisal
