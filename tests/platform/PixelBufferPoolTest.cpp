/*
 * Exercises a pool that hands out reference-counted video buffers, and the buffers themselves. A
 * request carries its own limits and yields a status with a buffer, which is null on refusal;
 * dropping the last reference sends the buffer back to the pool for reuse. The pool serves either
 * buffers it allocates or ones it has adopted, and a discard switches it back to its own. The
 * tests tell recycled buffers from new ones by comparing addresses, so they control carefully
 * which references are still alive. The last two tests cover plane layout and lock counting
 * without a pool.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane::video {
namespace {

// Also supplies the pixel format for the shared buffers the tests adopt, so these match what the
// pool was created for.
PixelBufferAttributes outputAttributes() {
    return {.width = 1280, .height = 720, .pixelFormat = kPixelFormatNV12};
}

TEST(PixelBufferPool, RefusesTheSixthBufferWhileFiveAreOutAndServesAgainAfterARelease) {
    auto pool = PixelBufferPool::create(outputAttributes());
    ASSERT_TRUE(pool);
    // The threshold travels with each request; the pool is created without one.
    const PixelBufferPoolAuxAttributes aux{.allocationThreshold = 5};
    std::vector<PixelBufferRef> out;
    for (int i = 0; i < 5; ++i) {
        auto [status, buffer] = pool->createPixelBuffer(aux);
        ASSERT_EQ(status, PoolStatus::Success);
        ASSERT_TRUE(buffer);
        out.push_back(buffer);
    }
    auto refused = pool->createPixelBuffer(aux);
    EXPECT_EQ(refused.status, PoolStatus::WouldExceedAllocationThreshold);
    EXPECT_FALSE(refused.buffer);
    EXPECT_EQ(pool->buffersInUse(), 5u);

    // Kept only to compare addresses. The vector holds the last reference, since the loop's own
    // copy ended with each pass, so pop_back really releases the buffer.
    PixelBuffer* released = out.back().get();
    out.pop_back();
    auto again = pool->createPixelBuffer(aux);
    ASSERT_EQ(again.status, PoolStatus::Success);
    EXPECT_EQ(again.buffer.get(), released) << "the released buffer is recycled, not reallocated";
    // Counts buffers in existence, free or out: five were made, and the release and reuse added
    // none.
    EXPECT_EQ(pool->buffersAllocated(), 5u);
}

// A pool given shared buffers serves those alone and gets each back as it was left; discarding
// them returns it to buffers of its own, and one still out at that moment is not served again.
TEST(PixelBufferPool, ServesOnlyAdoptedBuffersUntilTheyAreDiscarded) {
    auto pool = PixelBufferPool::create(outputAttributes());
    const PixelBufferPoolAuxAttributes aux{.allocationThreshold = 5};
    std::vector<const PixelBuffer*> adopted;
    for (int i = 0; i < 2; ++i) {
        auto buffer = PixelBuffer::allocateShared(1280, 720, outputAttributes().pixelFormat);
        ASSERT_TRUE(buffer && buffer->sharedMemory());
        EXPECT_GE(buffer->sharedMemory()->fd(), 0);
        // The address must be taken before the move below, which leaves this pointer empty.
        adopted.push_back(buffer.get());
        pool->adoptBuffer(std::move(buffer));
    }

    auto first = pool->createPixelBuffer(aux).buffer;
    auto second = pool->createPixelBuffer(aux).buffer;
    ASSERT_TRUE(first && second);
    // Compared as sets because the order in which adopted buffers are served does not matter here.
    EXPECT_EQ(std::set<const PixelBuffer*>({first.get(), second.get()}),
              std::set<const PixelBuffer*>(adopted.begin(), adopted.end()));
    EXPECT_EQ(pool->createPixelBuffer(aux).status, PoolStatus::WouldExceedAllocationThreshold)
        << "under the threshold, but no adopted buffer is free: nothing is allocated";

    first->baseAddressOfPlane(0)[0] = 77;
    // An empty tag is enough: the check below compares pointers, so it shows that the same content
    // object stayed attached.
    auto tag = std::make_shared<const PixelBuffer::Content>();
    first->setContent(tag);
    const PixelBuffer* returned = first.get();
    // The second buffer is still out, so this one is the only free buffer and the next request
    // must return it.
    first.reset();
    auto again = pool->createPixelBuffer(aux).buffer;
    ASSERT_EQ(again.get(), returned);
    EXPECT_EQ(again->baseAddressOfPlane(0)[0], 77);
    EXPECT_EQ(again->content(), tag);
    // Leaves one adopted buffer free and one out, so the discard meets both situations.
    again.reset();

    pool->discardBuffers();
    second.reset();  // out during the discard: freed, not kept (ASan checks the memory)
    auto own = pool->createPixelBuffer(aux).buffer;
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->sharedMemory());
    // Only the new buffer counts; the one released after the discard no longer does.
    EXPECT_EQ(pool->buffersInUse(), 1u);
}

// A taker that asks to leave buffers for another (capture leaving the frame clock its buffers) is
// refused once serving it would leave fewer; the other's requests are not held to that.
TEST(PixelBufferPool, ARequestKeepingBuffersAvailableIsRefusedWhenTooFewWouldRemain) {
    struct Case {
        const char* name;
        size_t adopted;  // 0: the pool allocates its own, up to the threshold of 5
        size_t out;      // buffers already handed out
        size_t keep;
        bool served;
    };
    // What matters is how many remain after serving. With a threshold of 5 and 2 out, 3 are
    // available and serving leaves 2, enough for a keep of 2; with 3 out it would leave 1, so the
    // request is refused. For adopted buffers the number adopted is the limit: 4 with 1 out leaves
    // 2, with 2 out leaves 1.
    const Case cases[] = {
        {"own buffers, room for three more", 0, 2, 2, true},
        {"own buffers, room for two more", 0, 3, 2, false},
        {"own buffers, keeping none", 0, 4, 0, true},
        {"adopted, three free", 4, 1, 2, true},
        {"adopted, two free", 4, 2, 2, false},
        {"adopted, one free, keeping none", 4, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = PixelBufferPool::create(outputAttributes());
        // With zero adopted this loop does nothing, and the pool goes on allocating its own
        // buffers.
        for (size_t i = 0; i < c.adopted; ++i) {
            pool->adoptBuffer(
                PixelBuffer::allocateShared(1280, 720, outputAttributes().pixelFormat));
        }
        std::vector<PixelBufferRef> out;
        for (size_t i = 0; i < c.out; ++i) {
            out.push_back(pool->createPixelBuffer({.allocationThreshold = 5}).buffer);
            ASSERT_TRUE(out.back());
        }
        const auto result =
            pool->createPixelBuffer({.allocationThreshold = 5, .keepAvailable = c.keep});
        EXPECT_EQ(result.buffer != nullptr, c.served);
        EXPECT_EQ(result.status == PoolStatus::Success, c.served);
        // A refusal must leave the count as it was.
        EXPECT_EQ(pool->buffersInUse(), c.out + (c.served ? 1 : 0));
    }
}

// A buffer counts as the pool's own while it is out and comes back: not once it is retired or its
// generation discarded, and a buffer handed out again is the pool's again.
TEST(PixelBufferPool, KnowsWhichBuffersItHandedOutAndGetsBack) {
    auto pool = PixelBufferPool::create(outputAttributes());
    for (int i = 0; i < 3; ++i) {
        pool->adoptBuffer(PixelBuffer::allocateShared(1280, 720, outputAttributes().pixelFormat));
    }
    auto a = pool->createPixelBuffer({}).buffer;
    auto b = pool->createPixelBuffer({}).buffer;
    auto c = pool->createPixelBuffer({}).buffer;
    ASSERT_TRUE(a && b && c);
    // Same size and format as the pool's buffers, so only identity can tell it apart.
    auto stranger = PixelBuffer::create(1280, 720, outputAttributes().pixelFormat);
    EXPECT_TRUE(pool->isHandedOut(*a));
    EXPECT_FALSE(pool->isHandedOut(*stranger));

    pool->retireBuffer(*b);
    EXPECT_FALSE(pool->isHandedOut(*b)) << "retired: it will never come back";
    EXPECT_TRUE(pool->isHandedOut(*a));

    // Reading through this pointer after the reset is valid only because the pool keeps the
    // returned buffer alive while it is free.
    const PixelBuffer* returned = c.get();
    c.reset();
    EXPECT_FALSE(pool->isHandedOut(*returned)) << "free again";
    c = pool->createPixelBuffer({}).buffer;
    // The first buffer is out and the second retired, so no other adopted buffer could be served.
    ASSERT_EQ(c.get(), returned);
    EXPECT_TRUE(pool->isHandedOut(*c)) << "handed out again";

    pool->discardBuffers();
    EXPECT_FALSE(pool->isHandedOut(*a)) << "out during the discard: freed when released";
    EXPECT_FALSE(pool->isHandedOut(*c));
    auto own = pool->createPixelBuffer({}).buffer;
    ASSERT_TRUE(own);
    EXPECT_TRUE(pool->isHandedOut(*own));
}

TEST(PixelBufferPool, BuffersOutliveThePool) {
    auto pool = PixelBufferPool::create(outputAttributes());
    auto [status, buffer] = pool->createPixelBuffer({});
    ASSERT_EQ(status, PoolStatus::Success);
    // The buffer is now released with no pool to return to, so its release must not depend on the
    // pool being alive.
    pool.reset();
    buffer->baseAddressOfPlane(0)[0] = 1;  // still valid memory (ASan checks)
    buffer.reset();
}

TEST(PixelBufferPool, ReleasesFromOtherThreadsAreCounted) {
    auto pool = PixelBufferPool::create(outputAttributes());
    const PixelBufferPoolAuxAttributes aux{.allocationThreshold = 5};
    // Repeating the round exposes a lost release: the next round would then get fewer than five
    // buffers.
    for (int round = 0; round < 50; ++round) {
        std::vector<PixelBufferRef> out;
        // Ends only by refusal, so it takes exactly what the threshold allows.
        while (true) {
            auto result = pool->createPixelBuffer(aux);
            if (!result.buffer) {
                break;
            }
            out.push_back(result.buffer);
        }
        ASSERT_EQ(out.size(), 5u);
        // Moving the vector leaves this thread no references, so the last release of each buffer
        // happens on the other thread.
        std::thread releaser([held = std::move(out)]() mutable { held.clear(); });
        releaser.join();
        ASSERT_EQ(pool->buffersInUse(), 0u);
    }
}

TEST(PixelBuffer, PlanesFollowTheFormat) {
    struct Case {
        uint32_t format;
        size_t width, height, planes;
        size_t plane1Width, plane1Height;
    };
    // Chroma dimensions round up for odd sizes: 7x5 gives (7+1)/2 = 4 by (5+1)/2 = 3. Asking a
    // one-plane format for plane 1 gives zeros.
    const Case cases[] = {
        {kPixelFormatNV12, 1280, 720, 2, 640, 360},
        {kPixelFormatNV12, 7, 5, 2, 4, 3},
        {kPixelFormat32BGRA, 1280, 720, 1, 0, 0},
    };
    for (const auto& c : cases) {
        auto buffer = PixelBuffer::create(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->planeCount(), c.planes);
        EXPECT_GE(buffer->bytesPerRowOfPlane(0),
                  c.format == kPixelFormat32BGRA ? c.width * 4 : c.width);
        // Rows are padded to a multiple of 64 bytes, so a width of 7 still takes at least 64; code
        // walking rows must use the stride, not the width.
        EXPECT_EQ(buffer->bytesPerRowOfPlane(0) % 64, 0u);
        EXPECT_EQ(buffer->widthOfPlane(1), c.plane1Width);
        EXPECT_EQ(buffer->heightOfPlane(1), c.plane1Height);
        if (c.planes == 2) {
            // The chroma plane may start after a gap but must not overlap the luma rows.
            EXPECT_GE(buffer->baseAddressOfPlane(1),
                      buffer->baseAddressOfPlane(0) + buffer->bytesPerRowOfPlane(0) * c.height);
        }
    }
    EXPECT_FALSE(PixelBuffer::create(0, 720, kPixelFormat32BGRA));
    EXPECT_FALSE(PixelBuffer::create(1280, 720, fourCharCode("abcd")));
    EXPECT_FALSE(
        PixelBufferPool::create({.width = 0, .height = 720, .pixelFormat = kPixelFormat32BGRA}));
}

TEST(PixelBuffer, LocksBalance) {
    auto buffer = PixelBuffer::create(16, 16, kPixelFormat32BGRA);
    // An unlock without a lock fails and must not push the count below zero, or the lock that
    // follows would not bring it to 1.
    EXPECT_EQ(buffer->unlockBaseAddress(PixelBuffer::LockFlags::ReadWrite), -1);
    EXPECT_EQ(buffer->lockBaseAddress(PixelBuffer::LockFlags::ReadOnly), 0);
    EXPECT_EQ(buffer->lockCount(), 1);
    EXPECT_EQ(buffer->unlockBaseAddress(PixelBuffer::LockFlags::ReadOnly), 0);
    EXPECT_EQ(buffer->lockCount(), 0);
}

}  // namespace
}  // namespace orvane::video
