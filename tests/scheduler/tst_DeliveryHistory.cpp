// The delivery history window on a journal written by two real runs of the runner against
// the in-process report server: the runs, the items of the selected run, the date filter,
// "Open Folder", and a journal that is missing or not a database.

#include "DeliveryHistoryWindow.h"
#include "RunFiles.h"
#include "RunStatus.h"

#include "../journal/JournalTestSupport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

using tessaro::testing::JournalSite;

namespace brisal {

class tst_DeliveryHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<JournalSite> site_;
    QString journal_;
    QList<QUrl> opened_;

    std::unique_ptr<DeliveryHistoryWindow> Open(const QString& path) {
        auto window = std::make_unique<DeliveryHistoryWindow>(
            path, QString::fromStdString(site_->folder / ""), [this](const QUrl& url) {
                opened_ << url;
                return true;
            });
        window->show();
        return window;
    }

    static QStringList Column(const QTableWidget* table, int column) {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row) cells << table->item(row, column)->text();
        return cells;
    }

    // The files of the spool folder (the journal and whatever SQLite keeps beside it), byte for
    // byte.
    QMap<QString, QByteArray> SpoolFiles() const {
        QMap<QString, QByteArray> files;
        const QDir spool(QString::fromStdString(site_->folder / "spool"));
        for (const QString& name : spool.entryList(QDir::Files)) {
            QFile file(spool.filePath(name));
            if (file.open(QIODevice::ReadOnly)) files[name] = file.readAll();
        }
        return files;
    }

private slots:
    void initTestCase() {
        site_ = std::make_unique<JournalSite>();
        site_->commands =
            "openPDF^R1\r\nText^Report^1^1\r\nclosePDF\r\n"
            "openFile^H1\r\nwriteData^MSH|LAB\r\ncloseFile\r\ncloseBatch^B7\r\n";
        const std::string ini = site_->runDescription();
        // Two runs: the second confirms the same batch again.
        for (const char* log : {"run1.log", "run2.log"}) {
            std::string output;
            QCOMPARE(
                tessaro::testing::RunProgram({VASTREL_TESSARO, ini}, site_->folder / log, output),
                0);
        }
        journal_ = QString::fromStdString(site_->journalPath());
        QVERIFY(QFile::exists(journal_));
    }

    void runsAndTheItemsOfTheSelectedRun() {
        const QMap<QString, QByteArray> before = SpoolFiles();
        {
            auto window = Open(journal_);
            auto* runs = window->findChild<QTableWidget*>(QStringLiteral("runs"));
            auto* items = window->findChild<QTableWidget*>(QStringLiteral("items"));
            auto* message = window->findChild<QLabel*>(QStringLiteral("message"));
            QVERIFY(runs && items && message);
            QVERIFY2(message->isHidden(), qPrintable(message->text()));

            // Newest first, with outcome and counts.
            QCOMPARE(Column(runs, 0), (QStringList{"2", "1"}));
            QCOMPARE(Column(runs, 3), (QStringList{"completed", "completed"}));
            QCOMPARE(Column(runs, 5), (QStringList{"1", "1"}));  // HL7 files
            QCOMPARE(Column(runs, 6), (QStringList{"1", "1"}));  // PDF files
            QCOMPARE(Column(runs, 7), (QStringList{"3", "3"}));  // items
            QVERIFY(Column(runs, 8)[0].startsWith(QStringLiteral("127.0.0.1:")));
            QVERIFY(!Column(runs, 8)[0].contains(QLatin1Char('?')));

            // The newest run is selected; its batch repeats the first run's.
            QCOMPARE(Column(items, 1), (QStringList{"pdf", "hl7", "batch"}));
            QCOMPARE(Column(items, 2)[2], QStringLiteral("B7"));
            QVERIFY2(Column(items, 4)[2].contains(QStringLiteral("repeat of run 1")),
                     qPrintable(Column(items, 4)[2]));

            runs->selectRow(1);
            QCOMPARE(Column(items, 1), (QStringList{"pdf", "hl7", "batch"}));
            QVERIFY(!Column(items, 4)[2].contains(QStringLiteral("repeat")));
            const QString hl7 = Column(items, 2)[1];
            QVERIFY2(QFile::exists(hl7), qPrintable(hl7));
            QVERIFY(Column(items, 3)[1].contains(QStringLiteral("SHA-256 ")));

            // "Open Folder" opens the folder of the selected file; an item without a file has none.
            auto* open = window->findChild<QPushButton*>(QStringLiteral("openFolder"));
            QVERIFY(open);
            items->selectRow(2);
            QVERIFY(!open->isEnabled());
            items->selectRow(1);
            QVERIFY(open->isEnabled());
            opened_.clear();
            QTest::mouseClick(open, Qt::LeftButton);
            QCOMPARE(opened_, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(hl7).absolutePath())}));

            window->Reload();
            QCOMPARE(runs->rowCount(), 2);
        }
        // The window only reads: the journal is byte for byte as it was. A reader of a WAL
        // journal may leave SQLite's shared-memory index and an empty log beside it, as any
        // reader does; nothing is written into them.
        const QMap<QString, QByteArray> after = SpoolFiles();
        QCOMPARE(after.value(QStringLiteral("journal.sqlite")),
                 before.value(QStringLiteral("journal.sqlite")));
        for (const QString& name : after.keys()) {
            if (before.contains(name)) continue;
            QVERIFY2(name == QLatin1String("journal.sqlite-shm") ||
                         name == QLatin1String("journal.sqlite-wal"),
                     qPrintable(name));
            if (name.endsWith(QLatin1String("-wal"))) QCOMPARE(after.value(name).size(), 0);
        }
        const auto check = tessaro::testing::Rows(site_->journalPath(), "PRAGMA integrity_check");
        QCOMPARE(check, (std::vector<std::vector<std::string>>{{"ok"}}));
    }

    void dateFilter_data() {
        QTest::addColumn<int>("fromDays");
        QTest::addColumn<int>("toDays");
        QTest::addColumn<int>("runs");
        QTest::newRow("today") << 0 << 0 << 2;
        QTest::newRow("last week") << -7 << 0 << 2;
        QTest::newRow("yesterday") << -1 << -1 << 0;
        QTest::newRow("tomorrow") << 1 << 1 << 0;
        QTest::newRow("reversed") << 0 << -1 << 0;
    }

    void dateFilter() {
        QFETCH(int, fromDays);
        QFETCH(int, toDays);
        QFETCH(int, runs);
        auto window = Open(journal_);
        auto* filter = window->findChild<QCheckBox*>(QStringLiteral("dateFilter"));
        auto* from = window->findChild<QDateEdit*>(QStringLiteral("fromDate"));
        auto* to = window->findChild<QDateEdit*>(QStringLiteral("toDate"));
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("runs"));
        auto* items = window->findChild<QTableWidget*>(QStringLiteral("items"));
        auto* message = window->findChild<QLabel*>(QStringLiteral("message"));
        QVERIFY(filter && from && to && table && message);
        const QDate today = QDate::currentDate();
        from->setDate(today.addDays(fromDays));
        to->setDate(today.addDays(toDays));
        QCOMPARE(table->rowCount(), 2);  // the dates count only once the filter is on
        filter->setChecked(true);
        QCOMPARE(table->rowCount(), runs);
        QCOMPARE(message->isHidden(), runs > 0);
        if (runs == 0) QCOMPARE(items->rowCount(), 0);
        filter->setChecked(false);
        QCOMPARE(table->rowCount(), 2);
    }

    void journalThatCannotBeRead_data() {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("No delivery journal at ");
        QTest::newRow("not a database")
            << QByteArray(4096, 'x') << QStringLiteral("cannot be read: ");
    }

    void journalThatCannotBeRead() {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        const QString path = QString::fromStdString(site_->folder / "other.sqlite");
        QFile::remove(path);
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        {
            auto window = Open(path);
            auto* message = window->findChild<QLabel*>(QStringLiteral("message"));
            QVERIFY(message);
            QVERIFY(!message->isHidden());
            QVERIFY2(message->text().contains(text), qPrintable(message->text()));
            QCOMPARE(window->findChild<QTableWidget*>(QStringLiteral("runs"))->rowCount(), 0);
            QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("openFolder"))->isEnabled());
            window->Reload();
            QVERIFY(!message->isHidden());
        }
        // Nothing was created or changed.
        QCOMPARE(QFile::exists(path), !content.isEmpty());
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

    // A run that a check refused before the runner started never reached the journal: Brisal's
    // own record puts it beside the journal's runs, also when the journal cannot be read.
    void refusedRunsStandBesideTheJournalsRuns() {
        const QString folder = QString::fromStdString(site_->folder / "");
        const QString reason = QStringLiteral("KeyFile : /srv/site.key does not exist.");
        QVERIFY(AppendRefusedRun(folder, QDateTime::currentDateTime().addSecs(60), reason));
        for (const QString& path :
             {journal_, QString::fromStdString(site_->folder / "missing.sqlite")}) {
            auto window = Open(path);
            auto* runs = window->findChild<QTableWidget*>(QStringLiteral("runs"));
            auto* items = window->findChild<QTableWidget*>(QStringLiteral("items"));
            QVERIFY(runs && items);
            QVERIFY(runs->rowCount() >= 1);
            QCOMPARE(runs->item(0, 0)->text(), QStringLiteral("-"));
            // The tray's words for it.
            QCOMPARE(runs->item(0, 3)->text(), QStringLiteral("failed: ") + reason);
            QCOMPARE(items->rowCount(), 0);
            QCOMPARE(runs->rowCount(), path == journal_ ? 3 : 1);
        }
        QVERIFY(QFile::remove(folder + QLatin1String(kRefusedRunsFileName)));
    }

    // A runner that cannot reach the server ends with status 0 and counts of 0, which is all
    // the journal keeps; the tray calls that run failed from the runner's output, and the
    // history says the same from Brisal's record of the run.
    void unreachableServerIsFailedAsTheTraySaysIt() {
        const std::string deadKey = site_->folder / "dead.key";
        tessaro::testing::WriteFile(
            deadKey, tessaro::EncipherLine("baseURL=http://127.0.0.1:1/reports",
                                           tessaro::kDefaultKeyFileCipherKey) +
                         "\r\n" +
                         tessaro::EncipherLine("username=lab", tessaro::kDefaultKeyFileCipherKey) +
                         "\r\n");
        QString ini = QString::fromStdString(site_->runDescription());
        QFile description(ini);
        QVERIFY(description.open(QIODevice::ReadOnly));
        QByteArray text = description.readAll();
        description.close();
        text.replace("site.key", "dead.key");
        QVERIFY(description.open(QIODevice::WriteOnly | QIODevice::Truncate));
        description.write(text);
        description.close();

        RunRecord record;
        record.started = QDateTime::currentDateTime();
        std::string output;
        const int status = tessaro::testing::RunProgram({VASTREL_TESSARO, ini.toStdString()},
                                                        site_->folder / "dead.log", output);
        record.ended = QDateTime::currentDateTime();
        // What the launcher does with a run it followed.
        ConcludeRun(record, status, false, ReadRunOutput(QByteArray::fromStdString(output)));
        QCOMPARE(status, 0);
        QVERIFY2(record.Failed(), output.c_str());
        const QString verdict = RunVerdict(record);
        QVERIFY2(verdict.startsWith(QStringLiteral("failed: ")), qPrintable(verdict));

        const QString folder = QString::fromStdString(site_->folder / "");
        const auto newestOutcome = [&] {
            auto window = Open(journal_);
            auto* runs = window->findChild<QTableWidget*>(QStringLiteral("runs"));
            return QStringList{Column(runs, 3).value(0), Column(runs, 6).value(0)};
        };
        // The journal alone: a run that ended well with nothing to deliver.
        QCOMPARE(newestOutcome(), (QStringList{"completed", "0"}));
        QVERIFY(AppendFailedRun(folder, record));
        QCOMPARE(newestOutcome(), (QStringList{verdict, "0"}));
        // The runs before it keep their own verdict.
        {
            auto window = Open(journal_);
            const QStringList outcomes =
                Column(window->findChild<QTableWidget*>(QStringLiteral("runs")), 3);
            QCOMPARE(outcomes.mid(1), (QStringList{"completed", "completed"}));
        }
        QVERIFY(QFile::remove(folder + QLatin1String(kFailedRunsFileName)));
    }

    void cleanupTestCase() { site_.reset(); }
};

}  // namespace brisal

QTEST_MAIN(brisal::tst_DeliveryHistory)
#include "tst_DeliveryHistory.moc"
