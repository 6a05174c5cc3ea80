#include "DialogButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace brisal {

DialogButtons CreateOkCancelButtons(QDialog* dialog) {
    DialogButtons buttons;
    buttons.save = new QPushButton(QStringLiteral("&OK"), dialog);
    buttons.save->setObjectName(QStringLiteral("cmdSave"));
    buttons.save->setDefault(true);
    buttons.close = new QPushButton(QStringLiteral("&Cancel"), dialog);
    buttons.close->setObjectName(QStringLiteral("cmdClose"));
    buttons.close->setAutoDefault(false);
    buttons.row = new QHBoxLayout;
    buttons.row->addStretch();
    buttons.row->addWidget(buttons.save);
    buttons.row->addWidget(buttons.close);
    buttons.row->addStretch();
    QObject::connect(buttons.close, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace brisal
