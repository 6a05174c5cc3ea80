/*
 * Builds the texts a run is started from, picks the folder they go into, and keeps the logs in
 * that folder. The two Format functions only return bytes; writing them is left to the caller.
 * RotateOutputLogs has to run before the script does, because the script's redirection empties
 * output.log. AppendRefusedRun and ReadRefusedRuns share one line format, so a change to either
 * needs the same change in the other.
 */
#include "RunFiles.h"

#include "RunOptionTable.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisal {
namespace {

using tessaro::RunOptionId;
using tessaro::TrayWrites;

// File contents use the local 8-bit encoding, the one the system uses for file names,
// so that a folder path reaches the runner exactly as the file system spells it.
QByteArray Local8Bit(const QString& text) { return QFile::encodeName(text); }

// The length is passed along because a string_view need not end in a zero byte.
QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The setting a key of the run options table takes its value from; none for the keys the
// tray program has no setting for.
const QString* SettingOf(const RunSettings& s, RunOptionId id) {
    // There is no default label, so a compiler that warns about unhandled enumerators points to an
    // option added to the enumeration but not here. Debug is among the keys without a text because
    // it is a bool, which SwitchOf answers for.
    switch (id) {
    case RunOptionId::SpoolFileDirectory:
        return &s.spoolFileDirectory;
    case RunOptionId::DataDirectory:
        return &s.dataDirectory;
    case RunOptionId::PrinterName:
        return &s.printerName;
    case RunOptionId::AccountNumber:
        return &s.accountNumber;
    case RunOptionId::PartialFlag:
        return &s.partialFlag;
    case RunOptionId::SortFlag:
        return &s.sortFlag;
    case RunOptionId::Format:
        return &s.format;
    case RunOptionId::PdfDirectory:
        return &s.pdfDirectory;
    case RunOptionId::FileExt:
        return &s.fileExt;
    case RunOptionId::KeyFile:
        return &s.keyFile;
    case RunOptionId::Copies:
        return &s.copies;
    case RunOptionId::Hl7Terminator:
        return &s.hl7Terminator;
    case RunOptionId::Debug:
    case RunOptionId::AbnormalFlag:
    case RunOptionId::Version:
    case RunOptionId::OutputFileName:
    case RunOptionId::MaxCommandFileMB:
    case RunOptionId::MaxCommandLineMB:
    case RunOptionId::MaxReceiptKB:
    case RunOptionId::MaxRetryMinutes:
    case RunOptionId::DownloadDeadlineMinutes:
    case RunOptionId::JournalFile:
    case RunOptionId::JournalKeepDays:
    case RunOptionId::PrintWaitSeconds:
    case RunOptionId::CommandDownloadMinutes:
    case RunOptionId::MaxRunMinutes:
    case RunOptionId::MaxPageMB:
    case RunOptionId::Sandbox:
    case RunOptionId::PrintKeepDays:
        break;
    }
    return nullptr;
}

// The value of a setting that is on or off.
bool SwitchOf(const RunSettings& s, RunOptionId id) { return id == RunOptionId::Debug && s.debug; }

}  // namespace

QByteArray FormatRunDescription(const RunSettings& s) {
    QByteArray out;
    for (const tessaro::RunOption& option : tessaro::kRunOptions) {
        const QString* setting = SettingOf(s, option.id);
        QByteArray value;
        // The row decides whether its key appears at all: both `continue` statements skip the
        // whole line. A Setting row with an empty setting still writes its key with nothing after
        // the "=", while a SettingOrDefault row puts the table's default there.
        switch (option.written) {
        case TrayWrites::Nothing:
            continue;
        case TrayWrites::OnlyWhenOn:
            if (!SwitchOf(s, option.id)) continue;
            value = "1";
            break;
        case TrayWrites::Setting:
            if (setting) value = Local8Bit(*setting);
            break;
        case TrayWrites::SettingOrDefault:
            value =
                setting && !setting->isEmpty() ? Local8Bit(*setting) : Bytes(option.defaultValue);
            break;
        case TrayWrites::Default:
            value = Bytes(option.defaultValue);
            break;
        }
        out += Bytes(option.key);
        out += '=';
        out += value;
        out += "\r\n";
    }
    return out;
}

// Inside single quotes the shell has no escape, so the quoting is closed, an escaped quote added
// and the quoting opened again: it's becomes 'it'\''s'.
QString ShellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// With the folder /srv/run, the stored path spool/../a.pdf gives /srv/run/a.pdf. cleanPath() works
// on the text alone and does not follow symbolic links.
QString ResolveRunnerPath(const QString& stored, const QString& runnerFolder) {
    if (stored.startsWith(QLatin1Char('/'))) return QDir::cleanPath(stored);
    return QDir::cleanPath(JoinPath(runnerFolder, stored));
}

// The folder "/" and the name "a" give "/a", without a doubled slash. An empty folder gives "/a"
// as well, a path from the root, so the working folder has to be passed as ".".
QString JoinPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The shell applies redirections from left to right, so "2>&1" must follow the output file; placed
// before it, standard error would keep going where the script's own output goes.
QByteArray FormatGetReportsScript(const QString& programFolder, const QString& runFolder) {
    // The shell reads a CR as part of the last word, so the line ends in LF alone.
    const QString line =
        ShellQuote(JoinPath(programFolder, QLatin1String(kRunnerFileName))) + QLatin1Char(' ') +
        ShellQuote(JoinPath(runFolder, QLatin1String(kRunDescriptionFileName))) +
        QLatin1String(" > ") + ShellQuote(JoinPath(runFolder, QLatin1String(kOutputLogFileName))) +
        QLatin1String(" 2>&1\n");
    return Local8Bit(line);
}

namespace {

// Makes `path` and any missing folder above it with mode 0700 (the folders of the user's
// own state are nobody else's business); an existing folder is left as it is.
bool MakePrivateFolders(const QString& path, QString& problem) {
    const QByteArray encoded = QFile::encodeName(path);
    // For /home/u/.local this tries /home, /home/u and then the full path, where no slash is found
    // and the loop ends. The search starts at 1 so that the leading slash does not count as a part
    // of its own.
    for (qsizetype slash = encoded.indexOf('/', 1);; slash = encoded.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? encoded : encoded.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            problem = QString::fromLocal8Bit(part) + QStringLiteral(" could not be created (") +
                      QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')');
            return false;
        }
        if (slash < 0) break;
    }
    struct stat info {};
    // mkdir() also reports EEXIST for a plain file of that name, so only this check shows that the
    // path is a folder.
    if (::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        problem = path + QStringLiteral(" is not a folder");
        return false;
    }
    // A folder that was there before keeps its own mode and may refuse new files.
    if (::faccessat(AT_FDCWD, encoded.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        problem = path + QStringLiteral(" cannot be written");
        return false;
    }
    return true;
}

}  // namespace

RunFolderChoice ChooseRunFolder(const QString& programFolder, const QString& stateHome,
                                const QString& home) {
    RunFolderChoice choice;
    // Each early return below leaves the program folder as the choice. The folder and
    // isProgramFolder change together, and only once the other folder has proved usable.
    choice.folder = programFolder;
    // The effective user's rights decide, as they do when the files are written.
    if (::faccessat(AT_FDCWD, QFile::encodeName(programFolder).constData(), W_OK | X_OK,
                    AT_EACCESS) == 0)
        return choice;

    // A relative XDG_STATE_HOME is to be ignored, as an unset one.
    QString base = stateHome;
    // With an unset variable and the home folder /home/u, the run folder becomes
    // /home/u/.local/state/vastrel.
    if (!base.startsWith(QLatin1Char('/'))) {
        if (!home.startsWith(QLatin1Char('/'))) {
            choice.problem =
                QStringLiteral("no home folder is known (HOME is not an absolute path)");
            return choice;
        }
        base = JoinPath(home, QStringLiteral(".local/state"));
    }
    const QString folder = JoinPath(base, QStringLiteral("vastrel"));
    if (!MakePrivateFolders(folder, choice.problem)) return choice;
    choice.folder = folder;
    choice.isProgramFolder = false;
    return choice;
}

RunFolderChoice ChooseRunFolder(const QString& programFolder) {
    return ChooseRunFolder(programFolder, qEnvironmentVariable("XDG_STATE_HOME"),
                           qEnvironmentVariable("HOME"));
}

RunFolderChoice ChooseRunFolderAndSay(const QString& programFolder, const char* program) {
    const RunFolderChoice choice = ChooseRunFolder(programFolder);
    // The problem is tested first because isProgramFolder is still true in that case, and the
    // second test alone would say nothing.
    if (!choice.problem.isEmpty())
        std::fprintf(stderr,
                     "%s: the program folder %s cannot be written and %s; the run files stay "
                     "in the program folder\n",
                     program, qPrintable(programFolder), qPrintable(choice.problem));
    else if (!choice.isProgramFolder)
        std::fprintf(stderr,
                     "%s: the program folder %s cannot be written; the run files (Brisal.ini, "
                     "getReports.sh, output.log, error.log) go into %s\n",
                     program, qPrintable(programFolder), qPrintable(choice.folder));
    return choice;
}

// Moves the oldest log first, so that no log is overwritten before it has moved up itself. With
// kept = 3, output.log.2 goes to .3, then .1 to .2, and last output.log to .1.
QString RotateOutputLogs(const QString& folder, int kept) {
    const QString base = JoinPath(folder, QLatin1String(kOutputLogFileName));
    const auto name = [&base](int n) {
        return n == 0 ? base : base + QStringLiteral(".%1").arg(n);
    };
    if (kept <= 0 || !QFile::exists(base)) return {};
    // rename() replaces the target, so the oldest one kept is overwritten by the one below.
    for (int n = kept - 1; n >= 0; --n) {
        // A gap in the numbers is no error; the logs below it still move up.
        if (!QFile::exists(name(n))) continue;
        // Stopping at the first failure keeps the next lower log from replacing the one that could
        // not be moved.
        if (std::rename(QFile::encodeName(name(n)).constData(),
                        QFile::encodeName(name(n + 1)).constData()) != 0)
            return QStringLiteral("Output log : ") + name(n) +
                   QStringLiteral(" could not be moved to ") + name(n + 1) + QLatin1Char('.');
    }
    return {};
}

bool AppendErrorLog(const QString& logPath, const QDateTime& when, const QString& message) {
    const QString stamp = QLocale::system().toString(when, QLocale::ShortFormat);
    const QByteArray entry = Local8Bit(stamp) + '\n' + Local8Bit(message) + '\n';
    QFile log(logPath);
    // flush() belongs to the test because write() may only fill the buffer; a full disk would
    // otherwise show after success was returned.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append) && log.write(entry) == entry.size() &&
        log.flush())
        return true;
    std::fprintf(stderr, "Brisal: could not write %s: %s", QFile::encodeName(logPath).constData(),
                 entry.constData());
    return false;
}

bool AppendRefusedRun(const QString& folder, const QDateTime& when, const QString& reason) {
    const QString path = JoinPath(folder, QLatin1String(kRefusedRunsFileName));
    // One line per refusal: a reason never carries a line end into the next entry.
    QString oneLine = reason;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\t'), QLatin1Char(' '));
    const QByteArray line =
        when.toUTC().toString(Qt::ISODate).toLatin1() + '\t' + oneLine.toUtf8() + '\n';
    QFile record(path);
    if (!record.open(QIODevice::ReadWrite | QIODevice::Append)) return false;
    if (record.write(line) != line.size() || !record.flush()) return false;
    // An hourly refusal for months stays small: past twice the kept number, the oldest go.
    record.close();
    // The new entry is already written at this point, so trouble while trimming no longer makes
    // the result false.
    if (!record.open(QIODevice::ReadOnly)) return true;
    QList<QByteArray> lines = record.readAll().split('\n');
    record.close();
    // The line end of the last entry leaves an empty piece after split(), which would count as a
    // line.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // With 1000 kept, the 2001st line brings the record back to 1000. The file is thus rewritten
    // once in about a thousand refusals instead of at each one.
    if (lines.size() <= kRefusedRunsKept * 2) return true;
    lines = lines.mid(lines.size() - kRefusedRunsKept);
    // QSaveFile writes to a temporary file and replaces the record at commit(), so a failed
    // rewrite leaves the old record whole.
    QSaveFile rewritten(path);
    if (rewritten.open(QIODevice::WriteOnly)) {
        for (const QByteArray& kept : lines) rewritten.write(kept + '\n');
        rewritten.commit();
    }
    return true;
}

// A record that is missing or cannot be opened gives an empty list, the same as one without
// refusals.
std::vector<RefusedRun> ReadRefusedRuns(const QString& folder) {
    std::vector<RefusedRun> runs;
    QFile record(JoinPath(folder, QLatin1String(kRefusedRunsFileName)));
    if (!record.open(QIODevice::ReadOnly)) return runs;
    for (const QByteArray& line : record.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Skips the empty piece after the last line end, and lines with no tab or with nothing
        // before it.
        if (tab <= 0) continue;
        QDateTime started = QDateTime::fromString(QString::fromLatin1(line.left(tab)), Qt::ISODate);
        if (!started.isValid()) continue;
        // Everything after the first tab is the reason, decoded as UTF-8 just as it was written.
        runs.push_back({started.toUTC(), QString::fromUtf8(line.mid(tab + 1))});
    }
    return runs;
}

}  // namespace brisal
