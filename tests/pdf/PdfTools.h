#pragma once
// Reads real PDF files back with the command-line PDF tools (qpdf, poppler-utils) and
// ImageMagick, and gives each test a fresh folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::testing {

struct ToolResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line; arguments must be quoted by the caller (Quote).
inline ToolResult RunTool(const std::string& command) {
    ToolResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// qpdf --check: 0 for a good file (2 = errors, 3 = warnings only).
inline ToolResult QpdfCheck(const std::string& path) { return RunTool("qpdf --check " + Quote(path)); }

inline std::string PdfText(const std::string& path) {
    return RunTool("pdftotext -enc UTF-8 " + Quote(path) + " -").output;
}

// One word of pdftotext -bbox: page coordinates in points from the top left corner.
struct Word {
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text;
};

inline std::vector<Word> PdfWords(const std::string& path) {
    const std::string html = RunTool("pdftotext -bbox -enc UTF-8 " + Quote(path) + " -").output;
    std::vector<Word> words;
    int page = 0;
    size_t at = 0;
    for (;;) {
        const size_t pageAt = html.find("<page ", at);
        const size_t wordAt = html.find("<word ", at);
        if (wordAt == std::string::npos) break;
        if (pageAt != std::string::npos && pageAt < wordAt) {
            ++page;
            at = pageAt + 1;
            continue;
        }
        Word word;
        word.page = page;
        std::sscanf(html.c_str() + wordAt, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                    &word.xMin, &word.yMin, &word.xMax, &word.yMax);
        const size_t textAt = html.find('>', wordAt) + 1;
        word.text = html.substr(textAt, html.find("</word>", textAt) - textAt);
        words.push_back(word);
        at = textAt;
    }
    return words;
}

inline const Word* FindWord(const std::vector<Word>& words, const std::string& text) {
    for (const Word& word : words)
        if (word.text == text) return &word;
    return nullptr;
}

// Everything in a folder, names only.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vastrel-pdf-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace tessaro::testing
