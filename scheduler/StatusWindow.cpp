/*
 * Builds a window with four selectable text lines on the left and a column of buttons on the right
 * that stand in for menu actions. The constructor makes the lines but no buttons; these appear in
 * the order in which AddAction and AddSeparator are called. Data flows one way: SetStatus fills
 * the lines by position, and each button forwards its click to its QAction and copies that
 * action's changes back.
 */
#include "StatusWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisal {
namespace {

constexpr int kStatusLines = 4;
constexpr int kLineCharacters = 56;
// The order here is the order of the texts that SetStatus expects.
constexpr const char* kLineNames[kStatusLines] = {"lblLastRun", "lblLastGood", "lblLastError",
                                                  "lblNextRun"};

}  // namespace

StatusWindow::StatusWindow(DialogServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
    setObjectName(QStringLiteral("frmStatus"));
    setWindowTitle(QStringLiteral("Vastrel - Brisal"));
    setAccessibleName(QStringLiteral("Brisal status"));

    auto* layout = new QHBoxLayout(this);
    auto* status = new QVBoxLayout();
    for (const char* name : kLineNames) {
        auto* line = new QLabel(this);
        line->setObjectName(QLatin1String(name));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        line->setWordWrap(true);
        // Wide enough for a whole status line ("Last good delivery: Mon 14:00, 12 pages,
        // 3 HL7, 4 PDF"); only a long error wraps.
        line->setMinimumWidth(line->fontMetrics().averageCharWidth() * kLineCharacters);
        status->addWidget(line);
        lines_ << line;
    }
    status->addStretch(1);
    layout->addLayout(status, 1);
    buttons_ = new QVBoxLayout();
    layout->addLayout(buttons_, 0);
}

void StatusWindow::AddAction(QAction* item) {
    auto* button = new QPushButton(item->text(), this);
    button->setObjectName(QStringLiteral("cmd") + item->data().toString());
    button->setAccessibleName(QString(item->text()).remove(QLatin1Char('&')));
    button->setAutoDefault(false);
    button->setEnabled(item->isEnabled());
    connect(button, &QPushButton::clicked, item, &QAction::trigger);
    // With the button as context object, the connection ends when the button is destroyed, so the
    // captured pointer is not used after that.
    connect(item, &QAction::changed, button, [item, button] {
        button->setText(item->text());
        button->setEnabled(item->isEnabled());
    });
    buttons_->addWidget(button);
}

void StatusWindow::AddSeparator() { buttons_->addSpacing(8); }

void StatusWindow::SetStatus(const QStringList& lines) {
    // QStringList::value gives an empty string past the end, so a short list blanks the remaining
    // lines and surplus entries are ignored.
    for (int index = 0; index < lines_.size(); ++index) lines_[index]->setText(lines.value(index));
}

QStringList StatusWindow::Status() const {
    QStringList lines;
    for (const QLabel* line : lines_) lines << line->text();
    return lines;
}

void StatusWindow::Present() {
    show();
    // show() alone would leave a minimized window minimized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void StatusWindow::closeEvent(QCloseEvent* event) {
    // Closing is not Exit: the schedule goes on, and the operator is told so once.
    event->accept();
    if (closingWasExplained_ || !services_.messageBox) return;
    // Set before the message opens, so that another close while it is showing does not bring up a
    // second one.
    closingWasExplained_ = true;
    services_.messageBox(this, QStringLiteral("Brisal"),
                         QStringLiteral("Brisal goes on running the schedule without this "
                                        "window. Start Brisal again to open it (or click its "
                                        "tray icon); \"Exit\" ends Brisal."));
}

}  // namespace brisal
