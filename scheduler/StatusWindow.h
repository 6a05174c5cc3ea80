#pragma once
// Brisal's own window: what the tray icon and its tool tip tell (the last run, the last good
// delivery, the last error, the next run) and a button for each item of the tray menu, in
// the same order. It opens by itself where the desktop has no tray, when Brisal is started
// again while it runs, and on a left click on the tray icon.

#include "DialogServices.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QLabel;
class QVBoxLayout;

namespace brisal {

class StatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit StatusWindow(DialogServices services, QWidget* parent = nullptr);

    // A button that triggers `item`, follows its caption and whether it is enabled.
    void AddAction(QAction* item);
    // A gap between groups of buttons, where the menu has a separator.
    void AddSeparator();
    // The last run, last good delivery, last error and next run, one line each.
    void SetStatus(const QStringList& lines);
    QStringList Status() const;

    // Shows the window, or brings it to the front.
    void Present();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DialogServices services_;
    QList<QLabel*> lines_;
    QVBoxLayout* buttons_ = nullptr;
    bool closingWasExplained_ = false;
};

}  // namespace brisal
