#include "DialogGeometry.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace brisal {

void CentreOnScreen(QWidget* window) { CentreOnScreen(window, QSize()); }

void CentreOnScreen(QWidget* window, QSize wanted) {
    const QScreen* screen = window->screen();
    if (screen == nullptr) {
        if (wanted.isValid())
            window->resize(wanted);
        else
            window->adjustSize();
        return;
    }
    const QRect area = screen->availableGeometry();
    // The frame (title bar, borders) comes on top of the client area; before the window
    // is first shown its size is not known, so room for a usual one is kept.
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    if (frame.isEmpty()) frame = QSize(16, 48);
    const QSize room = area.size() - frame;
    // The whole content where the screen has room for it, else as much as fits (the
    // settings dialogs scroll).
    if (!wanted.isValid()) wanted = window->sizeHint();
    window->resize(wanted.expandedTo(window->minimumSizeHint()).boundedTo(room));
    window->move(area.left() + (area.width() - window->frameGeometry().width()) / 2,
                 area.top() + (area.height() - window->frameGeometry().height()) / 2);
}

Qt::WindowFlags FixedDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

Qt::WindowFlags SettingsDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

namespace {

// A scroll area that asks for room for its whole content (a plain one asks for at most
// 36 by 24 lines); CentreOnScreen cuts the window down to the screen.
class ContentScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        if (widget() == nullptr) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

}  // namespace

QScrollArea* ScrollingFrame(QWidget* content, QWidget* parent) {
    auto* area = new ContentScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Only a frame around the controls: the Tab key goes from control to control, and the
    // area still scrolls the one with the focus into view.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

}  // namespace brisal
