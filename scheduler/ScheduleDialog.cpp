/*
 * Lets the operator choose, for each of the 24 hours, whether it is active and which status it
 * has. The controls sit in two arrays indexed by hour, which AddColumn fills and Load,
 * CurrentValues and Save walk from 0 to 23. Values come from the settings store when the dialog is
 * built and go back in one call on Save; the timer is reset and the dialog closed only when that
 * call succeeds.
 */
#include "ScheduleDialog.h"

#include "DialogButtons.h"
#include "DialogGeometry.h"
#include "SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brisal {
namespace {

// The entries of a status list with the code each one stores; an entry keeps its code as
// item data.
constexpr std::array<std::pair<const char*, const char*>, 3> kStatuses{{
    {"Partials", "P"},
    {"Finals", "F"},
    {"Both", "B"},
}};

}  // namespace

ScheduleDialog::ScheduleDialog(
    const SettingsStore& store, QString keyBase, std::function<void()> resetTimer,
    std::function<void(QWidget*, const QString&, const QString&)> reportError, QWidget* parent)
    : QDialog(parent, SettingsDialogFlags()),
      store_(store),
      keyBase_(std::move(keyBase)),
      resetTimer_(std::move(resetTimer)),
      reportError_(std::move(reportError)) {
    setObjectName(QStringLiteral("frmSchedule"));
    setWindowTitle(QStringLiteral("Schedule Information"));
    // The order is fixed: Load writes into controls that must exist by then, and the snapshot for
    // IsEdited is taken from the filled controls, so a default that Load puts in does not count as
    // an edit.
    CreateControls();
    Load();
    loaded_ = CurrentValues();
    CentreOnScreen(this);
}

void ScheduleDialog::AddColumn(QGridLayout* grid, int column, const QString& heading,
                               int firstHour) {
    // The AM half takes grid columns 0 to 2 and the PM half 4 to 6, with column 3 left as the gap.
    const int left = column * 4;  // label, check box, list, spacer
    grid->addWidget(new QLabel(heading, this), 0, left, Qt::AlignCenter);
    grid->addWidget(new QLabel(QStringLiteral("Active"), this), 0, left + 1, Qt::AlignCenter);
    grid->addWidget(new QLabel(QStringLiteral("Status"), this), 0, left + 2, Qt::AlignCenter);
    for (int row = 0; row < 12; ++row) {
        // Row 3 of the PM half is hour 15 and is labelled 3. The arrays and object names use the
        // 24-hour number; the label is for display.
        const int hour = firstHour + row;
        // The clock face: the first row of each half is 12, then 1 to 11.
        const int label = row == 0 ? 12 : row;
        grid->addWidget(new QLabel(QString::number(label), this), row + 1, left, Qt::AlignRight);

        // A screen reader names each row by its hour, as the clock face shows it.
        const QString when = QStringLiteral("%1 %2").arg(label).arg(heading);
        auto* active = new QCheckBox(this);
        active->setObjectName(QStringLiteral("checkActive(%1)").arg(hour));
        active->setAccessibleName(QStringLiteral("Active at ") + when);
        grid->addWidget(active, row + 1, left + 1, Qt::AlignCenter);
        checkActive_[hour] = active;

        auto* status = new QComboBox(this);
        status->setObjectName(QStringLiteral("cmbPartials(%1)").arg(hour));
        status->setAccessibleName(QStringLiteral("Status at ") + when);
        for (const auto& [entry, code] : kStatuses)
            status->addItem(QLatin1String(entry), QLatin1String(code));
        grid->addWidget(status, row + 1, left + 2);
        cmbPartials_[hour] = status;
    }
}

void ScheduleDialog::CreateControls() {
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    AddColumn(grid, 0, QStringLiteral("AM"), 0);
    grid->setColumnMinimumWidth(3, 24);
    // Both halves must be added before Load runs, since together they fill indexes 0 to 23.
    AddColumn(grid, 1, QStringLiteral("PM"), 12);
    // Extra room goes below the rows, not between them.
    grid->setRowStretch(13, 1);

    const DialogButtons buttons = CreateOkCancelButtons(this);
    cmdSave_ = buttons.save;
    cmdClose_ = buttons.close;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateStoreWarning(this, store_));
    layout->addWidget(ScrollingFrame(content, this), 1);
    layout->addWidget(buttons.box);

    connect(cmdSave_, &QPushButton::clicked, this, &ScheduleDialog::Save);
    // Focus starts on the first hour, so that a Space ticks it rather than saving the dialog.
    checkActive_[0]->setFocus();
}

void ScheduleDialog::Load() {
    for (int hour = 0; hour < 24; ++hour) {
        checkActive_[hour]->setChecked(store_.FetchValue(keyBase_, ActiveValueName(hour)) ==
                                       QLatin1String("1"));
        QString status = store_.FetchValue(keyBase_, StatusValueName(hour));
        // An hour with no stored status shows "Finals".
        if (status.isEmpty()) status = QStringLiteral("F");
        // A code the list does not know selects nothing.
        cmbPartials_[hour]->setCurrentIndex(cmbPartials_[hour]->findData(
            status, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
}

// Gives 48 entries, two per hour in a fixed order, so that two lists can be compared entry by
// entry. A list with nothing selected gives an empty string.
QStringList ScheduleDialog::CurrentValues() const {
    QStringList values;
    for (int hour = 0; hour < 24; ++hour) {
        values << (checkActive_[hour]->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        values << cmbPartials_[hour]->currentData().toString();
    }
    return values;
}

// Compares values rather than noting changes, so a box ticked and unticked again leaves the dialog
// unedited.
bool ScheduleDialog::IsEdited() const { return CurrentValues() != loaded_; }

void ScheduleDialog::Save() {
    std::vector<std::pair<QString, QVariant>> values;
    for (int hour = 0; hour < 24; ++hour) {
        values.emplace_back(ActiveValueName(hour), checkActive_[hour]->isChecked()
                                                       ? QStringLiteral("1")
                                                       : QStringLiteral("0"));
        values.emplace_back(StatusValueName(hour), cmbPartials_[hour]->currentData().toString());
    }
    // All hours go to the store in a single call. When it fails, the early return skips both the
    // timer reset and accept(), so the choices stay on screen for another try.
    if (!store_.StoreValues(keyBase_, values)) {
        reportError_(this, QStringLiteral("Error"),
                     QStringLiteral("The schedule could not be saved in %1. %2 The dialog "
                                    "stays open so that nothing is lost.")
                         .arg(store_.FilePath(), store_.WriteAdvice()));
        return;
    }
    resetTimer_();
    accept();
}

}  // namespace brisal
