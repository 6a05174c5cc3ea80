#pragma once
// What a run leaves in its spool folder: nothing but the delivery journal, which lives there.

#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::testing {

// The names in spool other than the journal's files (journal.sqlite and its -wal and -shm).
inline std::vector<std::string> SpoolLeftovers(const std::filesystem::path& spool) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(spool))
        if (entry.path().filename().string().rfind("journal.sqlite", 0) != 0)
            names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace tessaro::testing
