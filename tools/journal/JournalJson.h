#pragma once
// The journal tool's JSON output of runs and items, in a library of its own so that whatever
// reads a journal the way the tool does can write the same text.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/JournalStore.h"

namespace tessaro {

// The JSON text the tool prints. Texts in the journal are the bytes the server sent, often
// Windows-1252 names rather than UTF-8: bytes that are not UTF-8 come out as U+FFFD, so the
// output is always valid JSON and one odd name never stops the tool.
std::string JsonText(const nlohmann::json& value);

// "completed", "unfinished" or "exit N".
std::string RunOutcomeText(const JournalRun& run);

nlohmann::json RunJson(const JournalRun& run);
nlohmann::json ItemJson(const JournalItem& item);

// The texts the tool prints for runs --json, show --json and find --json.
std::string RunsJsonText(const std::vector<JournalRun>& runs);
std::string RunWithItemsJsonText(const JournalRun& run, const std::vector<JournalItem>& items);
std::string ItemsJsonText(const std::vector<JournalItem>& items);

}  // namespace tessaro
