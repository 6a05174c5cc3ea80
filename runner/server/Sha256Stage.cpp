// The SHA-256 stage of the body pipeline, hashing on a worker thread of its own.

#include "server/Sha256Stage.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tessaro {

Sha256Stage::Sha256Stage(BodySink& next, size_t blockSize)
    : next_(next), blockSize_(std::max<size_t>(blockSize, 1)) {}

Sha256Stage::~Sha256Stage() { stopWorker(); }

bool Sha256Stage::take(const char* data, size_t size) {
    // The next sink has the bytes first, so that the hash never holds back a write.
    const bool more = next_.take(data, size);
    gather(data, size);
    return more;
}

void Sha256Stage::end() {
    if (used_ > 0 && worker_.joinable()) handOver();
    next_.end();
    finish();
}

std::string Sha256Stage::sha256() {
    finish();
    return hash_.hex();
}

void Sha256Stage::gather(const char* data, size_t size) {
    if (threadless_) {
        hash_.update(data, size);
        return;
    }
    if (onTheSpot_ < blockSize_) {
        // No block has been handed over yet, so no worker runs: hash_ is this thread's.
        const size_t piece = std::min(size, blockSize_ - onTheSpot_);
        hash_.update(data, piece);
        onTheSpot_ += piece;
        data += piece;
        size -= piece;
    }
    while (size > 0) {
        if (used_ == 0) waitForFreeBlock();
        std::unique_ptr<char[]>& block = blocks_[fill_];
        // Left uninitialised: every byte the worker reads has been copied in first.
        if (!block) block = std::make_unique_for_overwrite<char[]>(blockSize_);
        const size_t piece = std::min(size, blockSize_ - used_);
        std::memcpy(block.get() + used_, data, piece);
        used_ += piece;
        data += piece;
        size -= piece;
        if (used_ == blockSize_) handOver();
    }
}

void Sha256Stage::waitForFreeBlock() {
    // Without a worker nothing is queued.
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    freedCv_.wait(lock, [this] { return queued_ < kBlocks; });
}

void Sha256Stage::handOver() {
    if (!worker_.joinable() && !startWorker()) {
        hash_.update(blocks_[fill_].get(), used_);
        used_ = 0;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        sizes_[fill_] = used_;
        ++queued_;
    }
    queuedCv_.notify_one();
    fill_ = (fill_ + 1) % kBlocks;
    used_ = 0;
}

void Sha256Stage::finish() {
    if (worker_.joinable()) {
        if (used_ > 0) handOver();
        {
            std::unique_lock lock(mutex_);
            freedCv_.wait(lock, [this] { return queued_ == 0; });
        }
        stopWorker();
    } else if (used_ > 0) {
        // Less than a block arrived after the first one or since the worker last ran: not
        // worth a thread.
        hash_.update(blocks_[fill_].get(), used_);
        used_ = 0;
    }
}

bool Sha256Stage::startWorker() {
    if (threadless_) return false;
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    try {
        worker_ = std::thread([this] { work(); });
        return true;
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the hash goes on where the bytes arrive.
        threadless_ = true;
        return false;
    }
}

void Sha256Stage::stopWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    queuedCv_.notify_one();
    worker_.join();
}

void Sha256Stage::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queuedCv_.wait(lock, [this] { return stop_ || queued_ > 0; });
        // A stop leaves the blocks not yet begun: it comes after finish() has seen them all
        // hashed, or when the stage goes away and nobody will read the digest.
        if (stop_) return;
        const size_t index = head_;
        const size_t size = sizes_[index];
        lock.unlock();
        // The receiving thread does not touch a block while it is queued.
        hash_.update(blocks_[index].get(), size);
        lock.lock();
        head_ = (head_ + 1) % kBlocks;
        --queued_;
        freedCv_.notify_one();
    }
}

}  // namespace tessaro
