#pragma once
// The run options: one table of every key of the run description file — how the key is
// spelled, what kind of value it takes, the value a run has when the file does not name the
// key, and what the tray program writes for it. The runner's reader (control/RunOptions.cpp)
// reads by it, RunOptions takes its defaults from it, and the tray program writes
// "Brisal.ini" in its order (scheduler/RunFiles.cpp).
//
// Header only, and it includes no other header of the runner: the tray program includes it
// without linking anything of the runner.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro {

// One key of the file, in the order the tray program writes them; the keys it never writes
// come last.
enum class RunOptionId : std::size_t {
    Debug,
    SpoolFileDirectory,
    DataDirectory,
    PrinterName,
    AccountNumber,
    PartialFlag,
    SortFlag,
    AbnormalFlag,
    Format,
    PdfDirectory,
    FileExt,
    KeyFile,
    Copies,
    Hl7Terminator,
    Version,
    OutputFileName,
    MaxCommandFileMB,
    MaxCommandLineMB,
    MaxReceiptKB,
    MaxRetryMinutes,
    DownloadDeadlineMinutes,
    JournalFile,
    JournalKeepDays,
    PrintWaitSeconds,
    CommandDownloadMinutes,
    MaxRunMinutes,
    MaxPageMB,
    Sandbox,
    PrintKeepDays,
};
inline constexpr std::size_t kRunOptionCount = 29;

// How the runner takes a value (blanks around it dropped, at most 999 characters).
enum class RunOptionKind {
    Text,         // as written
    Switch,       // on as soon as the file names the key, whatever its value
    OnOff,        // a number: anything but 0 is on
    Number,       // a whole number, read as atoi reads it
    Limit,        // a bound: a positive whole number, any other value keeps what was there;
                  // a run without a bound is never what a site means
    LimitOrZero,  // the same, and also exactly "0"
    LimitOrOff,   // a bound as Limit; a whole number below 0 turns the bound off (-1)
    KeyFile,      // the key file's path; the key file is read at once
};

// What the tray program writes for a key.
enum class TrayWrites {
    Nothing,           // the tray program never writes the key; a site may add it by hand
    OnlyWhenOn,        // "key=1" when its setting is on, else no line
    Setting,           // its setting as it stands, an empty one too
    SettingOrDefault,  // its setting; the default when the setting is empty
    Default,           // always the default: the tray program has no setting for it
};

struct RunOption {
    RunOptionId id;
    // As the tray program writes it; the runner compares keys without regard to case.
    std::string_view key;
    RunOptionKind kind;
    // The value when the file does not name the key, as the file would write it.
    std::string_view defaultValue;
    TrayWrites written;
};

inline constexpr std::array<RunOption, kRunOptionCount> kRunOptions{{
    {RunOptionId::Debug, "debug", RunOptionKind::Switch, "0", TrayWrites::OnlyWhenOn},
    {RunOptionId::SpoolFileDirectory, "spoolFileDirectory", RunOptionKind::Text, "",
     TrayWrites::Setting},
    {RunOptionId::DataDirectory, "dataDirectory", RunOptionKind::Text, "", TrayWrites::Setting},
    {RunOptionId::PrinterName, "printerName", RunOptionKind::Text, "", TrayWrites::Setting},
    {RunOptionId::AccountNumber, "accountNumber", RunOptionKind::Text, "", TrayWrites::Setting},
    {RunOptionId::PartialFlag, "partialFlag", RunOptionKind::Text, "B", TrayWrites::Setting},
    {RunOptionId::SortFlag, "sortFlag", RunOptionKind::Text, "S", TrayWrites::SettingOrDefault},
    {RunOptionId::AbnormalFlag, "abnormalFlag", RunOptionKind::Text, "B", TrayWrites::Default},
    {RunOptionId::Format, "format", RunOptionKind::Text, "R", TrayWrites::Setting},
    {RunOptionId::PdfDirectory, "PDFDirectory", RunOptionKind::Text, "", TrayWrites::Setting},
    {RunOptionId::FileExt, "fileExt", RunOptionKind::Text, "", TrayWrites::Setting},
    {RunOptionId::KeyFile, "keyFile", RunOptionKind::KeyFile, "", TrayWrites::Setting},
    {RunOptionId::Copies, "copies", RunOptionKind::Number, "1", TrayWrites::SettingOrDefault},
    {RunOptionId::Hl7Terminator, "HL7Terminator", RunOptionKind::OnOff, "0",
     TrayWrites::SettingOrDefault},
    {RunOptionId::Version, "version", RunOptionKind::Text, "2.0", TrayWrites::Nothing},
    {RunOptionId::OutputFileName, "outputFileName", RunOptionKind::Text, "", TrayWrites::Nothing},
    // Bounds of the server exchange. The whole command file:
    {RunOptionId::MaxCommandFileMB, "maxCommandFileMB", RunOptionKind::Limit, "512",
     TrayWrites::Nothing},
    // One line of it (an HL7 line may carry a document).
    {RunOptionId::MaxCommandLineMB, "maxCommandLineMB", RunOptionKind::Limit, "64",
     TrayWrites::Nothing},
    // The answer to a batch receipt; only its start counts.
    {RunOptionId::MaxReceiptKB, "maxReceiptKB", RunOptionKind::Limit, "64", TrayWrites::Nothing},
    // Time spent in RETRY rounds in one run; 0: no RETRY is waited for.
    {RunOptionId::MaxRetryMinutes, "maxRetryMinutes", RunOptionKind::LimitOrZero, "60",
     TrayWrites::Nothing},
    // Each DownloadFile, PDFReport and Image.
    {RunOptionId::DownloadDeadlineMinutes, "downloadDeadlineMinutes", RunOptionKind::Limit, "15",
     TrayWrites::Nothing},
    // Empty: journal.sqlite in the spool folder.
    {RunOptionId::JournalFile, "journalFile", RunOptionKind::Text, "", TrayWrites::Nothing},
    // Below 0: the journal is never pruned.
    {RunOptionId::JournalKeepDays, "journalKeepDays", RunOptionKind::LimitOrOff, "730",
     TrayWrites::Nothing},
    {RunOptionId::PrintWaitSeconds, "printWaitSeconds", RunOptionKind::Number, "30",
     TrayWrites::Nothing},
    // The whole transfer of the command file, however steadily it arrives.
    {RunOptionId::CommandDownloadMinutes, "commandDownloadMinutes", RunOptionKind::Limit, "15",
     TrayWrites::Nothing},
    // The whole run: past it no further command starts.
    {RunOptionId::MaxRunMinutes, "maxRunMinutes", RunOptionKind::Limit, "120", TrayWrites::Nothing},
    // What one printed page may hold before its further drawing is left out.
    {RunOptionId::MaxPageMB, "maxPageMB", RunOptionKind::Limit, "256", TrayWrites::Nothing},
    // "off" (or "0") runs without the sandbox, for troubleshooting; any other value keeps it.
    {RunOptionId::Sandbox, "sandbox", RunOptionKind::Text, "on", TrayWrites::Nothing},
    // Days a printed document is kept for printing again; 0: none is kept.
    {RunOptionId::PrintKeepDays, "printKeepDays", RunOptionKind::LimitOrZero, "7",
     TrayWrites::Nothing},
}};

constexpr const RunOption& RunOptionOf(RunOptionId id) {
    return kRunOptions[static_cast<std::size_t>(id)];
}

namespace run_option_detail {

constexpr bool RowsStandAtTheirIds() {
    for (std::size_t i = 0; i < kRunOptions.size(); ++i)
        if (static_cast<std::size_t>(kRunOptions[i].id) != i) return false;
    return true;
}
static_assert(RowsStandAtTheirIds(), "each row of kRunOptions stands at the place of its id");

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

constexpr bool KeysDiffer() {
    for (std::size_t i = 0; i < kRunOptions.size(); ++i)
        for (std::size_t j = i + 1; j < kRunOptions.size(); ++j)
            if (SameKey(kRunOptions[i].key, kRunOptions[j].key)) return false;
    return true;
}
static_assert(KeysDiffer(), "no two keys of kRunOptions differ in case only");

// A default of a number kind: an optional minus and digits.
constexpr int DefaultNumber(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    int value = 0;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace run_option_detail

// Whether key (as a file writes it, in any case) is the key of option.
constexpr bool IsRunOptionKey(const RunOption& option, std::string_view key) {
    return run_option_detail::SameKey(option.key, key);
}

// The defaults of the table as the runner keeps them.
constexpr int DefaultRunOptionNumber(RunOptionId id) {
    return run_option_detail::DefaultNumber(RunOptionOf(id).defaultValue);
}
constexpr bool DefaultRunOptionOn(RunOptionId id) { return DefaultRunOptionNumber(id) != 0; }
constexpr std::string_view DefaultRunOptionText(RunOptionId id) {
    return RunOptionOf(id).defaultValue;
}

// The options of one run: the defaults of the table, then what the run description file
// says, then the three folders as the run made them.
struct RunOptions {
    bool debug = DefaultRunOptionOn(RunOptionId::Debug);
    bool hl7Terminator = DefaultRunOptionOn(RunOptionId::Hl7Terminator);
    int copies = DefaultRunOptionNumber(RunOptionId::Copies);
    std::string outputFileName{DefaultRunOptionText(RunOptionId::OutputFileName)};
    std::string pdfDirectory{DefaultRunOptionText(RunOptionId::PdfDirectory)};
    std::string format{DefaultRunOptionText(RunOptionId::Format)};
    std::string version{DefaultRunOptionText(RunOptionId::Version)};
    std::string abnormalFlag{DefaultRunOptionText(RunOptionId::AbnormalFlag)};
    std::string sortFlag{DefaultRunOptionText(RunOptionId::SortFlag)};
    std::string partialFlag{DefaultRunOptionText(RunOptionId::PartialFlag)};
    std::string accountNumber{DefaultRunOptionText(RunOptionId::AccountNumber)};
    std::string spoolFileDirectory{DefaultRunOptionText(RunOptionId::SpoolFileDirectory)};
    std::string keyFile{DefaultRunOptionText(RunOptionId::KeyFile)};
    std::string fileExt{DefaultRunOptionText(RunOptionId::FileExt)};
    std::string dataDirectory{DefaultRunOptionText(RunOptionId::DataDirectory)};
    std::string printerName{DefaultRunOptionText(RunOptionId::PrinterName)};
    int maxCommandFileMB = DefaultRunOptionNumber(RunOptionId::MaxCommandFileMB);
    int maxCommandLineMB = DefaultRunOptionNumber(RunOptionId::MaxCommandLineMB);
    int maxReceiptKB = DefaultRunOptionNumber(RunOptionId::MaxReceiptKB);
    int maxRetryMinutes = DefaultRunOptionNumber(RunOptionId::MaxRetryMinutes);
    int downloadDeadlineMinutes = DefaultRunOptionNumber(RunOptionId::DownloadDeadlineMinutes);
    std::string journalFile{DefaultRunOptionText(RunOptionId::JournalFile)};
    int journalKeepDays = DefaultRunOptionNumber(RunOptionId::JournalKeepDays);
    int printWaitSeconds = DefaultRunOptionNumber(RunOptionId::PrintWaitSeconds);
    int commandDownloadMinutes = DefaultRunOptionNumber(RunOptionId::CommandDownloadMinutes);
    int maxRunMinutes = DefaultRunOptionNumber(RunOptionId::MaxRunMinutes);
    int maxPageMB = DefaultRunOptionNumber(RunOptionId::MaxPageMB);
    std::string sandbox{DefaultRunOptionText(RunOptionId::Sandbox)};
    int printKeepDays = DefaultRunOptionNumber(RunOptionId::PrintKeepDays);
};

}  // namespace tessaro
