/*
 * Builds the pieces settings dialogs share, a button pair and a warning label, owned through the
 * dialog and left for the caller to place.
 */
#include "DialogButtons.h"

#include "SettingsStore.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace brisal {

DialogButtons CreateOkCancelButtons(QDialog* dialog) {
    DialogButtons buttons;
    buttons.box = new QDialogButtonBox(dialog);
    buttons.save = new QPushButton(QStringLiteral("&OK"), dialog);
    buttons.save->setObjectName(QStringLiteral("cmdSave"));
    buttons.close = new QPushButton(QStringLiteral("&Cancel"), dialog);
    buttons.close->setObjectName(QStringLiteral("cmdClose"));
    // The box takes over both buttons as its children and orders them by role, not by the order of
    // these calls.
    buttons.box->addButton(buttons.save, QDialogButtonBox::AcceptRole);
    buttons.box->addButton(buttons.close, QDialogButtonBox::RejectRole);
    buttons.save->setDefault(true);
    // Otherwise Cancel would become the default while it has the focus, and Enter would press it
    // instead of OK.
    buttons.close->setAutoDefault(false);
    // OK validates first, so it is connected by each dialog; Cancel closes at once.
    QObject::connect(buttons.close, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

QLabel* CreateStoreWarning(QDialog* dialog, const SettingsStore& store) {
    auto* label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("lblStoreWarning"));
    label->setWordWrap(true);
    // Keeps a path with markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    label->setText(QStringLiteral("The settings file %1 cannot be written by this account, so "
                                  "changes made here cannot be saved. %2")
                       .arg(store.FilePath(), store.WriteAdvice()));
    // Checked only once, here; a later change in write access does not update the label.
    label->setVisible(!store.CanWrite());
    return label;
}

}  // namespace brisal
