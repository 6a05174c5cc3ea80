#pragma once
// "Print Again": the queue and the number of copies for printing a kept document again, the
// queue it was first printed on chosen at the start.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QComboBox;
class QSpinBox;

namespace brisal {

struct ReprintChoice {
    QString printer;
    int copies = 1;
};

class ReprintDialog : public QDialog {
    Q_OBJECT
public:
    // queues: the print queues to offer; originalQueue is offered (and chosen) even when it
    // is not among them any more.
    ReprintDialog(const QStringList& queues, const QString& originalQueue,
                  QWidget* parent = nullptr);

    ReprintChoice Choice() const;

private:
    QComboBox* queue_ = nullptr;
    QSpinBox* copies_ = nullptr;
};

// Asks for the queue and copies of a reprint; nothing when the person cancels. Tests put
// their own answer in.
using ReprintChooser =
    std::function<std::optional<ReprintChoice>(QWidget* parent, const QString& originalQueue)>;
// The dialog above, offering the print server's queues.
ReprintChooser DialogReprintChooser();

}  // namespace brisal
