#pragma once
// The "System Definition" dialog: printer, working folders, key file, account,
// report format and options. It loads from the settings store each time it is built
// and writes every value back on "&OK".

#include "DialogServices.h"
#include "PrinterListing.h"

#include <QDialog>
#include <QString>

#include <array>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace brisal {

class FolderTree;
class SettingsStore;

class SystemDefinitionDialog : public QDialog {
    Q_OBJECT
public:
    SystemDefinitionDialog(const SettingsStore& store, QString keyBase, QString runFolder,
                           PrinterListing printers, DialogServices services,
                           QWidget* parent = nullptr);

    // The format codes in list order, with the entry each one is shown as.
    static const std::array<std::pair<const char*, const char*>, 7>& ReportFormats();

    // Whether the controls hold anything other than what was loaded.
    bool IsEdited() const;

    // Why an account number cannot go into the report request, or an empty text.
    static QString AccountNumberProblem(const QString& account);
    // Why the key file cannot serve the runs (not given, missing, not a file, unreadable),
    // or an empty text.
    static QString KeyFileProblem(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct FolderChoice {
        const char* caption = nullptr;
        QLineEdit* path = nullptr;
        QLabel* warning = nullptr;
        QComboBox* drive = nullptr;
        FolderTree* folder = nullptr;
    };
    using Values = std::vector<std::pair<const char*, QString>>;

    void CreateControls();
    QGroupBox* CreateFolderFrame(const QString& caption, const char* driveName,
                                 const char* folderName, const char* pathName,
                                 FolderChoice& choice);
    QGroupBox* CreateOptionsFrame();

    void Load();
    void LoadPrinters();
    void LoadFolder(FolderChoice& choice, const char* valueName, bool emptyStaysEmpty);
    void ShowFolder(FolderChoice& choice, const QString& path);
    void DriveChosen(FolderChoice& choice);
    void FolderChosen(FolderChoice& choice, const QString& path);
    void PathTyped(FolderChoice& choice);
    void ShowFolderWarning(FolderChoice& choice);

    void BrowseKeyFile();
    Values CurrentValues() const;
    bool ConfirmFolders();
    void Save();

    const SettingsStore& store_;
    QString keyBase_;
    QString runFolder_;
    PrinterListing printers_;
    DialogServices services_;
    // Set while the dialog itself moves a folder tree, so the move is not taken for the
    // operator's choice.
    bool movingTrees_ = false;
    Values loaded_;

    FolderChoice spool_;
    FolderChoice data_;
    FolderChoice pdf_;
    QLabel* lblStoreWarning_ = nullptr;
    QLabel* lblPrinterWarning_ = nullptr;
    int printerCount_ = 0;
    QLineEdit* txtKeyFile_ = nullptr;
    QPushButton* cmdBrowseKeyFile_ = nullptr;
    QLineEdit* txtAccountNumber_ = nullptr;
    QComboBox* cmbPrinterName_ = nullptr;
    QComboBox* cmbReportFormat_ = nullptr;
    QLineEdit* txtFileExtension_ = nullptr;
    QCheckBox* chkDebug_ = nullptr;
    QSpinBox* NumCopiesControl_ = nullptr;
    QComboBox* cmbReportSort_ = nullptr;
    std::array<QCheckBox*, 7> chkDisableDays_{};
    QCheckBox* HL7Terminator_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
};

}  // namespace brisal
