// "Print Again..." in the delivery history window, offscreen, against the private CUPS
// scheduler: a run of the real runner prints two reports; the window says that both can be
// printed again and until when, and its action prints the second again on the queue chosen
// (the original one offered first), marked on every page and journaled as a reprint.

#include "DeliveryHistoryWindow.h"
#include "ReprintDialog.h"

#include "../journal/JournalTestSupport.h"
#include "CupsFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "reprint/Reprint.h"

using tessaro::testing::JournalSite;
using tessaro::testing::PrivateCupsServer;

namespace brisal {

// Checks reprinting at two levels: the small dialog that asks for queue and copies, and the whole
// path from a printed run to a reprint. In the second test a real run fills both the print server
// and the journal, the history window reads that journal, and a click on its button sends one more
// job. The result is then read back from three sides: the window's table and message, the server's
// job, and the journal's tables. The order matters, since the window is opened on a journal that
// must already hold the finished run.
class tst_PrintAgain : public QObject {
    Q_OBJECT

    static QStringList Column(const QTableWidget* table, int column) {
        // Reads one column from top to bottom. Each cell must have an item, because the pointer is
        // used unchecked; a row without one would crash the test.
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row) cells << table->item(row, column)->text();
        return cells;
    }

    static std::string Text(const std::string& pdf) {
        return tessaro::testing::RunTool(
                   "pdftotext -enc UTF-8 " + tessaro::testing::Quote(pdf) + " -",
                   tessaro::testing::ToolErrors::Discarded)
            .output;
    }

    // Skips the six characters of "Pages:" and lets atoi pass over the blanks that follow, so
    // "Pages:   2" gives 2. Without that line the result is -1, which no expected page count
    // equals.
    static int Pages(const std::string& pdf) {
        const std::string info =
            tessaro::testing::RunTool("pdfinfo " + tessaro::testing::Quote(pdf)).output;
        const size_t at = info.find("Pages:");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
    }

private slots:
    void theDialogOffersTheOriginalQueueFirst() {
        // The original queue stands second in the list, so a dialog that just showed the first
        // entry would fail here.
        ReprintDialog dialog(
            {QStringLiteral("front"), QStringLiteral("lab"), QStringLiteral("ward")},
            QStringLiteral("lab"));
        QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("queue"))->currentText(),
                 QStringLiteral("lab"));
        QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("copies"))->value(), 1);
        // A queue that is gone since is still offered, and chosen.
        ReprintDialog gone({QStringLiteral("front")}, QStringLiteral("old"));
        auto* queue = gone.findChild<QComboBox*>(QStringLiteral("queue"));
        QCOMPARE(queue->currentText(), QStringLiteral("old"));
        // One known queue plus the missing one that was added.
        QCOMPARE(queue->count(), 2);
        gone.findChild<QSpinBox*>(QStringLiteral("copies"))->setValue(3);
        QCOMPARE(gone.Choice().copies, 3);
    }

    void printsTheSecondReportAgain() {
        PrivateCupsServer cups;
        QVERIFY2(cups.started(), cups.error().c_str());
        JournalSite site;
        // Two documents, hence two jobs. Only the second has a PageBreak, so its two pages tell it
        // apart from the first when the reprint is examined.
        site.commands =
            "openPrinter\r\nText^Report one^1^1\r\nclosePrinter\r\n"
            "openPrinter\r\nText^Report two^1^1\r\nPageBreak\r\nText^Second page^1^1\r\n"
            "closePrinter\r\n";
        std::string output;
        QCOMPARE(tessaro::testing::RunProgram(
                     {VASTREL_TESSARO, site.runDescription("printerName=" + cups.queue() + "\r\n")},
                     site.folder / "run.log", output),
                 0);
        // Both jobs must be finished before the second one's id is taken and the window is opened.
        QCOMPARE(cups.waitForCompletedJobs(2).size(), size_t{2});
        const int original = cups.allJobs().at(1);

        DeliveryHistoryWindow window(QString::fromStdString(site.journalPath()),
                                     QString::fromStdString(site.folder / ""),
                                     [](const QUrl&) { return true; });
        QString offered;
        // Stands in for the modal dialog, which would block the test. It records the queue the
        // window proposes and answers with that queue and one copy.
        window.SetReprintChooser([&](QWidget*, const QString& originalQueue) {
            offered = originalQueue;
            return std::optional<ReprintChoice>(ReprintChoice{originalQueue, 1});
        });
        window.show();
        auto* items = window.findChild<QTableWidget*>(QStringLiteral("items"));
        auto* again = window.findChild<QPushButton*>(QStringLiteral("printAgain"));
        auto* message = window.findChild<QLabel*>(QStringLiteral("message"));
        QVERIFY(items && again && message);
        // Column 1 holds the kind of each entry and column 3 its details.
        QCOMPARE(Column(items, 1), (QStringList{"print", "print"}));
        for (const QString& details : Column(items, 3))
            QVERIFY2(details.contains(QStringLiteral("can be printed again until ")),
                     qPrintable(details));

        // Rows count from 0, so this is the second report.
        items->selectRow(1);
        QVERIFY(again->isEnabled());
        QTest::mouseClick(again, Qt::LeftButton);
        QCOMPARE(offered, QString::fromStdString(cups.queue()));
        QVERIFY2(message->text().contains(QStringLiteral("was sent again")),
                 qPrintable(message->text()));
        const std::vector<int> jobs = cups.waitForCompletedJobs(3);
        QCOMPARE(jobs.size(), size_t{3});
        // The title carries the id of the original job: with an original of 2 it reads "Vastrel
        // reprint of job 2".
        QCOMPARE(cups.jobAttribute(jobs.back(), "job-name"),
                 "Vastrel reprint of job " + std::to_string(original));
        const std::string pdf = site.folder / "again.pdf";
        tessaro::testing::WriteFile(pdf, cups.jobBytes(jobs.back()));
        QCOMPARE(Pages(pdf), 2);
        const std::string text = Text(pdf);
        QVERIFY2(text.find("Second page") != std::string::npos, text.c_str());
        // The mark shows local time, so the journal's time is converted in the query before the
        // two are compared.
        const std::string first =
            tessaro::testing::Rows(site.journalPath(),
                                   "SELECT datetime(at, 'localtime') FROM items WHERE job_id = " +
                                       std::to_string(original))
                .at(0)
                .at(0);
        const std::string mark = "Reprint of " + first;
        const size_t at = text.find(mark);
        QVERIFY2(at != std::string::npos, text.c_str());
        // Searching from one character past the first hit finds a second mark, as two pages need
        // two.
        QVERIFY2(text.find(mark, at + 1) != std::string::npos, text.c_str());

        // Followed to its end, and shown as a reprint of the run's document.
        QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral(": completed")), 35000);
        QCOMPARE(Column(items, 1), (QStringList{"print", "print", "reprint"}));
        // Comparing the whole result also proves that there is exactly one reprint row. The job id
        // ties it to the third job on the server, not to the original.
        QCOMPARE(
            tessaro::testing::Rows(site.journalPath(),
                                   "SELECT account, printer, copies, job_id, job_state "
                                   "FROM reprints"),
            (std::vector<std::vector<std::string>>{{tessaro::CurrentAccount(), cups.queue(), "1",
                                                    std::to_string(jobs.back()), "completed"}}));
        // Not a run: still one run with its two items.
        QCOMPARE(tessaro::testing::Rows(site.journalPath(), "SELECT count(*) FROM runs")[0][0],
                 std::string("1"));
        QCOMPARE(tessaro::testing::Rows(site.journalPath(), "SELECT count(*) FROM items")[0][0],
                 std::string("2"));
    }
};

}  // namespace brisal

QTEST_MAIN(brisal::tst_PrintAgain)
#include "tst_PrintAgain.moc"
