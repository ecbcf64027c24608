#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane::video {
namespace {

PixelBufferAttributes outputAttributes() {
    return {.width = 1280, .height = 720, .pixelFormat = kPixelFormat420YpCbCr8BiPlanarVideoRange};
}

TEST(PixelBufferPool, RefusesTheSixthBufferWhileFiveAreOutAndServesAgainAfterARelease) {
    auto pool = PixelBufferPool::create(outputAttributes());
    ASSERT_TRUE(pool);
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

    PixelBuffer* released = out.back().get();
    out.pop_back();
    auto again = pool->createPixelBuffer(aux);
    ASSERT_EQ(again.status, PoolStatus::Success);
    EXPECT_EQ(again.buffer.get(), released) << "the released buffer is recycled, not reallocated";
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
        adopted.push_back(buffer.get());
        pool->adoptBuffer(std::move(buffer));
    }

    auto first = pool->createPixelBuffer(aux).buffer;
    auto second = pool->createPixelBuffer(aux).buffer;
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::set<const PixelBuffer*>({first.get(), second.get()}),
              std::set<const PixelBuffer*>(adopted.begin(), adopted.end()));
    EXPECT_EQ(pool->createPixelBuffer(aux).status, PoolStatus::WouldExceedAllocationThreshold)
        << "under the threshold, but no adopted buffer is free: nothing is allocated";

    first->baseAddressOfPlane(0)[0] = 77;
    auto tag = std::make_shared<const PixelBuffer::Content>();
    first->setContent(tag);
    const PixelBuffer* returned = first.get();
    first.reset();
    auto again = pool->createPixelBuffer(aux).buffer;
    ASSERT_EQ(again.get(), returned);
    EXPECT_EQ(again->baseAddressOfPlane(0)[0], 77);
    EXPECT_EQ(again->content(), tag);
    again.reset();

    pool->discardBuffers();
    second.reset();  // out during the discard: freed, not kept (ASan checks the memory)
    auto own = pool->createPixelBuffer(aux).buffer;
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->sharedMemory());
    EXPECT_EQ(pool->buffersInUse(), 1u);
}

TEST(PixelBufferPool, BuffersOutliveThePool) {
    auto pool = PixelBufferPool::create(outputAttributes());
    auto [status, buffer] = pool->createPixelBuffer({});
    ASSERT_EQ(status, PoolStatus::Success);
    pool.reset();
    buffer->baseAddressOfPlane(0)[0] = 1;  // still valid memory (ASan checks)
    buffer.reset();
}

TEST(PixelBufferPool, ReleasesFromOtherThreadsAreCounted) {
    auto pool = PixelBufferPool::create(outputAttributes());
    const PixelBufferPoolAuxAttributes aux{.allocationThreshold = 5};
    for (int round = 0; round < 50; ++round) {
        std::vector<PixelBufferRef> out;
        while (true) {
            auto result = pool->createPixelBuffer(aux);
            if (!result.buffer) {
                break;
            }
            out.push_back(result.buffer);
        }
        ASSERT_EQ(out.size(), 5u);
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
    const Case cases[] = {
        {kPixelFormat420YpCbCr8BiPlanarVideoRange, 1280, 720, 2, 640, 360},
        {kPixelFormat420YpCbCr8BiPlanarVideoRange, 7, 5, 2, 4, 3},
        {kPixelFormat32BGRA, 1280, 720, 1, 0, 0},
    };
    for (const auto& c : cases) {
        auto buffer = PixelBuffer::create(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->planeCount(), c.planes);
        EXPECT_GE(buffer->bytesPerRowOfPlane(0),
                  c.format == kPixelFormat32BGRA ? c.width * 4 : c.width);
        EXPECT_EQ(buffer->bytesPerRowOfPlane(0) % 64, 0u);
        EXPECT_EQ(buffer->widthOfPlane(1), c.plane1Width);
        EXPECT_EQ(buffer->heightOfPlane(1), c.plane1Height);
        if (c.planes == 2) {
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
    EXPECT_EQ(buffer->unlockBaseAddress(PixelBuffer::LockFlags::ReadWrite), -1);
    EXPECT_EQ(buffer->lockBaseAddress(PixelBuffer::LockFlags::ReadOnly), 0);
    EXPECT_EQ(buffer->lockCount(), 1);
    EXPECT_EQ(buffer->unlockBaseAddress(PixelBuffer::LockFlags::ReadOnly), 0);
    EXPECT_EQ(buffer->lockCount(), 0);
}

}  // namespace
}  // namespace orvane::video
