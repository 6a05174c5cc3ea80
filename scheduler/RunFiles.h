#pragma once
// The files the launcher writes for one run of the runner: the run description file
// "Brisal.ini", the one-line script "getReports.sh", and entries of "error.log".

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace brisal {

inline constexpr const char* kRunDescriptionFileName = "Brisal.ini";
inline constexpr const char* kScriptFileName = "getReports.sh";
inline constexpr const char* kOutputLogFileName = "output.log";
inline constexpr const char* kErrorLogFileName = "error.log";
inline constexpr const char* kRunnerFileName = "Tessaro";
inline constexpr const char* kUpgradeScriptName = "upgrade.sh";

// The values of one run as the store holds them, the folders already checked. An empty copies,
// sortFlag or HL7Terminator is written as the runner's default (the table of run options in
// RunOptionTable.h says which keys are written and how). A setting the tray program writes
// bears the name of the runner's field in that table's row.
struct RunSettings {
    bool debug = false;
    QString spoolFileDirectory;
    QString dataDirectory;
    QString printerName;
    QString accountNumber;
    QString partialFlag;
    QString sortFlag;
    QString format;
    QString pdfDirectory;
    QString fileExt;
    QString keyFile;
    QString copies;
    QString hl7Terminator;
};

// The run description file: one key per line in the order of the run options table, each
// ended by CR LF.
QByteArray FormatRunDescription(const RunSettings& settings);

// The text in single quotes for /bin/sh; a single quote inside becomes '\''.
QString ShellQuote(const QString& text);

// The one line of "getReports.sh": the runner in `programFolder` is started on the run
// description file in `runFolder`, and its standard output and standard error both go into
// output.log in `runFolder`.
QByteArray FormatGetReportsScript(const QString& programFolder, const QString& runFolder);
// The same where the program folder is also the run folder.
inline QByteArray FormatGetReportsScript(const QString& folder) {
    return FormatGetReportsScript(folder, folder);
}

// Where the run files go. The program folder when this account can write it; else (an
// installed copy in a folder owned by root) a folder of the user's own,
// "$XDG_STATE_HOME/vastrel" or "~/.local/state/vastrel", created with mode 0700 when
// missing. `problem` is set when that folder cannot be made: the program folder stays the
// run folder then, and its runs fail with their usual error.log line.
struct RunFolderChoice {
    QString folder;
    bool isProgramFolder = true;
    QString problem;
};
RunFolderChoice ChooseRunFolder(const QString& programFolder, const QString& stateHome,
                                const QString& home);
// The same with XDG_STATE_HOME and HOME taken from the environment.
RunFolderChoice ChooseRunFolder(const QString& programFolder);
// ChooseRunFolder from the environment, saying on standard error, after `program` and a
// colon, where the run files go when that is not the program folder.
RunFolderChoice ChooseRunFolderAndSay(const QString& programFolder, const char* program);

// The most earlier output logs that are kept, whatever the settings say.
inline constexpr int kMaximumOutputLogsKept = 1000;

// Moves output.log to output.log.1, output.log.1 to output.log.2 and so on, keeping at
// most `kept` earlier logs (0: output.log is simply replaced by the next run). Returns a
// message for error.log when a log could not be moved, else an empty text.
QString RotateOutputLogs(const QString& folder, int kept);

// A path the runner was given or recorded, as a full path: an absolute one as it stands, a
// relative one from the folder the runner ran in (Brisal's working folder, which the runner
// inherits: downloads, print files and a relative spool folder lie there).
QString ResolveRunnerPath(const QString& stored, const QString& runnerFolder);

// Joins a folder and a file name with "/".
QString JoinPath(const QString& folder, const QString& name);

// Appends the date-and-time line and the message line to the log file. When the file
// cannot be written, the entry goes to standard error so that it is not lost, and false is
// returned.
bool AppendErrorLog(const QString& logPath, const QDateTime& when, const QString& message);

// Brisal's own record of the runs that a check refused before any runner started (so the
// runner's delivery journal never saw them): one line each, the start in UTC
// ("yyyy-MM-ddTHH:mm:ssZ"), a tab and the error.log line. Kept in the run folder beside
// error.log; the delivery history shows these runs beside the journal's.
inline constexpr const char* kRefusedRunsFileName = "refused-runs.log";
// The record keeps about this many of the latest refusals.
inline constexpr int kRefusedRunsKept = 1000;

struct RefusedRun {
    QDateTime started;  // UTC
    QString reason;
};
// Appends one line (ending in a line end) to one of Brisal's records; past twice `kept`
// lines, only the latest `kept` stay. False when the line cannot be written.
bool AppendKeptLine(const QString& path, const QByteArray& line, int kept);
// A record's text as one line: no line end or tab of it reaches the next field or entry.
QString OneRecordField(const QString& text);

// Appends one refusal; false when the record cannot be written.
bool AppendRefusedRun(const QString& folder, const QDateTime& when, const QString& reason);
// The refusals in the record, oldest first; lines that cannot be read are left out.
std::vector<RefusedRun> ReadRefusedRuns(const QString& folder);

}  // namespace brisal
