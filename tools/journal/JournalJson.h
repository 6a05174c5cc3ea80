#pragma once
// The journal tool's JSON output of runs and items, in a library of its own so that whatever
// reads a journal the way the tool does can write the same text.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/JournalStore.h"

namespace tessaro {

// Texts in the journal are the bytes the server sent, often Windows-1252 names rather than
// UTF-8. ForJson shows each byte that is not UTF-8 as "\xNN", so the JSON stays valid and
// every item appears; ForTerminal also escapes control characters (C1 included), so no escape
// sequence from the server reaches the auditor's terminal.
std::string ForJson(std::string_view text);
std::string ForTerminal(std::string_view text);

// The JSON text the tool prints. Its texts have passed through ForJson; any byte that still
// is not UTF-8 comes out as U+FFFD rather than stopping the tool.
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
