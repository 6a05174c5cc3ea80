// The download's CRC stage: the body passes through the CRC-32 stage into a file, in pieces
// as the HTTP client hands them on, and the file's block writer gathers them. The first two
// bytes choose the piece size and the block size; the third starts a CRC text as the server
// writes it (the rest of the line), and the rest is the body. The CRC computed on the way
// must equal zlib's over the whole body and the CRC of the written file, the file must hold
// the body, and the CRC text read the way the commands read it must give back a CRC
// printed in decimal.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "fields/Numbers.h"
#include "files/BinaryDownload.h"
#include "server/HttpSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessaro;
    if (size < 2) return 0;
    const size_t piece = 1 + (data[0] % 64) * 97;
    const size_t block = 1 + (data[1] % 32) * 331;
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    // The CRC text is the first line; the body is what follows it.
    const size_t lineEnd = rest.find('\n');
    const std::string_view crcText = rest.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);

    const std::string path = fuzz::ScratchFolder() + "/download.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    {
        FileBodySink file(fd, block);
        Crc32Stage crc(file);
        crc.begin();
        for (size_t at = 0; at < body.size(); at += piece) {
            const size_t n = std::min(piece, body.size() - at);
            if (!crc.take(body.data() + at, n)) std::abort();
        }
        crc.end();
        if (!file.error() || file.bytes() != body.size()) std::abort();
        const uint32_t whole = static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        if (crc.crc() != whole) std::abort();
        ::close(fd);
        // FileCrc32 gives 0 for a file it cannot read, and for an empty one.
        if (FileCrc32(path) != whole) std::abort();
        std::ifstream written(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)),
                                std::istreambuf_iterator<char>());
        if (bytes != body) std::abort();
        if (ParseCrc32(std::to_string(whole)) != whole) std::abort();
    }
    (void)ParseCrc32(crcText);
    return 0;
}
