#include "control/LineReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessaro {

LineReader::LineReader(const std::string& path, size_t maxLength, size_t bufferSize)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      maxLength_(maxLength),
      buffer_(fd_ ? std::max<size_t>(bufferSize, 1) : 0) {
    if (fd_) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Moves what is left to the front of the buffer and reads behind it. False when nothing more
// came (end of file, or a failed read).
bool LineReader::fill() {
    if (atEnd_ || !fd_) return false;
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        failed_ = got < 0;
        atEnd_ = true;
        return false;
    }
}

std::string_view LineReader::finish(std::string_view line, bool& tooLong) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLength_) {
        tooLong = true;
        return {};
    }
    return line;
}

bool LineReader::next(std::string_view& line, bool& tooLong) {
    tooLong = false;
    line = {};
    if (!fd_) return false;
    long_.clear();
    bool gathering = false;  // the line began in an earlier buffer
    size_t searched = 0;     // bytes after start_ known to hold no line end
    for (;;) {
        const char* from = buffer_.data() + start_;
        const size_t size = end_ - start_;
        if (const void* found = std::memchr(from + searched, '\n', size - searched)) {
            const size_t length = static_cast<size_t>(static_cast<const char*>(found) - from);
            start_ += length + 1;
            if (!gathering) {
                line = finish(std::string_view(from, length), tooLong);
                return true;
            }
            if (!tooLong) {
                long_.append(from, length);
                line = finish(long_, tooLong);
            }
            return true;
        }
        searched = size;
        if (size == buffer_.size()) {
            // A full buffer without a line end: the line goes on in the next read.
            gathering = true;
            // One byte beyond the limit may be the CR of the line end.
            if (!tooLong && long_.size() + size > maxLength_ + 1) {
                tooLong = true;
                std::string().swap(long_);
            }
            if (!tooLong) long_.append(from, size);
            start_ = end_;
            searched = 0;
        }
        if (!fill()) {
            // The end of the file: what is left is the last line, without a line end.
            const size_t rest = end_ - start_;
            start_ = end_;
            if (!gathering && rest == 0) return false;
            if (tooLong) return true;
            if (!gathering) {
                line = finish(std::string_view(buffer_.data() + end_ - rest, rest), tooLong);
                return true;
            }
            long_.append(buffer_.data() + end_ - rest, rest);
            line = finish(long_, tooLong);
            return true;
        }
    }
}

}  // namespace tessaro
