#pragma once
// The "System Definition" dialog: printer, working folders, key file, account,
// report format and options. It loads from the settings store each time it is built
// and writes every value back on "&OK".

#include "DialogServices.h"
#include "PrinterListing.h"

#include <QDialog>
#include <QString>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace brisal {

class FolderTree;
class RegistryInterface;
class UpDownControl;

class frmSysDef : public QDialog {
    Q_OBJECT
public:
    frmSysDef(const RegistryInterface& store, QString keyBase, QString programFolder,
              PrinterListing printers, DialogServices services, QWidget* parent = nullptr);

    // The format codes in list order, with the entry each one is shown as.
    static const std::array<std::pair<const char*, const char*>, 7>& ReportFormats();

private:
    struct FolderChoice {
        QComboBox* drive = nullptr;
        FolderTree* folder = nullptr;
    };

    void CreateControls();
    QGroupBox* CreateFolderFrame(const QString& caption, const char* driveName,
                                 const char* folderName, FolderChoice& choice);
    QGroupBox* CreateOptionsFrame();

    void Load();
    void LoadPrinters();
    void LoadFolder(FolderChoice& choice, const char* valueName);
    void ShowFolder(FolderChoice& choice, const QString& path);
    void DriveChosen(FolderChoice& choice);

    void BrowseKeyFile();
    void Save();

    const RegistryInterface& store_;
    QString keyBase_;
    QString programFolder_;
    PrinterListing printers_;
    DialogServices services_;

    FolderChoice spool_;
    FolderChoice data_;
    FolderChoice pdf_;
    QLineEdit* txtKeyFile_ = nullptr;
    QPushButton* cmdBrowseKeyFile_ = nullptr;
    QLineEdit* txtAccountNumber_ = nullptr;
    QComboBox* cmbPrinterName_ = nullptr;
    QComboBox* cmbReportFormat_ = nullptr;
    QLineEdit* txtFileExtension_ = nullptr;
    QCheckBox* chkDebug_ = nullptr;
    QLineEdit* txtNumCopies_ = nullptr;
    UpDownControl* NumCopiesControl_ = nullptr;
    QComboBox* cmbReportSort_ = nullptr;
    std::array<QCheckBox*, 7> chkDisableDays_{};
    QCheckBox* HL7Terminator_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
};

// Places a fixed-size dialog in the middle of its screen.
void CentreOnScreen(QWidget* window);
// Window flags of the settings dialogs: a title and a close button, no minimise or
// maximise button, fixed size.
Qt::WindowFlags FixedDialogFlags();

}  // namespace brisal
