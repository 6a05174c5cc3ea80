/*
 * Lists the runs of the SQLite delivery journal with the items of the selected run, opens the
 * folder of an item's file and prints kept documents again. Reload opens a read-only connection,
 * ShowRuns merges the journal's runs with those Brisal itself refused and selects the newest, and
 * that selection makes ShowItems fill the lower table. Cell data under the user roles carries run,
 * file, item and queue to the later steps. A reprint opens the journal a second time for writing,
 * and a timer then follows its print job.
 */
#include "DeliveryHistoryWindow.h"

#include "RunFiles.h"
#include "RunStatus.h"

#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <vector>

#include "journal/JournalStore.h"
#include "reprint/Reprint.h"

namespace brisal {
namespace {

// The most runs the window lists at once; older ones are reached with the date filter.
constexpr int kMaximumRuns = 1000;

// What an item row carries besides its file: its journal row, the queue it was printed on
// and whether its document can still be printed again.
constexpr int kItemIdRole = Qt::UserRole + 1;
constexpr int kQueueRole = Qt::UserRole + 2;
constexpr int kReprintableRole = Qt::UserRole + 3;

// A reprint's job is followed this many seconds, asked once a second.
constexpr int kFollowSeconds = 30;

// Each window has a connection of its own, closed with it.
QString ConnectionName(const void* window) {
    // Qt keeps connection names for the whole process, so the window's address sets two open
    // windows apart. A later window may get the same address, which is why the destructor has to
    // remove the connection.
    return QStringLiteral("brisal-delivery-history-%1").arg(reinterpret_cast<quintptr>(window));
}

// Handlers rely on the single selection of whole rows: selectedItems() then holds cells of one row
// only, and they read the row's data from the first of them.
QTableWidget* MakeTable(const QString& name, const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// SQL NULL and an empty column both come out as an empty string, so callers need only isEmpty() to
// fall back to another column.
QString Text(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// Keeps NULL apart from zero: a run with no recorded page count gives nullopt, one that printed
// nothing gives 0. toLongLong() alone would give 0 for both.
std::optional<qint64> Count(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toLongLong();
}

}  // namespace

// The returned function passes on openUrl's result, and OpenFolder reports a false to the
// operator.
FolderOpener DesktopFolderOpener() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// An empty spool folder counts as ".", so that ResolveRunnerPath gets a real relative path to
// place against the runner's folder.
QString DefaultJournalPath(const QString& spoolFolder, const QString& runnerFolder) {
    const QString spool = spoolFolder.isEmpty() ? QStringLiteral(".") : spoolFolder;
    return JoinPath(ResolveRunnerPath(spool, runnerFolder), QStringLiteral("journal.sqlite"));
}

// Widgets come first, then the signal connections, and Reload last: it selects a run, and only the
// connected selection signal fills the items table. The parameters have been moved from by then,
// so the body reads the members.
DeliveryHistoryWindow::DeliveryHistoryWindow(QString journalPath, QString baseFolder,
                                             FolderOpener openFolder, QWidget* parent)
    : QDialog(parent),
      journalPath_(std::move(journalPath)),
      baseFolder_(std::move(baseFolder)),
      connection_(ConnectionName(this)),
      openFolder_(std::move(openFolder)) {
    setObjectName(QStringLiteral("DeliveryHistoryWindow"));
    setWindowTitle(QStringLiteral("Delivery History - ") + QFileInfo(journalPath_).fileName());
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    filter_ = new QCheckBox(QStringLiteral("Only runs from"), this);
    filter_->setObjectName(QStringLiteral("dateFilter"));
    from_ = new QDateEdit(QDate::currentDate().addDays(-30), this);
    from_->setObjectName(QStringLiteral("fromDate"));
    to_ = new QDateEdit(QDate::currentDate(), this);
    to_->setObjectName(QStringLiteral("toDate"));
    from_->setAccessibleName(QStringLiteral("First day"));
    to_->setAccessibleName(QStringLiteral("Last day"));
    // The dates stay disabled until the box is ticked, so the window opens with runs of any age.
    // The preset range, 30 days back to today with both ends included, covers 31 days.
    for (QDateEdit* edit : {from_, to_}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    auto* reload = new QPushButton(QStringLiteral("&Refresh"), this);
    reload->setObjectName(QStringLiteral("refresh"));

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filter_);
    filterRow->addWidget(from_);
    filterRow->addWidget(new QLabel(QStringLiteral("to"), this));
    filterRow->addWidget(to_);
    filterRow->addStretch();
    filterRow->addWidget(reload);

    runs_ = MakeTable(
        QStringLiteral("runs"),
        {QStringLiteral("Run"), QStringLiteral("Started"), QStringLiteral("Ended"),
         QStringLiteral("Outcome"), QStringLiteral("Pages printed"), QStringLiteral("HL7 files"),
         QStringLiteral("PDF files"), QStringLiteral("Items"), QStringLiteral("Server")},
        this);
    items_ =
        MakeTable(QStringLiteral("items"),
                  {QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("File or target"),
                   QStringLiteral("Details"), QStringLiteral("Outcome")},
                  this);
    runs_->setAccessibleName(QStringLiteral("Runs"));
    items_->setAccessibleName(QStringLiteral("Items of the selected run"));
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(runs_);
    splitter->addWidget(items_);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();

    openButton_ = new QPushButton(QStringLiteral("&Open Folder"), this);
    openButton_->setObjectName(QStringLiteral("openFolder"));
    printAgainButton_ = new QPushButton(QStringLiteral("&Print Again..."), this);
    printAgainButton_->setObjectName(QStringLiteral("printAgain"));
    reprintChooser_ = DialogReprintChooser();
    followTimer_ = new QTimer(this);
    // FollowReprint counts ticks, not time, against kFollowSeconds. With another interval the
    // limit, and the seconds named in its message, would no longer be true.
    followTimer_->setInterval(1000);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton_);
    buttons->addWidget(printAgainButton_);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(message_);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(900, 600);

    // Filtering only queries again over the open connection; a journal that could not be opened is
    // tried again by Refresh alone.
    connect(filter_, &QCheckBox::toggled, this, [this](bool on) {
        from_->setEnabled(on);
        to_->setEnabled(on);
        ShowRuns();
    });
    // With the filter off the dates have no part in the query, so a change of them needs no new
    // one.
    connect(from_, &QDateEdit::dateChanged, this, [this] {
        if (filter_->isChecked()) ShowRuns();
    });
    connect(to_, &QDateEdit::dateChanged, this, [this] {
        if (filter_->isChecked()) ShowRuns();
    });
    connect(reload, &QPushButton::clicked, this, &DeliveryHistoryWindow::Reload);
    connect(runs_, &QTableWidget::itemSelectionChanged, this, &DeliveryHistoryWindow::ShowItems);
    connect(items_, &QTableWidget::itemSelectionChanged, this,
            &DeliveryHistoryWindow::UpdateButtons);
    connect(openButton_, &QPushButton::clicked, this, &DeliveryHistoryWindow::OpenFolder);
    connect(printAgainButton_, &QPushButton::clicked, this, &DeliveryHistoryWindow::PrintAgain);
    connect(followTimer_, &QTimer::timeout, this, &DeliveryHistoryWindow::FollowReprint);
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    Reload();
}

DeliveryHistoryWindow::~DeliveryHistoryWindow() {
    // The connection goes only once no handle to it is left.
    if (QSqlDatabase::contains(connection_)) {
        // The false keeps database() from opening a closed connection just to close it. The
        // temporary handle ends with this statement, before removeDatabase, which warns and breaks
        // queries while a handle is in use.
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

// An empty text hides the label, so that the tables get its space.
void DeliveryHistoryWindow::SetMessage(const QString& text) {
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
}

// Starts afresh from the file, for the first display and for Refresh. What keeps the journal from
// being read goes into journalProblem_, which outlasts later filter changes, and ShowRuns is
// called in any case.
void DeliveryHistoryWindow::Reload() {
    // The old connection goes first, so that a journal created or replaced since the last look is
    // really opened again, under the same name.
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
    runs_->setRowCount(0);
    items_->setRowCount(0);
    SetMessage(QString());
    journalProblem_.clear();

    // A read-only open of a file that is not there would fail with a less helpful text; the
    // runner creates the journal on its first run. The runs that Brisal refused before any
    // runner started are shown all the same.
    const QFileInfo file(journalPath_);
    if (!file.exists()) {
        journalProblem_ =
            QStringLiteral("No delivery journal at %1. The runner starts it on its next run.")
                .arg(QDir::toNativeSeparators(journalPath_));
    } else if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        journalProblem_ = QStringLiteral(
            "The delivery journal cannot be read: the Qt SQLite driver is not installed.");
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(journalPath_);
        // Read-only, so browsing can neither change the journal nor create an empty one. The busy
        // timeout lets a query wait up to 2 seconds for a writer's lock instead of failing at
        // once. Options take effect only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        // After a failed open the connection name stays registered, so ShowRuns tests isOpen() as
        // well as contains().
        if (!db.open())
            journalProblem_ =
                QStringLiteral("The delivery journal %1 cannot be read: %2")
                    .arg(QDir::toNativeSeparators(journalPath_), db.lastError().text());
    }
    ShowRuns();
}

// Collects rows from the journal and from the record of refused runs, sorts them together, cuts
// them to kMaximumRuns and only then fills the table. A journal that cannot be read still leaves
// the refused runs listed, with the problem shown above them.
void DeliveryHistoryWindow::ShowRuns() {
    runs_->setRowCount(0);
    items_->setRowCount(0);
    const bool filtered = filter_->isChecked();

    // One line of the runs table before sorting. The cells must stand in the order of the nine
    // headers given to MakeTable, as they are placed by position.
    struct Row {
        QString started;  // local time, "yyyy-MM-dd HH:mm:ss": sorts as text
        QStringList cells;
        QVariant runId;  // null for a run the journal never saw
    };
    std::vector<Row> rows;
    // A copy: a failed query is reported for this call only, while a failed open stays in
    // journalProblem_ until the next Reload.
    QString problem = journalProblem_;
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : QSqlDatabase();
    if (problem.isEmpty() && db.isOpen()) {
        // The journal keeps UTC; the window shows and filters by local time, whole days
        // inclusive.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // The first parameter switches the filter: bound as 0 it makes the condition true for each
        // row, whatever the dates. Column 9 repeats the start time without conversion, for the
        // verdict, while columns 1 and 2 are in local time for display.
        query.prepare(QStringLiteral(
            "SELECT r.id, datetime(r.started, 'localtime'), datetime(r.ended, "
            "'localtime'), r.exit_status, "
            "r.pages_printed, r.hl7_files, r.pdf_files, "
            "(SELECT count(*) FROM items i WHERE i.run_id = r.id), r.server_host, r.started "
            "FROM runs r WHERE ? = 0 OR (r.started >= datetime(?, 'utc') AND r.started "
            "< datetime(?, 'utc')) "
            "ORDER BY r.id DESC LIMIT ?"));
        // Zeros and colons are no format letters, so toString copies them and the result is local
        // midnight of the day.
        const QString day = QStringLiteral("yyyy-MM-dd 00:00:00");
        query.addBindValue(filtered ? 1 : 0);
        query.addBindValue(from_->date().toString(day));
        // The upper bound is exclusive, hence the day after. At UTC+1, from the 1st to the 2nd
        // binds midnight of the 1st and of the 3rd, which the query turns into 23:00 UTC of the
        // days before; a run at 23:59:59 local time on the 2nd is still in.
        query.addBindValue(to_->date().addDays(1).toString(day));
        query.addBindValue(kMaximumRuns);
        if (!query.exec()) {
            problem = QStringLiteral("The delivery journal %1 cannot be read: %2")
                          .arg(QDir::toNativeSeparators(journalPath_), query.lastError().text());
        } else {
            // The tray's verdict on the runs Brisal followed, from Brisal's own record.
            std::vector<FailedRun> failures = ReadFailedRuns(RecordsFolder());
            while (query.next()) {
                JournalRunFacts facts;
                facts.started = QDateTime::fromString(Text(query.value(9)),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                // fromString takes the text for local time. setTimeZone keeps the clock figures
                // and changes only the zone, so 14:00:00 becomes 14:00:00 UTC; a conversion would
                // shift it by the local offset.
                facts.started.setTimeZone(QTimeZone::utc());
                // Without a recorded end and status the field stays as it was: toInt() would make
                // 0 of a NULL, and an unfinished run would look like one that exited with 0.
                if (!query.value(2).isNull() && !query.value(3).isNull())
                    facts.exitStatus = query.value(3).toInt();
                facts.pages = Count(query.value(4));
                facts.hl7Files = Count(query.value(5));
                facts.pdfFiles = Count(query.value(6));
                rows.push_back({Text(query.value(1)),
                                {query.value(0).toString(), Text(query.value(1)),
                                 Text(query.value(2)), JournalRunVerdict(facts, failures),
                                 Text(query.value(4)), Text(query.value(5)), Text(query.value(6)),
                                 query.value(7).toString(), Text(query.value(8))},
                                query.value(0)});
            }
        }
    }
    // Runs that a check refused before the runner started: Brisal's own record.
    for (const RefusedRun& refused : ReadRefusedRuns(RecordsFolder())) {
        const QDateTime local = refused.started.toLocalTime();
        // The same rule as in the query, on local dates with both ends included, so that the two
        // sources agree on which days are shown.
        if (filtered && (local.date() < from_->date() || local.date() > to_->date())) continue;
        const QString at = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // No runner started, so the time of the refusal stands for start and end alike. The null
        // run id tells ShowItems that there are no items to look for.
        rows.push_back({at,
                        {QStringLiteral("-"), at, at, QStringLiteral("failed: ") + refused.reason,
                         QString(), QString(), QString(), QStringLiteral("0"), QString()},
                        QVariant()});
    }
    // Newest first; the fixed-width time text sorts in time order. Being stable, the sort leaves
    // runs of the same second as they were added: journal runs by falling id, then refused ones.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.started > b.started; });
    // The query's limit covers journal runs only. With 1000 of them and 5 refused runs there are
    // 1005 rows here, and the 5 oldest go, from whichever source.
    if (rows.size() > static_cast<std::size_t>(kMaximumRuns))
        rows.resize(static_cast<std::size_t>(kMaximumRuns));

    for (const Row& entry : rows) {
        const int row = runs_->rowCount();
        runs_->insertRow(row);
        for (int column = 0; column < entry.cells.size(); ++column) {
            auto* cell = new QTableWidgetItem(entry.cells[column]);
            // Each cell carries the run's id, so any selected cell can answer for its row.
            cell->setData(Qt::UserRole, entry.runId);
            runs_->setItem(row, column, cell);
        }
    }
    // A problem goes before the texts for an empty list: an unreadable journal must not be
    // reported as one without runs.
    if (!problem.isEmpty())
        SetMessage(problem);
    else if (runs_->rowCount() == 0)
        SetMessage(filtered ? QStringLiteral("No runs in the chosen days.")
                            : QStringLiteral("The journal holds no runs yet."));
    else
        SetMessage(QString());
    runs_->resizeColumnsToContents();
    // Selecting the row calls ShowItems through the selection signal. It comes after SetMessage,
    // so that an error from the items query is not wiped out.
    if (runs_->rowCount() > 0) runs_->selectRow(0);
    // Needed for an empty list, where no row is selected and so no signal brings the buttons up to
    // date.
    UpdateButtons();
}

// Rebuilds the lower table for the selected run: its items first, then the reprints of their
// documents. It also runs after a reprint and when following one ends, to show the new state; the
// selection among the items is lost each time.
void DeliveryHistoryWindow::ShowItems() {
    items_->setRowCount(0);
    const QList<QTableWidgetItem*> selected = runs_->selectedItems();
    // Nothing selected, a refused run with its null id, or no connection: the table stays empty.
    if (selected.isEmpty() || selected.first()->data(Qt::UserRole).isNull() ||
        !QSqlDatabase::contains(connection_)) {
        UpdateButtons();
        return;
    }
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    // Journals written before documents were kept have no kept table: nothing was kept.
    const bool keeps = JournalKeepsDocuments();
    // The loop reads columns by number. The kept table gives 17 (keep_until) and 18 (pruned_at);
    // for an older journal two NULLs take their places, as a query naming a table that is not
    // there would fail as a whole.
    query.prepare(
        QStringLiteral("SELECT datetime(at, 'localtime'), kind, path, printer, url, batch_id, "
                       "pages, copies, job_id, size, "
                       "sha256, attempts, answer, job_state, outcome, repeat_of_run, id, %1 "
                       "FROM items WHERE run_id = ? ORDER BY id")
            .arg(keeps ? QStringLiteral(
                             "(SELECT datetime(keep_until, 'localtime') FROM kept k WHERE "
                             "k.item_id = items.id), (SELECT datetime(pruned_at, 'localtime') "
                             "FROM kept k WHERE k.item_id = items.id)")
                       : QStringLiteral("NULL, NULL")));
    query.addBindValue(selected.first()->data(Qt::UserRole));
    if (!query.exec()) {
        SetMessage(QStringLiteral("The delivery journal %1 cannot be read: %2")
                       .arg(QDir::toNativeSeparators(journalPath_), query.lastError().text()));
        UpdateButtons();
        return;
    }
    while (query.next()) {
        const QString path = Text(query.value(2));
        QString target = path;
        // The first of path, printer, url and batch_id that is not empty becomes the target.
        for (int column : {3, 4, 5})
            if (target.isEmpty()) target = Text(query.value(column));
        QStringList details;
        // A NULL column adds nothing, while a recorded zero is shown, as in "0 pages".
        const auto add = [&](int column, const QString& label) {
            if (!query.value(column).isNull()) details << label.arg(query.value(column).toString());
        };
        add(6, QStringLiteral("%1 pages"));
        add(7, QStringLiteral("%1 copies"));
        add(8, QStringLiteral("job %1"));
        add(9, QStringLiteral("%1 bytes"));
        if (!query.value(10).isNull())
            details << QStringLiteral("SHA-256 ") + query.value(10).toString();
        add(11, QStringLiteral("%1 attempts"));
        add(12, QStringLiteral("answer: %1"));
        // The print job's state goes before the outcome noted for the item, which is used only
        // when there is no state. A repeat is added after a comma, or stands alone when both are
        // empty.
        QString outcome = Text(query.value(13));
        if (outcome.isEmpty()) outcome = Text(query.value(14));
        if (!query.value(15).isNull())
            outcome += (outcome.isEmpty() ? QString() : QStringLiteral(", ")) +
                       QStringLiteral("repeat of run %1").arg(query.value(15).toString());
        // For every document handed to a queue: whether it can still be printed again.
        const QString kind = Text(query.value(1));
        // Only a print or an attachment with a job id was handed to a queue; other items get no
        // remark on being kept.
        const bool printed = (kind == QLatin1String(tessaro::kItemPrint) ||
                              kind == QLatin1String(tessaro::kItemAttachment)) &&
                             !query.value(8).isNull();
        // Printable again means that a keep_until is recorded and no pruned_at. The date itself is
        // not compared with the clock: the recorded pruning decides.
        const bool reprintable = printed && !query.value(17).isNull() && query.value(18).isNull();
        if (printed && !query.value(18).isNull())
            details << QStringLiteral("pruned on %1").arg(query.value(18).toString());
        else if (reprintable)
            details
                << QStringLiteral("can be printed again until %1").arg(query.value(17).toString());
        else if (printed && !Text(query.value(14)).startsWith(QStringLiteral("copy ")))
            details << QStringLiteral("not kept");

        const int row = items_->rowCount();
        items_->insertRow(row);
        const QStringList cells{Text(query.value(0)), Text(query.value(1)), target,
                                details.join(QStringLiteral(", ")), outcome};
        for (int column = 0; column < cells.size(); ++column) {
            auto* cell = new QTableWidgetItem(cells[column]);
            // The recorded path, not the target shown: for an item without a file the target may
            // be a queue or a URL, and the empty path then keeps Open Folder disabled.
            cell->setData(Qt::UserRole, path);
            cell->setData(kItemIdRole, query.value(16));
            cell->setData(kQueueRole, query.value(3));
            cell->setData(kReprintableRole, reprintable);
            items_->setItem(row, column, cell);
        }
    }
    // The reprints of the run's documents follow them; a reprint is no item of the run.
    if (keeps) {
        // Reached only when the journal is new enough to have the kept table. The join with items
        // picks the reprints whose document belongs to this run, whenever they were made.
        QSqlQuery reprints(QSqlDatabase::database(connection_, false));
        reprints.setForwardOnly(true);
        reprints.prepare(QStringLiteral(
            "SELECT datetime(r.at, 'localtime'), r.printer, r.copies, r.job_id, r.account, "
            "r.job_state, r.outcome, r.item_id FROM reprints r JOIN items i ON i.id = r.item_id "
            "WHERE i.run_id = ? ORDER BY r.id"));
        reprints.addBindValue(selected.first()->data(Qt::UserRole));
        if (reprints.exec()) {
            while (reprints.next()) {
                QStringList details;
                details << QStringLiteral("%1 copies").arg(reprints.value(2).toString());
                if (!reprints.value(3).isNull())
                    details << QStringLiteral("job %1").arg(reprints.value(3).toString());
                details << QStringLiteral("asked by %1").arg(Text(reprints.value(4)));
                details << QStringLiteral("of item %1").arg(reprints.value(7).toString());
                QString outcome = Text(reprints.value(5));
                if (outcome.isEmpty()) outcome = Text(reprints.value(6));
                const QStringList cells{Text(reprints.value(0)), QStringLiteral("reprint"),
                                        Text(reprints.value(1)), details.join(QStringLiteral(", ")),
                                        outcome};
                const int row = items_->rowCount();
                items_->insertRow(row);
                // These cells carry no role data, so on a reprint's row both the folder and the
                // print button stay disabled; a further copy is asked for on the item itself.
                for (int column = 0; column < cells.size(); ++column)
                    items_->setItem(row, column, new QTableWidgetItem(cells[column]));
            }
        }
    }
    items_->resizeColumnsToContents();
    UpdateButtons();
}

// Empty when no row is selected or the row has no file; otherwise the recorded path resolved
// against baseFolder_. UpdateButtons and OpenFolder both ask here, so the button is enabled just
// when there is a path to work with. Whether the file still exists is not checked.
QString DeliveryHistoryWindow::SelectedFile() const {
    const QList<QTableWidgetItem*> selected = items_->selectedItems();
    if (selected.isEmpty()) return {};
    const QString path = selected.first()->data(Qt::UserRole).toString();
    if (path.isEmpty()) return {};
    return ResolveRunnerPath(path, baseFolder_);
}

void DeliveryHistoryWindow::UpdateButtons() {
    openButton_->setEnabled(!SelectedFile().isEmpty());
    const QList<QTableWidgetItem*> selected = items_->selectedItems();
    printAgainButton_->setEnabled(!selected.isEmpty() &&
                                  selected.first()->data(kReprintableRole).toBool());
}

// SQLite's user_version is a number the application sets, 0 in a database where nobody did. From 3
// on the journal counts as having the tables for kept documents; no connection or a failed query
// counts as not having them.
bool DeliveryHistoryWindow::JournalKeepsDocuments() const {
    if (!QSqlDatabase::contains(connection_)) return false;
    QSqlQuery version(QSqlDatabase::database(connection_, false));
    return version.exec(QStringLiteral("PRAGMA user_version")) && version.next() &&
           version.value(0).toInt() >= 3;
}

// Asks for queue and copies, sends the kept document through the runner's reprint code and starts
// following the job. The reprint fails in two ways, a returned error or a thrown SqliteError, and
// each ends with a message and nothing followed.
void DeliveryHistoryWindow::PrintAgain() {
    const QList<QTableWidgetItem*> selected = items_->selectedItems();
    if (selected.isEmpty() || !selected.first()->data(kReprintableRole).toBool() ||
        !reprintChooser_)
        return;
    // Item id and queue are read before the choice is made. Nothing later uses the selected cells,
    // as ShowItems deletes them.
    const qint64 item = selected.first()->data(kItemIdRole).toLongLong();
    const std::optional<ReprintChoice> choice =
        reprintChooser_(this, selected.first()->data(kQueueRole).toString());
    // Cancelled: a reprint followed from before goes on being followed.
    if (!choice) return;
    // Only one job is followed at a time. Once a new choice is made the earlier job is dropped,
    // even if the new reprint then fails.
    followTimer_->stop();
    followed_.reset();
    try {
        // The window's own connection is read-only, so the reprint opens the journal itself. It is
        // closed again at the end of the try block and not held between the timer's ticks.
        tessaro::DeliveryJournal journal(journalPath_.toStdString(),
                                         tessaro::SqliteDatabase::Mode::ReadWrite);
        tessaro::ReprintRequest request;
        request.item = item;
        request.printer = choice->printer.toStdString();
        request.copies = choice->copies;
        request.account = tessaro::CurrentAccount();
        const tessaro::Result<tessaro::ReprintDone> done =
            tessaro::PrintAgain(journal, request, tessaro::DefaultReprintServices());
        if (!done) {
            ShowItems();
            // Set after ShowItems, which may show a message of its own; the reason for the failed
            // reprint is to be the one that stays.
            SetMessage(QString::fromStdString(done.error().message));
            return;
        }
        // Kept in a member because the timer needs queue and job id long after this call has
        // returned.
        followed_ = std::make_shared<tessaro::ReprintDone>(*done);
    } catch (const tessaro::SqliteError& error) {
        SetMessage(
            QStringLiteral("The delivery journal %1 cannot be written: %2")
                .arg(QDir::toNativeSeparators(journalPath_), QString::fromUtf8(error.what())));
        return;
    }
    ShowItems();
    SetMessage(QStringLiteral("Item %1 was sent again to %2 as job %3.")
                   .arg(item)
                   .arg(QString::fromStdString(followed_->printer))
                   .arg(followed_->jobId));
    followTicks_ = 0;
    followTimer_->start();
}

// Runs once per tick until the job leaves the waiting state or kFollowSeconds ticks have passed,
// then reports the last state and stops.
void DeliveryHistoryWindow::FollowReprint() {
    // A tick with no job to follow only stops the timer; the code below uses followed_ unchecked.
    if (!followed_) {
        followTimer_->stop();
        return;
    }
    // The starting value also stands for a tick whose journal access failed: such a job counts as
    // still waiting.
    std::string state = tessaro::kJobWaiting;
    try {
        tessaro::DeliveryJournal journal(journalPath_.toStdString(),
                                         tessaro::SqliteDatabase::Mode::ReadWrite);
        // The namespace is needed, as the bare name would find this method itself. A wait of zero
        // seconds asks once and returns, so that the window is not held up; the repeating is left
        // to the timer.
        state = tessaro::FollowReprint(journal, *followed_, tessaro::DefaultReprintServices(),
                                       std::chrono::seconds(0));
    } catch (const tessaro::SqliteError&) {
        // Asked again at the next tick; the runner's next start asks too.
    }
    // Failed ticks count too, so a journal that stays locked ends the following after 30 ticks
    // instead of never.
    ++followTicks_;
    const bool waiting = state == tessaro::kJobWaiting;
    if (!waiting || followTicks_ >= kFollowSeconds) {
        followTimer_->stop();
        SetMessage(QStringLiteral("Print job %1 on %2: %3")
                       .arg(followed_->jobId)
                       .arg(QString::fromStdString(followed_->printer),
                            waiting ? QStringLiteral("still waiting after %1 s").arg(kFollowSeconds)
                                    : QString::fromStdString(state)));
        // Released only after the message has used its queue and job id. ShowItems then reads the
        // job's state again for the reprint's row.
        followed_.reset();
        ShowItems();
    }
}

// Opens the folder that holds the selected item's file, not the file, so it still works when the
// file has been removed. A missing folder is caught beforehand to give a clearer message than a
// failed opening would.
void DeliveryHistoryWindow::OpenFolder() {
    const QString file = SelectedFile();
    if (file.isEmpty()) return;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        SetMessage(
            QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    // An empty opener and one that returns false give the same message.
    if (!openFolder_ || !openFolder_(QUrl::fromLocalFile(folder)))
        SetMessage(QStringLiteral("The folder %1 could not be opened.")
                       .arg(QDir::toNativeSeparators(folder)));
}

}  // namespace brisal
