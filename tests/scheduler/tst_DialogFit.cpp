// The settings dialogs on small screens: run once per screen (1366x768 at 100%, 1920x1080
// at 200%), they open inside the screen's free area, can be made larger, and give the
// extra room to their lists.
#include "AboutDialog.h"
#include "DialogTestSupport.h"
#include "FolderTree.h"
#include "ProgramIcon.h"
#include "ScheduleDialog.h"
#include "SystemDefinitionDialog.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace brisal;
using namespace brisal::testing;

// Shows the dialogs on the primary screen and measures them there, so the outcome depends on the
// screen the program is started with. Before a test runs, init gives it a fresh temporary folder
// and a settings store inside it; the two settings dialogs are built on that store, while the
// About box needs neither. CheckInside does the shared measuring and is called once the window is
// exposed, because the frame has no dependable geometry before that. The System Definition test
// then resizes its dialog, and the About test compares pixels.
class tst_DialogFit : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SettingsStore> store_;
    RecordingDialogServices recorder_;

    QRect FreeArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
    // carries on, so the lines after a call must not rely on the check having passed.
    void CheckInside(QWidget* dialog) {
        QVERIFY2(FreeArea().contains(dialog->frameGeometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on a free area of %6x%7")
                                .arg(dialog->objectName())
                                .arg(dialog->frameGeometry().x())
                                .arg(dialog->frameGeometry().y())
                                .arg(dialog->frameGeometry().width())
                                .arg(dialog->frameGeometry().height())
                                .arg(FreeArea().width())
                                .arg(FreeArea().height())));
        // Fitting at opening is not enough: with a minimum larger than the free area, the dialog
        // could not be brought back to the screen's size.
        QVERIFY(dialog->minimumSizeHint().width() <= FreeArea().width());
        QVERIFY(dialog->minimumSizeHint().height() <= FreeArea().height());
    }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QDir(dir_->path()).mkpath("program");
        store_ = std::make_unique<SettingsStore>(dir_->filePath("Brisal.conf"));
    }

    void systemDefinitionFitsAndItsTreesGrow() {
        qInfo("screen %dx%d, device pixel ratio %g", FreeArea().width(), FreeArea().height(),
              QGuiApplication::primaryScreen()->devicePixelRatio());
        SystemDefinitionDialog dialog(
            *store_, GetKeyBase(), dir_->filePath("program"),
            [] {
                return std::vector<PrinterEntry>{{"Lab", "", "", true}};
            },
            recorder_.Services());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        CheckInside(&dialog);

        auto* tree = dialog.findChild<FolderTree*>("pdfDir");
        const int before = tree->height();
        dialog.resize(dialog.width() + 100, dialog.height() + 150);
        // The new size reaches the tree through the layout and the event loop, so the check is
        // retried instead of made once.
        QTRY_VERIFY(tree->height() > before);
        // Made smaller than its content, the dialog scrolls instead of cutting controls off.
        dialog.resize(dialog.minimumSizeHint());
        QVERIFY(dialog.findChild<QScrollArea*>() != nullptr);
    }

    void scheduleFits() {
        ScheduleDialog dialog(
            *store_, GetKeyBase(), [] {}, recorder_.Services().messageBox);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        CheckInside(&dialog);
    }

    // The About box's icon is drawn at the screen's density, not scaled from a smaller one.
    void aboutIconIsDrawnForTheScreen() {
        AboutDialog about(ProgramIcon(), {QStringLiteral("Tessaro")});
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const qreal ratio = about.devicePixelRatioF();
        const QPixmap shown = about.findChild<QLabel*>("picIcon")->pixmap();
        QCOMPARE(shown.devicePixelRatio(), ratio);
        // The icon is 48 logical pixels wide: 48 at a ratio of 1, 96 at a ratio of 2.
        const int pixels = qRound(48 * ratio);
        QCOMPARE(shown.size(), QSize(pixels, pixels));
        QImage drawn(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        DrawProgramIcon(painter, QRectF(0, 0, pixels, pixels));
        painter.end();
        // Set only after painting. A painter on an image with a ratio of 2 would scale its
        // coordinates by 2, and the rectangle above is already in device pixels.
        drawn.setDevicePixelRatio(ratio);
        QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), drawn);
    }
};

QTEST_MAIN(tst_DialogFit)
#include "tst_DialogFit.moc"
