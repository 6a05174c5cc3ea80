#pragma once
// The "&OK" (cmdSave, the default button) and "&Cancel" (cmdClose) row that both settings
// dialogs end with, centred below their controls.

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace brisal {

struct DialogButtons {
    QPushButton* save = nullptr;
    QPushButton* close = nullptr;
    QHBoxLayout* row = nullptr;
};

// Makes the two buttons as children of dialog; Cancel rejects the dialog.
DialogButtons CreateOkCancelButtons(QDialog* dialog);

}  // namespace brisal
