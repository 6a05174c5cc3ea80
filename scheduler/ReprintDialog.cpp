/*
 * Asks for the queue and the number of copies of a reprint. The constructor fills the widgets,
 * Choice() reads them back, and the chooser function lists the queues afresh at each call, runs
 * the dialog modally and passes the choice on only when it was accepted.
 */
#include "ReprintDialog.h"

#include "PrinterListing.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "reprint/Reprint.h"

namespace brisal {

ReprintDialog::ReprintDialog(const QStringList& queues, const QString& originalQueue,
                             QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ReprintDialog"));
    setWindowTitle(QStringLiteral("Print Again"));
    queue_ = new QComboBox(this);
    queue_->setObjectName(QStringLiteral("queue"));
    queue_->addItems(queues);
    // With queues A and B and original queue C, the box offers C, A, B; with original queue B it
    // keeps A, B.
    if (!originalQueue.isEmpty() && !queues.contains(originalQueue))
        queue_->insertItem(0, originalQueue);
    // The box is not editable, so this can only select an entry that exists; the insertion above
    // has to come first.
    if (!originalQueue.isEmpty()) queue_->setCurrentText(originalQueue);
    copies_ = new QSpinBox(this);
    copies_->setObjectName(QStringLiteral("copies"));
    copies_->setRange(1, tessaro::kMaxReprintCopies);
    copies_->setValue(1);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Queue:"), queue_);
    form->addRow(QStringLiteral("&Copies:"), copies_);
    auto* note = new QLabel(
        QStringLiteral("Every page is marked as a reprint with the time of its first print."),
        this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Print"));
    // Without any entry there is nothing to print on, so only Cancel stays usable.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(queue_->count() > 0);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

ReprintChoice ReprintDialog::Choice() const { return {queue_->currentText(), copies_->value()}; }

ReprintChooser DialogReprintChooser() {
    return [](QWidget* parent, const QString& originalQueue) -> std::optional<ReprintChoice> {
        ReprintDialog dialog(PrinterNames(ListCupsPrinters()), originalQueue, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Choice();
    };
}

}  // namespace brisal
