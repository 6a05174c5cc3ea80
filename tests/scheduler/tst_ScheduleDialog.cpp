// The Schedule dialog: rows under "AM" and "PM" map to the hours 0 to 23, every row
// loads and saves its two values, and a save resets the launcher's hour.
#include "DialogTestSupport.h"
#include "ScheduleDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>

#include <memory>

using namespace brisal;
using namespace brisal::testing;

// Drives the dialog through the object names of its controls and then reads the settings store to
// see what was saved. Open builds a store and a dialog on it; Store prepares values before that,
// and Stored looks at them afterwards. The dialog's two ways out are replaced: messages go to the
// recorder, and the reset callback merely counts in resets_. init renews the folder, the recorder
// and the counter, so values saved by one test or data row do not reach the next.
class tst_ScheduleDialog : public QObject {
    Q_OBJECT

private:
    // Replaces store_ with a store on the given path, or on Brisal.conf in the test's folder when
    // none is given. The dialog is built on that very object, so it should be gone before Open is
    // called again.
    std::unique_ptr<ScheduleDialog> Open(const QString& storePath = {}) {
        store_ = std::make_unique<SettingsStore>(storePath.isEmpty() ? dir_->filePath("Brisal.conf")
                                                                     : storePath);
        auto dialog = std::make_unique<ScheduleDialog>(
            *store_, GetKeyBase(), [this] { ++resets_; }, recorder_.Services().messageBox);
        dialog->show();
        return dialog;
    }
    // Gives null when there is no such control; captions checks this for the 24 hours, and the
    // other tests use the pointer directly.
    static QCheckBox* Active(QWidget* dialog, int hour) {
        return dialog->findChild<QCheckBox*>(QStringLiteral("checkActive(%1)").arg(hour));
    }
    static QComboBox* Status(QWidget* dialog, int hour) {
        return dialog->findChild<QComboBox*>(QStringLiteral("cmbPartials(%1)").arg(hour));
    }
    // Reads through the store made by Open, so it must not be called before it.
    QString Stored(const QString& name) const { return store_->FetchValue(GetKeyBase(), name); }
    // Writes through a short-lived store of its own, which is why it can be used before Open. It
    // goes to the default file, not to a path handed to Open.
    void Store(const QString& name, const QString& text) {
        SettingsStore(dir_->filePath("Brisal.conf")).StoreValue(GetKeyBase(), name, text);
    }
    static void ClickOk(QWidget* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
    }

    // The text of the label in the same grid row as `widget`, in the column `offset`
    // places to its left.
    static QString RowLabel(QWidget* dialog, QWidget* widget, int offset) {
        auto* grid = dialog->findChild<QGridLayout*>();
        // getItemPosition fills in all four values; the spans are required by the call but not
        // used.
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
        // A cell that holds something other than a label gives an empty text, which then fails the
        // comparison. An empty cell is not allowed for.
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, column - offset)->widget());
        return label == nullptr ? QString() : label->text();
    }
    static QString ColumnHeading(QWidget* dialog, QWidget* widget) {
        auto* grid = dialog->findChild<QGridLayout*>();
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
        // The heading is in row 0, one column left of the check box, which puts it above the hour
        // labels.
        return qobject_cast<QLabel*>(grid->itemAtPosition(0, column - 1)->widget())->text();
    }

    // Declared before store_, so it is destroyed after it and the folder outlives the store that
    // uses it.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SettingsStore> store_;
    RecordingDialogServices recorder_;
    int resets_ = 0;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        recorder_ = RecordingDialogServices();
        resets_ = 0;
    }

    void captions() {
        const auto dialog = Open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Schedule Information"));
        QCOMPARE(dialog->findChild<QPushButton*>("cmdSave")->text(), QStringLiteral("&OK"));
        QCOMPARE(dialog->findChild<QPushButton*>("cmdClose")->text(), QStringLiteral("&Cancel"));
        for (int hour = 0; hour < 24; ++hour) {
            QVERIFY(Active(dialog.get(), hour) != nullptr);
            QCOMPARE(Active(dialog.get(), hour)->text(), QString());
            QComboBox* status = Status(dialog.get(), hour);
            QCOMPARE(status->count(), 3);
            QCOMPARE(status->itemText(0), QStringLiteral("Partials"));
            QCOMPARE(status->itemText(1), QStringLiteral("Finals"));
            QCOMPARE(status->itemText(2), QStringLiteral("Both"));
        }
    }

    // Keyboard and screen readers: focus starts on the first hour (one Space does not save and
    // close), and every row's controls are named by their hour.
    void keyboardAndScreenReaders() {
        const auto dialog = Open();
        QCOMPARE(dialog->focusWidget(), dialog->findChild<QWidget*>("checkActive(0)"));
        // Space toggles the check box that has the focus. Were the focus on OK, the same key would
        // save and close the dialog.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);
        QVERIFY(dialog->isVisible());
        QSet<QString> names;
        for (int hour = 0; hour < 24; ++hour)
            for (const QString& name : {QStringLiteral("checkActive(%1)").arg(hour),
                                        QStringLiteral("cmbPartials(%1)").arg(hour)}) {
                const QString spoken = dialog->findChild<QWidget*>(name)->accessibleName();
                QVERIFY2(!spoken.isEmpty(), qPrintable(name));
                names.insert(spoken);
            }
        // 24 hours with two controls each. The set drops duplicates, so two controls sharing a
        // name would make it smaller than 48.
        QCOMPARE(names.size(), 48);
        QCOMPARE(dialog->findChild<QWidget*>("checkActive(13)")->accessibleName(),
                 QStringLiteral("Active at 1 PM"));
    }

    void rowsMapToHours_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("label");
        for (int hour = 0; hour < 24; ++hour) {
            const QString heading = hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            // A twelve-hour clock has no 0: hours 0 and 12 both read 12, while 13 reads 1 and 23
            // reads 11.
            const QString label = QString::number(hour % 12 == 0 ? 12 : hour % 12);
            QTest::newRow(qPrintable(QStringLiteral("hour %1").arg(hour)))
                << hour << heading << label;
        }
    }
    void rowsMapToHours() {
        QFETCH(int, hour);
        QFETCH(QString, heading);
        QFETCH(QString, label);
        const auto dialog = Open();
        QCheckBox* active = Active(dialog.get(), hour);
        QCOMPARE(RowLabel(dialog.get(), active, 1), label);
        QCOMPARE(ColumnHeading(dialog.get(), active), heading);
        // Rows go top to bottom in clock order, the AM column left of the PM column.
        if (hour % 12 != 0) QVERIFY(active->y() > Active(dialog.get(), hour - 1)->y());
        if (hour >= 12) QVERIFY(active->x() > Active(dialog.get(), hour - 12)->x());

        ClickCheckBox(active);
        ClickOk(dialog.get());
        // Looks at all 24 values, not just the clicked one, so a row saved under another hour's
        // name is caught as well.
        for (int h = 0; h < 24; ++h)
            QCOMPARE(Stored(ActiveValueName(h)),
                     h == hour ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void emptyStoreOpensUncheckedWithFinalsAndSavesAll48() {
        const auto dialog = Open();
        QVERIFY(!dialog->findChild<QLabel*>("lblStoreWarning")->isVisibleTo(dialog.get()));
        // Filling the controls with defaults at opening must not count as an edit.
        QVERIFY(!dialog->IsEdited());
        for (int hour = 0; hour < 24; ++hour) {
            QVERIFY(!Active(dialog.get(), hour)->isChecked());
            QCOMPARE(Status(dialog.get(), hour)->currentText(), QStringLiteral("Finals"));
        }
        // OK writes a full set even though nothing was changed: 24 active flags and 24 status
        // codes.
        ClickOk(dialog.get());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        for (int hour = 0; hour < 24; ++hour) {
            QCOMPARE(Stored(ActiveValueName(hour)), QStringLiteral("0"));
            QCOMPARE(Stored(StatusValueName(hour)), QStringLiteral("F"));
        }
        QCOMPARE(resets_, 1);
    }

    // Hours 7 and 19 share a label in the two columns, so mixing up AM and PM would show. The rows
    // also cover values that the dialog does not recognise.
    void storedRowsLoadAndSaveBack() {
        Store(ActiveValueName(7), "1");
        Store(StatusValueName(7), "P");
        Store(ActiveValueName(19), "1");
        Store(StatusValueName(19), "B");
        Store(ActiveValueName(20), "yes");  // only "1" means active
        Store(StatusValueName(9), "X");     // a code the list does not know
        const auto dialog = Open();
        QVERIFY(Active(dialog.get(), 7)->isChecked());
        QVERIFY(Active(dialog.get(), 19)->isChecked());
        QVERIFY(!Active(dialog.get(), 20)->isChecked());
        QCOMPARE(Status(dialog.get(), 7)->currentText(), QStringLiteral("Partials"));
        QCOMPARE(Status(dialog.get(), 19)->currentText(), QStringLiteral("Both"));
        // An unknown code selects nothing instead of falling back to "Finals", the choice for a
        // missing value.
        QCOMPARE(Status(dialog.get(), 9)->currentIndex(), -1);

        Status(dialog.get(), 19)->setCurrentText("Finals");
        ClickOk(dialog.get());
        QCOMPARE(Stored(ActiveValueName(7)), QStringLiteral("1"));
        QCOMPARE(Stored(StatusValueName(7)), QStringLiteral("P"));
        QCOMPARE(Stored(StatusValueName(19)), QStringLiteral("F"));
        // Saving normalises what was read: "yes" loaded as unchecked and becomes "0", and the
        // unknown "X" below becomes empty.
        QCOMPARE(Stored(ActiveValueName(20)), QStringLiteral("0"));
        QCOMPARE(Stored(StatusValueName(9)), QString());
    }

    void cancelWritesNothingAndKeepsTheHour() {
        const auto dialog = Open();
        ClickCheckBox(Active(dialog.get(), 3));
        QTest::mouseClick(dialog->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // Not even an empty file may appear: neither opening the dialog nor cancelling it writes
        // to the store.
        QVERIFY(!QFile::exists(dir_->filePath("Brisal.conf")));
        QCOMPARE(resets_, 0);
    }

    void saveThatCannotBeWrittenIsShownAndTheDialogStaysOpen() {
        // The settings file lies under "blocker" in the test's folder, at a path that cannot be
        // written.
        const auto dialog = Open(UnwritableStorePath(*dir_));
        // Told at opening already.
        auto* warning = dialog->findChild<QLabel*>("lblStoreWarning");
        QVERIFY(warning != nullptr && warning->isVisibleTo(dialog.get()));
        QVERIFY(warning->text().contains(dir_->filePath("blocker/Brisal.conf")));
        ClickCheckBox(Active(dialog.get(), 5));
        QVERIFY(dialog->IsEdited());
        ClickOk(dialog.get());
        // One failed save gives one message. The dialog must then keep the operator's input, and
        // the hour must not be reset, since no new schedule was stored.
        QCOMPARE(recorder_.messages.size(), std::size_t(1));
        QCOMPARE(recorder_.messages[0].title, QStringLiteral("Error"));
        QVERIFY(dialog->isVisible());
        QVERIFY(Active(dialog.get(), 5)->isChecked());
        QCOMPARE(resets_, 0);
    }
};

QTEST_MAIN(tst_ScheduleDialog)
#include "tst_ScheduleDialog.moc"
