#pragma once
// Small helpers shared by the tests of data files, downloads, attachments and receipts
// (temporary folders and whole-file reads and writes come from TestFiles.h).

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace tessaro::testing {

// A full disk: a tiny tmpfs mounted on path (created when missing) and filled to its last
// block, so that creating a file there works and writing into it fails with ENOSPC. Needs
// root; mounted() is false elsewhere. Unmounted when it goes.
class FullFolder {
public:
    explicit FullFolder(const std::string& path) : path_(path) {
        std::filesystem::create_directories(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=64k,mode=0777") == 0;
        if (!mounted_) return;
        const int fd =
            ::open((path + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    ~FullFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

inline uint32_t Crc32Of(const std::string& bytes) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Bytes that look random but are the same on every run.
inline std::string PatternBytes(size_t size, uint32_t seed = 12345) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Appends four bytes to data so that the CRC-32 of the result is target.
inline std::string WithCrc(std::string data, uint32_t target) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // Walk back from the wanted register to find the four table indexes, then forward from
    // the register after data to find the bytes that select them.
    uint32_t reg = ~target;
    uint8_t index[4];
    for (int i = 3; i >= 0; --i) {
        int k = 0;
        while ((table[k] >> 24) != (reg >> 24)) ++k;
        index[i] = static_cast<uint8_t>(k);
        reg = (reg ^ table[k]) << 8;
    }
    reg = ~Crc32Of(data);
    for (int i = 0; i < 4; ++i) {
        data += static_cast<char>((reg ^ index[i]) & 0xFF);
        reg = table[index[i]] ^ (reg >> 8);
    }
    return data;
}

// A small, valid one-page PDF with the given text on its page.
inline std::string MakeTestPdf(const std::string& text = "Attachment") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    const std::string stream = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    objects[3] =
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

inline int CountOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tessaro::testing
