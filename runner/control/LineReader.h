#pragma once
// Reads the spool file line by line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "system/UniqueFd.h"

namespace tessaro {

// Each line is at most maxLength bytes without its line end (a CR before the LF is dropped).
// A longer line is read past, never held in memory whole. A line that lies whole in the read
// buffer is handed out in place, without a copy.
class LineReader {
public:
    static constexpr size_t kDefaultBufferSize = 64 * 1024;

    LineReader(const std::string& path, size_t maxLength, size_t bufferSize = kDefaultBufferSize);

    bool isOpen() const { return static_cast<bool>(fd_); }
    // True once a read of the file failed; the lines up to there were handed out.
    bool failed() const { return failed_; }

    // The next line, valid until the next call; false at the end of the file. tooLong: the
    // line was longer than allowed; it is empty.
    bool next(std::string_view& line, bool& tooLong);

private:
    bool fill();
    std::string_view finish(std::string_view line, bool& tooLong);

    UniqueFd fd_;
    size_t maxLength_;
    std::vector<char> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool failed_ = false;
    bool atEnd_ = false;
    std::string long_;  // a line that did not fit in the buffer, gathered piece by piece
};

}  // namespace tessaro
