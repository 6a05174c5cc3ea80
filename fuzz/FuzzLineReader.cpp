// The command file's line reader and the RETRY test of its first line. The first two bytes
// choose the longest line and the read buffer's size (both small, so that lines longer than
// the limit and lines that span many buffers are the common case); the rest is the command
// file. Every line handed out is compared with the same file split in memory: lines end at
// LF, one CR before it is dropped, a line longer than the limit is reported as too long and
// empty, and the last line needs no line end.
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "control/LineReader.h"
#include "control/RunSequence.h"

namespace {

// The next line of text as the reader must give it; false at the end.
bool ExpectedLine(std::string_view& rest, size_t maxLength, std::string_view& line, bool& tooLong) {
    if (rest.empty()) return false;
    const size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    tooLong = line.size() > maxLength;
    if (tooLong) line = {};
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessaro;
    if (size < 2) return 0;
    const size_t maxLength = data[0] % 64;
    const size_t bufferSize = 1 + data[1] % 32;
    data += 2;
    size -= 2;
    const std::string path = fuzz::InputAsFile(data, size, "HEM1.TMP");
    std::string_view expected(reinterpret_cast<const char*>(data), size);

    LineReader reader(path, maxLength, bufferSize);
    if (!reader.isOpen()) std::abort();
    std::string_view line, want;
    bool tooLong = false, wantTooLong = false;
    bool first = true;
    for (;;) {
        const bool got = reader.next(line, tooLong);
        const bool more = ExpectedLine(expected, maxLength, want, wantTooLong);
        if (got != more) std::abort();
        if (!got) break;
        if (line != want || tooLong != wantTooLong) std::abort();
        if (first) {
            // The run asks again after the wait the RETRY line gives; the wait is read as the
            // run reads it.
            if (IsRetryLine(std::string(line))) (void)AtoI(GetField(line, '^', 2));
            first = false;
        }
    }
    if (reader.failed()) std::abort();
    // Past the end the reader stays at the end.
    if (reader.next(line, tooLong) || !line.empty()) std::abort();
    return 0;
}
