#include "JournalJson.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace tessaro {
namespace {

using nlohmann::json;

template <typename T>
json Optional(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// Texts in the journal come from outside (a server's batch ids, names and answers, a
// receipt cut in the middle of a character): they may hold bytes that are not UTF-8 and
// control bytes. Such a byte is shown as "\xNN"; in JSON only the bytes that are not UTF-8
// are (the JSON writer escapes control characters itself), so the JSON is always valid; on a
// terminal also the control characters, C1 included, so that no escape sequence from the
// server reaches it.
enum class Escape { Json, Terminal };

std::string HexByte(unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
}

// The length of the UTF-8 character at text[at], or 0 when none begins there (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t Utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

std::string Escaped(std::string_view text, Escape escape) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto first = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8Length(text, at);
        const bool control = length == 1
                                 ? first < 0x20 || first == 0x7F
                                 : length == 2 && first == 0xC2 &&
                                       static_cast<unsigned char>(text[at + 1]) < 0xA0;  // C1
        if (length == 0 || (escape == Escape::Terminal && control)) {
            const size_t bytes = std::max<size_t>(length, 1);
            for (size_t i = 0; i < bytes; ++i)
                shown += HexByte(static_cast<unsigned char>(text[at + i]));
            at += bytes;
            continue;
        }
        shown.append(text, at, length);
        at += length;
    }
    return shown;
}

}  // namespace

std::string ForJson(std::string_view text) { return Escaped(text, Escape::Json); }
std::string ForTerminal(std::string_view text) { return Escaped(text, Escape::Terminal); }

namespace {

json Optional(const std::optional<std::string>& value) {
    return value ? json(ForJson(*value)) : json(nullptr);
}

}  // namespace

std::string JsonText(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string RunOutcomeText(const JournalRun& run) {
    if (!run.ended) return "unfinished";
    if (run.exitStatus && *run.exitStatus == 0) return "completed";
    return "exit " + (run.exitStatus ? std::to_string(*run.exitStatus) : std::string("-"));
}

json RunJson(const JournalRun& run) {
    return {{"run", run.id},
            {"started", ForJson(run.started)},
            {"ended", Optional(run.ended)},
            {"outcome", RunOutcomeText(run)},
            {"exitStatus", Optional(run.exitStatus)},
            {"pagesPrinted", Optional(run.pagesPrinted)},
            {"hl7Files", Optional(run.hl7Files)},
            {"pdfFiles", Optional(run.pdfFiles)},
            {"seconds", Optional(run.seconds)},
            {"serverHost", ForJson(run.serverHost)},
            {"retries", run.retries},
            {"items", run.items},
            {"sandbox", Optional(run.sandbox)},
            {"landlockAbi", Optional(run.landlockAbi)}};
}

json ItemJson(const JournalItem& item) {
    return {{"id", item.id},
            {"run", item.run},
            {"at", ForJson(item.at)},
            {"kind", ForJson(item.kind)},
            {"path", Optional(item.path)},
            {"printer", Optional(item.printer)},
            {"url", Optional(item.url)},
            {"pages", Optional(item.pages)},
            {"copies", Optional(item.copies)},
            {"jobId", Optional(item.jobId)},
            {"jobState", Optional(item.jobState)},
            {"size", Optional(item.size)},
            {"sha256", Optional(item.sha256)},
            {"crcAsked", Optional(item.crcAsked)},
            {"crcGot", Optional(item.crcGot)},
            {"outcome", Optional(item.outcome)},
            {"batchId", Optional(item.batchId)},
            {"attempts", Optional(item.attempts)},
            {"answer", Optional(item.answer)},
            {"repeatOfRun", Optional(item.repeatOfRun)}};
}

std::string RunsJsonText(const std::vector<JournalRun>& runs) {
    json list = json::array();
    for (const JournalRun& run : runs) list.push_back(RunJson(run));
    return JsonText(list);
}

std::string RunWithItemsJsonText(const JournalRun& run, const std::vector<JournalItem>& items) {
    json result = RunJson(run);
    result["itemList"] = json::array();
    for (const JournalItem& item : items) result["itemList"].push_back(ItemJson(item));
    return JsonText(result);
}

std::string ItemsJsonText(const std::vector<JournalItem>& items) {
    json list = json::array();
    for (const JournalItem& item : items) list.push_back(ItemJson(item));
    return JsonText(list);
}

}  // namespace tessaro
