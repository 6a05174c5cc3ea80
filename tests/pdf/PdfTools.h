#pragma once
// Reads real PDF files back with the command-line PDF tools (qpdf, poppler-utils) and
// ImageMagick (through RunTool), and gives each test a fresh folder (TempFolder).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "RunTool.h"
#include "TestFiles.h"

namespace tessaro::testing {

// qpdf --check: 0 for a good file (2 = errors, 3 = warnings only).
inline ToolResult QpdfCheck(const std::string& path) {
    return RunTool("qpdf --check " + Quote(path));
}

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
        std::sscanf(html.c_str() + wordAt,
                    "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &word.xMin,
                    &word.yMin, &word.xMax, &word.yMax);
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

// Everything in a folder, names only, in order.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    const std::set<std::string> names = ListFolder(folder);
    return {names.begin(), names.end()};
}

}  // namespace tessaro::testing
