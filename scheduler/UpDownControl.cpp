/*
 * Stacks two small arrow buttons whose clicks end in Step, which reads the number from the buddy
 * field, changes it by one and writes it back; the field's text is the only place the number is
 * kept.
 */
#include "UpDownControl.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brisal {

UpDownControl::UpDownControl(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), buddy_(buddy), minimum_(minimum), maximum_(maximum)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto makeArrow = [this, layout](Qt::ArrowType arrow, const char* name, int delta) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        button->setFixedSize(18, 12);
        connect(button, &QToolButton::clicked, this, [this, delta] { Step(delta); });
        layout->addWidget(button);
    };
    makeArrow(Qt::UpArrow, "up", 1);
    makeArrow(Qt::DownArrow, "down", -1);
}

void UpDownControl::Step(int delta)
{
    // A text that is not a number (a hand-edited store) counts as the lower bound.
    bool isNumber = false;
    int current = buddy_->text().trimmed().toInt(&isNumber);
    // Taking the delta off beforehand makes the sum below land on the bound: with a minimum of 1,
    // up gives 0 + 1 and down gives 2 - 1.
    if (!isNumber) current = minimum_ - delta;
    // A number outside the range is pulled to the nearer bound: with a maximum of 100, a step down
    // from 500 gives 100.
    const int next = std::clamp(current + delta, minimum_, maximum_);
    buddy_->setText(QString::number(next));
}

}  // namespace brisal
