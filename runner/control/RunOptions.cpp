#include "control/RunOptions.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "commands/Fields.h"
#include "commands/Numbers.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

enum class Kind { Text, Debug, Copies, Hl7Terminator, KeyFile, Limit, Number };

struct OptionKey {
    std::string_view key;  // upper case; the file may write it in any case
    Kind kind;
    std::string RunOptions::*text;  // for Text and KeyFile
    int RunOptions::*number = nullptr;  // for Limit and Number
};

// The keys of the run description file, in the order they are compared.
const std::array<OptionKey, 24> kKeys{{
    {"SPOOLFILEDIRECTORY", Kind::Text, &RunOptions::spoolFileDirectory},
    {"PDFDIRECTORY", Kind::Text, &RunOptions::pdfDirectory},
    {"DATADIRECTORY", Kind::Text, &RunOptions::dataDirectory},
    {"PRINTERNAME", Kind::Text, &RunOptions::printerName},
    {"ACCOUNTNUMBER", Kind::Text, &RunOptions::accountNumber},
    {"PARTIALFLAG", Kind::Text, &RunOptions::partialFlag},
    {"SORTFLAG", Kind::Text, &RunOptions::sortFlag},
    {"ABNORMALFLAG", Kind::Text, &RunOptions::abnormalFlag},
    {"VERSION", Kind::Text, &RunOptions::version},
    {"FORMAT", Kind::Text, &RunOptions::format},
    {"FILEEXT", Kind::Text, &RunOptions::fileExt},
    {"KEYFILE", Kind::KeyFile, &RunOptions::keyFile},
    {"DEBUG", Kind::Debug, nullptr},
    {"COPIES", Kind::Copies, nullptr},
    {"OUTPUTFILENAME", Kind::Text, &RunOptions::outputFileName},
    {"HL7TERMINATOR", Kind::Hl7Terminator, nullptr},
    {"MAXCOMMANDFILEMB", Kind::Limit, nullptr, &RunOptions::maxCommandFileMB},
    {"MAXCOMMANDLINEMB", Kind::Limit, nullptr, &RunOptions::maxCommandLineMB},
    {"MAXRECEIPTKB", Kind::Limit, nullptr, &RunOptions::maxReceiptKB},
    {"MAXRETRYMINUTES", Kind::Limit, nullptr, &RunOptions::maxRetryMinutes},
    {"DOWNLOADDEADLINEMINUTES", Kind::Limit, nullptr, &RunOptions::downloadDeadlineMinutes},
    {"JOURNALFILE", Kind::Text, &RunOptions::journalFile},
    {"JOURNALKEEPDAYS", Kind::Number, nullptr, &RunOptions::journalKeepDays},
    {"PRINTWAITSECONDS", Kind::Number, nullptr, &RunOptions::printWaitSeconds},
}};

std::string TrimBlanks(std::string text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void ApplyLine(std::string_view line, RunState& state) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const auto p = static_cast<long long>(eq);
    const std::string key = AsciiUpper(TrimBlanks(SubString(line, 1, p)));
    const std::string value = TrimBlanks(SubString(line, p + 2, 999));
    if (key.empty()) return;

    for (const OptionKey& option : kKeys) {
        if (option.key != key) continue;
        RunOptions& options = state.options;
        switch (option.kind) {
        case Kind::Text:
            options.*option.text = value;
            break;
        case Kind::Debug:
            options.debug = true;
            state.log.setDebug(true);
            break;
        case Kind::Copies:
            options.copies = AtoI(value);
            break;
        case Kind::Hl7Terminator:
            options.hl7Terminator = AtoI(value) != 0;
            break;
        case Kind::Limit: {
            // A bound that is not a positive number keeps its default; a run without a
            // bound is never what a site means. maxRetryMinutes may be 0: no RETRY waits.
            const int number = AtoI(value);
            if (number > 0 || (option.number == &RunOptions::maxRetryMinutes && value == "0"))
                options.*option.number = number;
            break;
        }
        case Kind::Number:
            options.*option.number = AtoI(value);
            break;
        case Kind::KeyFile: {
            options.keyFile = value;
            // Read at once; whether the run may go on is decided at run start, when the
            // last named key file is read again.
            std::string ignored;
            ReadKeyFile(value, state.parameters, state.keyFileCipherKey, ignored);
            break;
        }
        }
        return;
    }
}

}  // namespace

bool ReadIniFile(const std::string& path, RunState& state, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ApplyLine(line, state);
    }
    if (file.bad()) {
        error = "read error";
        return false;
    }
    return true;
}

}  // namespace tessaro
