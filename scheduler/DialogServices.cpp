/*
 * Fills each slot of DialogServices with a lambda over Qt's static modal dialogs, so a caller that
 * goes through the struct waits until the operator has answered.
 */
#include "DialogServices.h"

#include <QFileDialog>
#include <QMessageBox>

namespace brisal {

DialogServices DialogServices::Desktop() {
    DialogServices services;
    services.messageBox = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    // No is the default button and only the Yes answer gives true, so dismissing the question
    // counts as no.
    services.confirm = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    // A filter name "Key file" with the pattern "*.key" becomes "Key file (*.key)".
    services.pickFile = [](QWidget* parent, const QString& title, const QString& start,
                           const QString& filterName, const QString& pattern) {
        // Only the filter's name is shown, as "key file".
        return QFileDialog::getOpenFileName(
            parent, title, start, filterName + QStringLiteral(" (") + pattern + QLatin1Char(')'),
            nullptr, QFileDialog::HideNameFilterDetails);
    };
    return services;
}

}  // namespace brisal
