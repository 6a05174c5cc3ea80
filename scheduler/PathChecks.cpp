/*
 * Answers path questions by asking the file system itself: a folder is listed and a file is
 * opened, not judged by name. FolderProblem builds on DirectoryIsPresent, which builds on
 * AppendPathSeparator; FileIsPresent trims and unquotes first. The std::filesystem checks take an
 * error_code, so a path that cannot be examined gives false and not an exception.
 */
#include "PathChecks.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace brisal {
namespace {

QString TrimRight(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) --end;
    return text.left(end);
}

std::filesystem::path NativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

QString AppendPathSeparator(const QString& path) {
    if (path.trimmed().endsWith(QLatin1Char('/'))) return path;
    // "/srv/out  " becomes "/srv/out/".
    return TrimRight(path) + QLatin1Char('/');
}

bool DirectoryIsPresent(const QString& path) {
    std::error_code error;
    const std::filesystem::path folder = NativePath(AppendPathSeparator(path));
    if (!std::filesystem::is_directory(folder, error) || error) return false;
    // A folder that cannot be listed is as good as missing for the runner.
    std::filesystem::directory_iterator listing(folder, error);
    return !error;
}

QString FolderProblem(const QString& path) {
    // A missing folder is reported first; in a present one, creating files needs both write and
    // search permission.
    if (!DirectoryIsPresent(path)) return QStringLiteral("does not exist");
    // The runner creates its files there (spool files, PDF files, HL7 files).
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("cannot be written by this account");
    return {};
}

QString StripQuotes(const QString& text) {
    // The length test keeps a lone quote, which is both start and end, from being stripped.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

bool FileIsPresent(const QString& path) {
    QString name = StripQuotes(path.trimmed());
    if (name.endsWith(QLatin1Char('/'))) name.chop(1);
    if (name.isEmpty()) return false;

    const std::filesystem::path file = NativePath(name);
    std::error_code error;
    // Opening a folder for reading can succeed on Linux, so folders are ruled out first.
    if (std::filesystem::is_directory(file, error)) return false;
    std::ifstream stream(file, std::ios::binary);
    return stream.is_open();
}

}  // namespace brisal
