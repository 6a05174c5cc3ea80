#pragma once
// The settings store of Brisal: named string values under one key path, kept in an
// INI file through QSettings. Every call reads the file afresh, so a value saved by a
// dialog is what the launcher reads at its next run.
//
// QSettings keeps a per-file cache in the process; a write that fails stays pending in
// that cache, and every later QSettings on the same file retries it, fails again and
// reports an error. So QSettings never touches the store file itself here: a read parses
// a private copy of the file, and a write edits a private copy and then replaces the
// store file with it in one rename. A refused write leaves nothing behind, and the next
// read sees exactly what is on disk.

#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace brisal {

// The key path that every reader and writer uses: it becomes the INI group name.
QString GetKeyBase();

// Where the store lives when nothing else is asked for.
inline constexpr const char* kSystemSettingsPath = "/etc/xdg/Kelvaro/Brisal.conf";
// Environment variable that names another store file (tests, non-root use).
inline constexpr const char* kSettingsEnvironmentVariable = "BRISAL_SETTINGS";

class SettingsStore {
public:
    explicit SettingsStore(QString filePath);

    // The store named by BRISAL_SETTINGS, else the system-wide file.
    static SettingsStore FromEnvironment();

    // Writes one value. A string is kept as text, a number as its decimal form.
    // Returns false when the file could not be written; the caller reports that.
    bool StoreValue(const QString& keyPath, const QString& name, const QVariant& value) const;

    // Writes several values at once: either all of them reach the file or none does.
    bool StoreValues(const QString& keyPath,
                     const std::vector<std::pair<QString, QVariant>>& values) const;

    // Whether a save could replace the store file: the file (when present) and its folder
    // (or the nearest folder that exists, where the save would create the rest) are
    // writable for this process.
    bool CanWrite() const;

    // Reads one value as text: a string as it is, a number as its decimal text, and
    // the empty string for a missing value, a value of another kind or an unreadable file.
    QString FetchValue(const QString& keyPath, const QString& name) const;

    const QString& FilePath() const { return filePath_; }

    // What the operator does when the store cannot be written, in one or two sentences: join
    // the group that owns the settings folder (with the command an administrator types), or
    // make the file writable.
    QString WriteAdvice() const;

private:
    QString filePath_;
};

// Where the installed guide to Brisal lies.
inline constexpr const char* kInstalledGuidePath = "/usr/share/doc/vastrel/brisal.md";

// Value names shared by the dialogs and the launcher.
namespace value {
inline constexpr const char* PrinterName = "PrinterName";
inline constexpr const char* SpoolFileDirectory = "SpoolFileDirectory";
inline constexpr const char* DataDirectory = "DataDirectory";
inline constexpr const char* PDFDirectory = "PDFDirectory";
inline constexpr const char* FileExtension = "FileExtension";
inline constexpr const char* KeyFile = "KeyFile";
inline constexpr const char* AccountNumber = "AccountNumber";
inline constexpr const char* Debug = "Debug";
inline constexpr const char* HL7Terminator = "HL7Terminator";
inline constexpr const char* ReportFormat = "ReportFormat";
inline constexpr const char* Copies = "Copies";
inline constexpr const char* DisabledDays = "DisabledDays";
inline constexpr const char* ReportSort = "ReportSort";
// How many earlier output logs a run keeps beside output.log (no dialog sets it).
inline constexpr const char* OutputLogsKept = "OutputLogsKept";
// The laboratory's Ed25519 public key that an upgrade script must be signed with (no dialog
// sets it: the site writes it into the settings file, which no server can write).
inline constexpr const char* UpgradeKey = "UpgradeKey";
}  // namespace value

// "Active<h>" and "Status<h>" for an hour 0 to 23, the hour without a leading zero.
QString ActiveValueName(int hour);
QString StatusValueName(int hour);

}  // namespace brisal
