#pragma once
// The "Schedule Information" dialog: for each hour of the day whether a scheduled run
// takes place and which results it asks for. Twelve AM rows on the left, twelve PM
// rows on the right; the row's hour (0 to 23) names its stored values.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;

namespace brisal {

class SettingsStore;

class ScheduleDialog : public QDialog {
    Q_OBJECT
public:
    // `resetTimer` is called after a save so that the launcher looks at the current hour
    // again; `reportError` shows a failed save to the operator.
    ScheduleDialog(const SettingsStore& store, QString keyBase, std::function<void()> resetTimer,
                   std::function<void(QWidget*, const QString&, const QString&)> reportError,
                   QWidget* parent = nullptr);

    // Whether any row differs from what was loaded.
    bool IsEdited() const;

private:
    void CreateControls();
    void AddColumn(QGridLayout* grid, int column, const QString& heading, int firstHour);
    void Load();
    void Save();
    QStringList CurrentValues() const;

    const SettingsStore& store_;
    QString keyBase_;
    std::function<void()> resetTimer_;
    std::function<void(QWidget*, const QString&, const QString&)> reportError_;
    QStringList loaded_;
    std::array<QCheckBox*, 24> checkActive_{};
    std::array<QComboBox*, 24> cmbPartials_{};
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
};

}  // namespace brisal
