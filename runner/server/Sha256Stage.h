#pragma once
// A stage of the body pipeline that computes the SHA-256 of the body bytes as they pass on
// to the next sink, so that a downloaded file's digest comes from the bytes that were
// written and not from reading the file back.
//
// The hash is the dearest step of a download (it costs more than receiving the body and
// writing it together), so it runs on a worker thread of the stage's own: the bytes are
// passed on at once and copied into one of a few blocks that rotate; a full block goes to
// the worker, and the receiving thread waits only when every block is still being hashed.
// Memory stays at kBlocks blocks whatever the size of the body. The first block's worth of
// a body is hashed on the spot as it arrives, without a copy: a body no larger (a picture,
// most attachments) takes neither a thread nor a block of memory, which would cost it more
// than its hash.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/HttpSession.h"
#include "system/ContentDigest.h"

namespace tessaro {

class Sha256Stage final : public BodySink {
public:
    // How much is gathered before the worker hashes it, and how many such blocks there are.
    static constexpr size_t kBlockSize = size_t{1} << 20;
    static constexpr size_t kBlocks = 3;

    explicit Sha256Stage(BodySink& next, size_t blockSize = kBlockSize);
    // Stops the worker without waiting for the blocks it has not begun.
    ~Sha256Stage() override;
    Sha256Stage(const Sha256Stage&) = delete;
    Sha256Stage& operator=(const Sha256Stage&) = delete;

    void begin() override { next_.begin(); }
    bool take(const char* data, size_t size) override;
    // Hands the rest to the worker before the next sink writes out what it holds, then
    // waits for the worker, so that the writes and the hash of the last block overlap.
    void end() override;

    // The digest of every byte handed on so far (a piece the next sink refused included,
    // as it was handed on). It waits for the worker, so it is right after a transfer that
    // stopped without end() as well.
    std::string sha256();

private:
    // Gathers bytes that have already gone on to the next sink.
    void gather(const char* data, size_t size);
    // Waits until the block to be filled next is no longer being hashed.
    void waitForFreeBlock();
    // Passes the block being filled to the worker (hashed here when there is none).
    void handOver();
    // Hashes the last partial block and waits until every block handed over is hashed;
    // the worker has ended when it returns.
    void finish();
    bool startWorker();
    void stopWorker();
    void work();

    BodySink& next_;
    const size_t blockSize_;
    std::array<std::unique_ptr<char[]>, kBlocks> blocks_;

    // The receiving thread's own: the block it fills and how much of it is filled.
    size_t fill_ = 0;
    size_t used_ = 0;
    // The thread could not be started: everything is hashed on the receiving thread.
    bool threadless_ = false;
    // Bytes hashed as they arrived, before any block was used (at most a block's size).
    size_t onTheSpot_ = 0;

    // The worker alone touches hash_ while it runs; the receiving thread reads it only once
    // the worker has ended.
    Sha256 hash_;
    std::thread worker_;

    std::mutex mutex_;
    std::condition_variable queuedCv_;  // the worker waits for a block or for the stop
    std::condition_variable freedCv_;   // the receiving thread waits for a free block
    // Guarded by mutex_: the blocks handed over form a queue of queued_ blocks that starts
    // at head_, in the order they were filled.
    size_t head_ = 0;
    size_t queued_ = 0;
    std::array<size_t, kBlocks> sizes_{};
    bool stop_ = false;
};

}  // namespace tessaro
