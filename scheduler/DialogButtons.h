#pragma once
// The "&OK" (cmdSave, the default button) and "&Cancel" (cmdClose) buttons that both
// settings dialogs end with, in the order the desktop platform puts them.

class QDialog;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QString;

namespace brisal {

class SettingsStore;

struct DialogButtons {
    QPushButton* save = nullptr;
    QPushButton* close = nullptr;
    QDialogButtonBox* box = nullptr;
};

// Makes the two buttons as children of dialog; Cancel rejects the dialog.
DialogButtons CreateOkCancelButtons(QDialog* dialog);

// A warning line for the top of a settings dialog, shown only when the store file cannot
// be written (objectName "lblStoreWarning"): it names the file and where to read how to
// make it writable.
QLabel* CreateStoreWarning(QDialog* dialog, const SettingsStore& store);

}  // namespace brisal
