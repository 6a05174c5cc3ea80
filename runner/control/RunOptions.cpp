#include "control/RunOptions.h"

#include <fcntl.h>

#include <cstdint>
#include <optional>

#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "server/KeyFile.h"
#include "system/Files.h"

namespace tessaro {
namespace {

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
        const RunOptionField field = RunOptionFieldOf(option.id);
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
            // Read at once; whether the run may go on is decided at run start by how the
            // last named key file was read.
            state.keyFileRead = ReadKeyFile(value, state.parameters, state.keyFileCipherKey);
            break;
        }
        }
        return;
    }
}

}  // namespace

Result<void> ReadIniFile(const std::string& path, RunState& state) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return LastSystemError();
    const Result<std::string> content = ReadWholeFile(file.get(), SIZE_MAX);
    if (!content) return Error{"read error"};
    std::string_view rest = *content;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ApplyLine(line, state);
    }
    return Ok();
}

}  // namespace tessaro
