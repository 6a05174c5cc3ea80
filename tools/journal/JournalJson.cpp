#include "JournalJson.h"

#include <optional>

namespace tessaro {
namespace {

using nlohmann::json;

template <typename T>
json Optional(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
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
            {"started", run.started},
            {"ended", Optional(run.ended)},
            {"outcome", RunOutcomeText(run)},
            {"exitStatus", Optional(run.exitStatus)},
            {"pagesPrinted", Optional(run.pagesPrinted)},
            {"hl7Files", Optional(run.hl7Files)},
            {"pdfFiles", Optional(run.pdfFiles)},
            {"seconds", Optional(run.seconds)},
            {"serverHost", run.serverHost},
            {"retries", run.retries},
            {"items", run.items}};
}

json ItemJson(const JournalItem& item) {
    return {{"id", item.id},
            {"run", item.run},
            {"at", item.at},
            {"kind", item.kind},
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
