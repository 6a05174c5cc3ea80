#include "control/RunOptions.h"

#include <fstream>
#include <optional>

#include "commands/Fields.h"
#include "commands/Numbers.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

// Where the value of each option of the table goes in RunOptions.
struct OptionField {
    std::string RunOptions::*text = nullptr;  // Text and KeyFile
    int RunOptions::*number = nullptr;        // Number, Limit and LimitOrZero
    bool RunOptions::*on = nullptr;           // Switch and OnOff
};

OptionField FieldOf(RunOptionId id) {
    switch (id) {
    case RunOptionId::Debug:
        return {nullptr, nullptr, &RunOptions::debug};
    case RunOptionId::SpoolFileDirectory:
        return {&RunOptions::spoolFileDirectory};
    case RunOptionId::DataDirectory:
        return {&RunOptions::dataDirectory};
    case RunOptionId::PrinterName:
        return {&RunOptions::printerName};
    case RunOptionId::AccountNumber:
        return {&RunOptions::accountNumber};
    case RunOptionId::PartialFlag:
        return {&RunOptions::partialFlag};
    case RunOptionId::SortFlag:
        return {&RunOptions::sortFlag};
    case RunOptionId::AbnormalFlag:
        return {&RunOptions::abnormalFlag};
    case RunOptionId::Format:
        return {&RunOptions::format};
    case RunOptionId::PdfDirectory:
        return {&RunOptions::pdfDirectory};
    case RunOptionId::FileExt:
        return {&RunOptions::fileExt};
    case RunOptionId::KeyFile:
        return {&RunOptions::keyFile};
    case RunOptionId::Copies:
        return {nullptr, &RunOptions::copies};
    case RunOptionId::Hl7Terminator:
        return {nullptr, nullptr, &RunOptions::hl7Terminator};
    case RunOptionId::Version:
        return {&RunOptions::version};
    case RunOptionId::OutputFileName:
        return {&RunOptions::outputFileName};
    case RunOptionId::MaxCommandFileMB:
        return {nullptr, &RunOptions::maxCommandFileMB};
    case RunOptionId::MaxCommandLineMB:
        return {nullptr, &RunOptions::maxCommandLineMB};
    case RunOptionId::MaxReceiptKB:
        return {nullptr, &RunOptions::maxReceiptKB};
    case RunOptionId::MaxRetryMinutes:
        return {nullptr, &RunOptions::maxRetryMinutes};
    case RunOptionId::DownloadDeadlineMinutes:
        return {nullptr, &RunOptions::downloadDeadlineMinutes};
    case RunOptionId::JournalFile:
        return {&RunOptions::journalFile};
    case RunOptionId::JournalKeepDays:
        return {nullptr, &RunOptions::journalKeepDays};
    case RunOptionId::PrintWaitSeconds:
        return {nullptr, &RunOptions::printWaitSeconds};
    case RunOptionId::CommandDownloadMinutes:
        return {nullptr, &RunOptions::commandDownloadMinutes};
    case RunOptionId::MaxRunMinutes:
        return {nullptr, &RunOptions::maxRunMinutes};
    case RunOptionId::MaxPageMB:
        return {nullptr, &RunOptions::maxPageMB};
    case RunOptionId::Sandbox:
        return {&RunOptions::sandbox};
    case RunOptionId::PrintKeepDays:
        return {nullptr, &RunOptions::printKeepDays};
    }
    return {};
}

// The value as a whole number in decimal, with an optional minus sign and nothing else;
// nothing for a blank, a word or a number followed by anything.
std::optional<int> WholeNumber(const std::string& value) {
    size_t i = value.size() > 1 && value[0] == '-' ? 1 : 0;
    if (i == value.size()) return std::nullopt;
    for (size_t j = i; j < value.size(); ++j)
        if (value[j] < '0' || value[j] > '9') return std::nullopt;
    const int number = AtoI(value);
    // AtoI saturates; a number that does not fit is still below or above zero.
    return number;
}

std::string TrimBlanks(std::string text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void ApplyLine(std::string_view line, RunState& state) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const auto p = static_cast<long long>(eq);
    const std::string key = TrimBlanks(SubString(line, 1, p));
    const std::string value = TrimBlanks(SubString(line, p + 2, 999));
    if (key.empty()) return;

    for (const RunOption& option : kRunOptions) {
        if (!IsRunOptionKey(option, key)) continue;
        RunOptions& options = state.options;
        const OptionField field = FieldOf(option.id);
        switch (option.kind) {
        case RunOptionKind::Text:
            options.*field.text = value;
            break;
        case RunOptionKind::Switch:
            options.*field.on = true;
            if (option.id == RunOptionId::Debug) state.log.setDebug(true);
            break;
        case RunOptionKind::OnOff:
            options.*field.on = AtoI(value) != 0;
            break;
        case RunOptionKind::Number:
            options.*field.number = AtoI(value);
            break;
        case RunOptionKind::Limit:
        case RunOptionKind::LimitOrZero: {
            const int number = AtoI(value);
            if (number > 0 || (option.kind == RunOptionKind::LimitOrZero && value == "0"))
                options.*field.number = number;
            break;
        }
        case RunOptionKind::LimitOrOff:
            // A bound of 0, a blank or a word keeps what was there, as with Limit: a slip
            // must never remove what the bound keeps.
            if (const std::optional<int> number = WholeNumber(value)) {
                if (*number > 0)
                    options.*field.number = *number;
                else if (*number < 0)
                    options.*field.number = -1;
            }
            break;
        case RunOptionKind::KeyFile: {
            options.*field.text = value;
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

Result<void> ReadIniFile(const std::string& path, RunState& state) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return LastSystemError();
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ApplyLine(line, state);
    }
    if (file.bad()) return Error{"read error"};
    return Ok();
}

}  // namespace tessaro
