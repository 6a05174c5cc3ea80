#pragma once
// A spin control without a text of its own: an up and a down arrow that step the
// number shown in a read-only buddy field.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace brisal {

class UpDownControl : public QWidget {
    Q_OBJECT
public:
    UpDownControl(QLineEdit* buddy, int minimum, int maximum, QWidget* parent = nullptr);

    void StepUp() { Step(1); }
    void StepDown() { Step(-1); }

private:
    void Step(int delta);

    QLineEdit* buddy_;
    int minimum_;
    int maximum_;
};

}  // namespace brisal
