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
#include <type_traits>

namespace tessaro {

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

// Every key of the file, one row each, in the order the tray program writes them; the keys
// it never writes come last. A new option is one more row here and nothing else: the id, the
// row of kRunOptions and the field of RunOptions all come from it, and so do the reader's
// place for the value and the tray program's setting.
//
// X(id, key as the tray program writes it, kind, default as the file would write it,
//   what the tray program writes, field of RunOptions -- and of the tray program's
//   settings, where it writes one)
//
// The runner compares keys without regard to case. The field's type follows from the kind:
// text for Text and KeyFile, on or off for Switch and OnOff, a whole number for the rest.
#define TESSARO_RUN_OPTIONS(X)                                                               \
    X(Debug, "debug", Switch, "0", OnlyWhenOn, debug)                                        \
    X(SpoolFileDirectory, "spoolFileDirectory", Text, "", Setting, spoolFileDirectory)       \
    X(DataDirectory, "dataDirectory", Text, "", Setting, dataDirectory)                      \
    X(PrinterName, "printerName", Text, "", Setting, printerName)                            \
    X(AccountNumber, "accountNumber", Text, "", Setting, accountNumber)                      \
    X(PartialFlag, "partialFlag", Text, "B", Setting, partialFlag)                           \
    X(SortFlag, "sortFlag", Text, "S", SettingOrDefault, sortFlag)                           \
    X(AbnormalFlag, "abnormalFlag", Text, "B", Default, abnormalFlag)                        \
    X(Format, "format", Text, "R", Setting, format)                                          \
    X(PdfDirectory, "PDFDirectory", Text, "", Setting, pdfDirectory)                         \
    X(FileExt, "fileExt", Text, "", Setting, fileExt)                                        \
    X(KeyFile, "keyFile", KeyFile, "", Setting, keyFile)                                     \
    X(Copies, "copies", Number, "1", SettingOrDefault, copies)                               \
    X(Hl7Terminator, "HL7Terminator", OnOff, "0", SettingOrDefault, hl7Terminator)           \
    X(Version, "version", Text, "2.0", Nothing, version)                                     \
    X(OutputFileName, "outputFileName", Text, "", Nothing, outputFileName)                   \
    /* Bounds of the server exchange. The whole command file: */                             \
    X(MaxCommandFileMB, "maxCommandFileMB", Limit, "512", Nothing, maxCommandFileMB)         \
    /* One line of it (an HL7 line may carry a document). */                                 \
    X(MaxCommandLineMB, "maxCommandLineMB", Limit, "64", Nothing, maxCommandLineMB)          \
    /* The answer to a batch receipt; only its start counts. */                              \
    X(MaxReceiptKB, "maxReceiptKB", Limit, "64", Nothing, maxReceiptKB)                      \
    /* Time spent in RETRY rounds in one run; 0: no RETRY is waited for. */                  \
    X(MaxRetryMinutes, "maxRetryMinutes", LimitOrZero, "60", Nothing, maxRetryMinutes)       \
    /* Each DownloadFile, PDFReport and Image. */                                            \
    X(DownloadDeadlineMinutes, "downloadDeadlineMinutes", Limit, "15", Nothing,              \
      downloadDeadlineMinutes)                                                               \
    /* Empty: journal.sqlite in the spool folder. */                                         \
    X(JournalFile, "journalFile", Text, "", Nothing, journalFile)                            \
    /* Below 0: the journal is never pruned. */                                              \
    X(JournalKeepDays, "journalKeepDays", LimitOrOff, "730", Nothing, journalKeepDays)       \
    X(PrintWaitSeconds, "printWaitSeconds", Number, "30", Nothing, printWaitSeconds)         \
    /* The whole transfer of the command file, however steadily it arrives. */               \
    X(CommandDownloadMinutes, "commandDownloadMinutes", Limit, "15", Nothing,                \
      commandDownloadMinutes)                                                                \
    /* The whole run: past it no further command starts. */                                  \
    X(MaxRunMinutes, "maxRunMinutes", Limit, "120", Nothing, maxRunMinutes)                  \
    /* What one printed page may hold before its further drawing is left out. */             \
    X(MaxPageMB, "maxPageMB", Limit, "256", Nothing, maxPageMB)                              \
    /* "off" (or "0") runs without the sandbox, for troubleshooting; any other value keeps  \
       it. */                                                                                \
    X(Sandbox, "sandbox", Text, "on", Nothing, sandbox)                                      \
    /* Days a printed document is kept for printing again; 0: none is kept. */              \
    X(PrintKeepDays, "printKeepDays", LimitOrZero, "7", Nothing, printKeepDays)

// One key of the file, in the order of the rows.
enum class RunOptionId : std::size_t {
#define TESSARO_RUN_OPTION_ID(id, key, kind, value, writes, field) id,
    TESSARO_RUN_OPTIONS(TESSARO_RUN_OPTION_ID)
#undef TESSARO_RUN_OPTION_ID
};

inline constexpr std::size_t kRunOptionCount = 0
#define TESSARO_RUN_OPTION_ONE(id, key, kind, value, writes, field) +1
    TESSARO_RUN_OPTIONS(TESSARO_RUN_OPTION_ONE)
#undef TESSARO_RUN_OPTION_ONE
    ;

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
#define TESSARO_RUN_OPTION_ROW(id, key, kind, value, writes, field) \
    {RunOptionId::id, key, RunOptionKind::kind, value, TrayWrites::writes},
    TESSARO_RUN_OPTIONS(TESSARO_RUN_OPTION_ROW)
#undef TESSARO_RUN_OPTION_ROW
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

// The type a value of each kind is kept in.
template <RunOptionKind kind>
using RunOptionValue =
    std::conditional_t<kind == RunOptionKind::Text || kind == RunOptionKind::KeyFile, std::string,
                       std::conditional_t<kind == RunOptionKind::Switch ||
                                              kind == RunOptionKind::OnOff,
                                          bool, int>>;

template <RunOptionKind kind>
RunOptionValue<kind> DefaultRunOptionValue(RunOptionId id) {
    if constexpr (std::is_same_v<RunOptionValue<kind>, std::string>)
        return std::string(DefaultRunOptionText(id));
    else if constexpr (std::is_same_v<RunOptionValue<kind>, bool>)
        return DefaultRunOptionOn(id);
    else
        return DefaultRunOptionNumber(id);
}

// The options of one run: the defaults of the table, then what the run description file
// says, then the three folders as the run made them.
struct RunOptions {
#define TESSARO_RUN_OPTION_FIELD(id, key, kind, value, writes, field) \
    RunOptionValue<RunOptionKind::kind> field =                       \
        DefaultRunOptionValue<RunOptionKind::kind>(RunOptionId::id);
    TESSARO_RUN_OPTIONS(TESSARO_RUN_OPTION_FIELD)
#undef TESSARO_RUN_OPTION_FIELD
};

// Where the value of an option goes in RunOptions: one of the three is set, as the kind says.
struct RunOptionField {
    std::string RunOptions::*text = nullptr;  // Text and KeyFile
    int RunOptions::*number = nullptr;        // Number and the limits
    bool RunOptions::*on = nullptr;           // Switch and OnOff
};

namespace run_option_detail {
constexpr RunOptionField FieldFrom(std::string RunOptions::*text) { return {text, nullptr, nullptr}; }
constexpr RunOptionField FieldFrom(int RunOptions::*number) { return {nullptr, number, nullptr}; }
constexpr RunOptionField FieldFrom(bool RunOptions::*on) { return {nullptr, nullptr, on}; }
}  // namespace run_option_detail

inline constexpr std::array<RunOptionField, kRunOptionCount> kRunOptionFields{{
#define TESSARO_RUN_OPTION_PLACE(id, key, kind, value, writes, field) \
    run_option_detail::FieldFrom(&RunOptions::field),
    TESSARO_RUN_OPTIONS(TESSARO_RUN_OPTION_PLACE)
#undef TESSARO_RUN_OPTION_PLACE
}};

constexpr RunOptionField RunOptionFieldOf(RunOptionId id) {
    return kRunOptionFields[static_cast<std::size_t>(id)];
}

namespace run_option_detail {
constexpr bool FieldsMatchKinds() {
    for (std::size_t i = 0; i < kRunOptions.size(); ++i) {
        const RunOptionKind kind = kRunOptions[i].kind;
        const RunOptionField field = kRunOptionFields[i];
        const bool text = kind == RunOptionKind::Text || kind == RunOptionKind::KeyFile;
        const bool on = kind == RunOptionKind::Switch || kind == RunOptionKind::OnOff;
        if ((field.text != nullptr) != text || (field.on != nullptr) != on ||
            (field.number != nullptr) != (!text && !on))
            return false;
    }
    return true;
}
static_assert(FieldsMatchKinds(), "each option's value is kept in a field of its kind's type");
}  // namespace run_option_detail

}  // namespace tessaro
