#pragma once
// The delivery history: the runs the runner wrote into its delivery journal and the items
// of the selected run, read through a read-only connection. The window writes the journal
// only when the person asks for a printed document to be printed again ("Print Again...");
// a journal that is missing or cannot be read is said in the window.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "ReprintDialog.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tessaro {
struct ReprintDone;
}

namespace brisal {

// Opens a folder in the desktop's file manager; tests record the call instead.
using FolderOpener = std::function<bool(const QUrl&)>;
FolderOpener DesktopFolderOpener();

// Where the runner keeps its journal when the run description names none: in the spool
// folder, which a relative setting places below the folder the runner runs in.
QString DefaultJournalPath(const QString& spoolFolder, const QString& runnerFolder);

class DeliveryHistoryWindow : public QDialog {
    Q_OBJECT
public:
    // Relative file paths in the journal are taken from baseFolder, the runner's working folder.
    DeliveryHistoryWindow(QString journalPath, QString baseFolder, FolderOpener openFolder,
                          QWidget* parent = nullptr);
    ~DeliveryHistoryWindow() override;

    const QString& JournalPath() const { return journalPath_; }
    // The folder of Brisal's record of refused runs (the run folder); the base folder when
    // not given.
    void SetRefusedRunsFolder(const QString& folder) {
        refusedRunsFolder_ = folder;
        ShowRuns();
    }

    // How "Print Again..." asks for the queue and copies (the dialog by default).
    void SetReprintChooser(ReprintChooser chooser) { reprintChooser_ = std::move(chooser); }

public slots:
    // Reads the journal again, keeping the date filter.
    void Reload();

private:
    void ShowRuns();
    void ShowItems();
    void OpenFolder();
    void UpdateButtons();
    // The selected item's file as an absolute path (empty when the item names no file).
    QString SelectedFile() const;
    void SetMessage(const QString& text);
    // Where Brisal keeps its records of refused and failed runs.
    QString RecordsFolder() const {
        return refusedRunsFolder_.isEmpty() ? baseFolder_ : refusedRunsFolder_;
    }
    // Prints the selected document again and follows its job for a while.
    void PrintAgain();
    void FollowReprint();
    // Whether the journal has the tables of kept documents and reprints.
    bool JournalKeepsDocuments() const;

    QString journalPath_;
    QString baseFolder_;
    QString refusedRunsFolder_;
    QString connection_;
    // Why the journal cannot be read, said above the runs; empty when it can.
    QString journalProblem_;
    FolderOpener openFolder_;
    QCheckBox* filter_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QTableWidget* runs_ = nullptr;
    QTableWidget* items_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* printAgainButton_ = nullptr;
    ReprintChooser reprintChooser_;
    QTimer* followTimer_ = nullptr;
    std::shared_ptr<tessaro::ReprintDone> followed_;  // the reprint being followed
    int followTicks_ = 0;
};

}  // namespace brisal
