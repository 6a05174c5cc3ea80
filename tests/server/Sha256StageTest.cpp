// The SHA-256 stage of the body pipeline, fed directly: the digest its worker computes is
// that of exactly the bytes handed on, whatever the body's shape and however the transfer
// ends, while the next sink gets every byte in order at the moment it arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "server/HttpSession.h"
#include "server/Sha256Stage.h"
#include "system/ContentDigest.h"

namespace tessaro {
namespace {

std::string PlainSha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex();
}

// Bytes that differ from block to block, so that a block hashed twice, skipped or out of
// order changes the digest.
std::string Body(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// Keeps what it is handed; refuses every piece once it holds limit bytes or more.
class RecordingSink final : public BodySink {
public:
    explicit RecordingSink(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}
    void begin() override { ++begun; }
    bool take(const char* data, size_t size) override {
        bytes.append(data, size);
        return bytes.size() < limit_;
    }
    void end() override { ++ended; }

    std::string bytes;
    int begun = 0;
    int ended = 0;

private:
    size_t limit_;
};

// Hands body to the stage in pieces of the sizes given, in turn, until the body is through
// or the stage refuses a piece. After every piece the next sink must already hold all of
// it: the hash never holds bytes back from the file.
void Feed(Sha256Stage& stage, const RecordingSink& next, std::string_view body,
          const std::vector<size_t>& pieces) {
    stage.begin();
    size_t at = 0;
    for (size_t turn = 0; at < body.size(); ++turn) {
        const size_t size = std::min(pieces[turn % pieces.size()], body.size() - at);
        const bool more = stage.take(body.data() + at, size);
        at += size;
        ASSERT_EQ(next.bytes.size(), at);
        if (!more) return;
    }
}

TEST(Sha256Stage, DigestIsThatOfTheBytesHandedOnWhateverTheBodysShape) {
    constexpr size_t kSmall = 4096;
    constexpr size_t kChunk = HttpSession::kChunkSize;
    const struct {
        const char* shape;
        size_t blockSize;
        size_t bodySize;
        std::vector<size_t> pieces;
    } cases[] = {
        {"empty", Sha256Stage::kBlockSize, 0, {kChunk}},
        {"one byte", Sha256Stage::kBlockSize, 1, {kChunk}},
        {"exactly one block", Sha256Stage::kBlockSize, Sha256Stage::kBlockSize, {kChunk}},
        {"one block and a byte", Sha256Stage::kBlockSize, Sha256Stage::kBlockSize + 1, {kChunk}},
        {"many blocks as a download arrives", Sha256Stage::kBlockSize,
         7 * Sha256Stage::kBlockSize + 17, {kChunk}},
        {"many blocks in odd pieces", kSmall, 300 * kSmall + 5, {1, kSmall - 1, kSmall + 1, 3, 9973}},
        // One piece fills the whole ring several times over: the stage waits for the worker
        // inside a single take.
        {"pieces larger than all blocks", kSmall, 40 * kSmall + 1, {7 * kSmall + 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string body = Body(c.bodySize);
        RecordingSink next;
        Sha256Stage stage(next, c.blockSize);
        Feed(stage, next, body, c.pieces);
        stage.end();
        EXPECT_EQ(next.begun, 1);
        EXPECT_EQ(next.ended, 1);
        EXPECT_TRUE(next.bytes == body);
        EXPECT_EQ(stage.sha256(), PlainSha256(body));
    }
}

// A transfer that the next sink stops is dropped without end(): the digest asked for then
// is still that of every byte handed on, the refused piece included.
TEST(Sha256Stage, TransferStoppedByTheNextSinkGivesTheDigestOfWhatWasHandedOn) {
    const std::string body = Body(50 * 1000);
    RecordingSink next(2500);
    Sha256Stage stage(next, 1000);
    Feed(stage, next, body, {700});
    ASSERT_EQ(next.bytes.size(), 2800u);
    EXPECT_EQ(next.ended, 0);
    EXPECT_EQ(stage.sha256(), PlainSha256(std::string_view(body).substr(0, 2800)));
}

// The digest of a body so far may be asked for halfway; the hash goes on with the bytes
// after it.
TEST(Sha256Stage, DigestAskedHalfwayLeavesTheHashGoingOn) {
    const std::string body = Body(10 * 1000 + 3);
    RecordingSink next;
    Sha256Stage stage(next, 1000);
    const std::string_view half = std::string_view(body).substr(0, 4567);
    Feed(stage, next, half, {333});
    EXPECT_EQ(stage.sha256(), PlainSha256(half));
    for (size_t at = half.size(); at < body.size(); at += 999)
        stage.take(body.data() + at, std::min<size_t>(999, body.size() - at));
    stage.end();
    EXPECT_EQ(stage.sha256(), PlainSha256(body));
}

// A transfer that fails by an exception leaves the stage without end() or a digest asked
// for: it goes away with blocks still queued, and neither hangs nor leaves its worker.
TEST(Sha256Stage, GoesAwayWithBlocksQueuedWithoutEnd) {
    const std::string body = Body(64 * 1024 + 1);
    for (const size_t pieces : {size_t{1000}, size_t{64 * 1024 + 1}}) {
        RecordingSink next;
        {
            Sha256Stage stage(next, 512);
            Feed(stage, next, body, {pieces});
        }
        EXPECT_TRUE(next.bytes == body);
        EXPECT_EQ(next.ended, 0);
    }
}

}  // namespace
}  // namespace tessaro
