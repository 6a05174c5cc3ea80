#pragma once
// A stage of the body pipeline for a file that is synced to disk once whole: every few
// megabytes it asks the kernel to start writing out what the file sink has written so far,
// so that the disk works while the rest of the body arrives and the final fsync only waits
// for the last stretch. Nothing here waits for the disk, and a kernel that refuses the
// request changes nothing but the time the final fsync takes.

#include <fcntl.h>

#include <cstdint>

#include "server/HttpSession.h"

namespace tessaro {

class WritebackStage final : public BodySink {
public:
    // fd is the file the next sink writes into, which holds back at most behind bytes of
    // what it took.
    WritebackStage(BodySink& next, int fd, uint64_t behind) : next_(next), fd_(fd), behind_(behind) {}
    void begin() override { next_.begin(); }
    bool take(const char* data, size_t size) override {
        taken_ += size;
        if (taken_ >= started_ + behind_ + kStretch) {
            const uint64_t written = taken_ - behind_;
            ::sync_file_range(fd_, static_cast<off_t>(started_),
                              static_cast<off_t>(written - started_), SYNC_FILE_RANGE_WRITE);
            started_ = written;
        }
        return next_.take(data, size);
    }
    void end() override { next_.end(); }

    // How much is handed to the kernel at once.
    static constexpr uint64_t kStretch = 8u << 20;

private:
    BodySink& next_;
    int fd_;
    uint64_t behind_;
    uint64_t taken_ = 0;
    uint64_t started_ = 0;
};

}  // namespace tessaro
