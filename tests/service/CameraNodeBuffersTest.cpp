// The camera node's buffers through the sequences of events PipeWire and the sender produce, in
// any order: buffers added and removed while pictures are out, renegotiation, consumers that hold
// buffers and die, a daemon restart. Whatever the order, every picture is counted back into the
// sender's pool, and none is served once its buffer has gone.

#include <gtest/gtest.h>
#include <pipewire/stream.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneCameraExtension/service/CameraNodeBuffers.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/SharedMemory.h"
#include "support/TestName.h"

namespace orvane::service {
namespace {

using State = CameraNodeBuffers::State;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
// As many pictures as the camera's sender lets out of its pool at once.
constexpr size_t kAllocationThreshold = 5;
// How many checks in a row a buffer may read as held while the node starves.
constexpr unsigned kHeldThroughChecks = 4;

// Where PipeWire puts a buffer's frame in its memory file: past the buffer's metadata, aligned as
// asked (64 bytes), rarely at a page boundary.
constexpr uint64_t kBlockOffset = 4096 + 192;

// One of PipeWire's buffers as a stream hands it over: one data block at `blockOffset` in a
// memory file it shares with the consumer, given as the file or (`asAddress`, as PipeWire 0.3.65
// does) as an address in its mapping of it; and a busy counter a consumer that maps buffers keeps.
struct FakeBuffer {
    uint64_t blockOffset;
    std::unique_ptr<video::SharedMemory> file;
    spa_chunk chunk{};
    spa_data data{};
    spa_meta_busy busy{};
    spa_meta meta{};
    spa_buffer spa{};
    pw_buffer buffer{};

    explicit FakeBuffer(uint64_t offset = kBlockOffset, bool asAddress = false)
        : blockOffset(offset), file(video::SharedMemory::create(offset + kFrameBytes)) {
        if (asAddress) {
            data.type = SPA_DATA_MemPtr;
            data.fd = -1;
            data.data = file->data() + offset;
        } else {
            data.type = SPA_DATA_MemFd;
            data.fd = file->fd();
            data.mapoffset = uint32_t(offset);
        }
        data.maxsize = kFrameBytes;
        data.chunk = &chunk;
        meta.type = SPA_META_Busy;
        meta.size = sizeof(busy);
        meta.data = &busy;
        spa.n_metas = 1;
        spa.metas = &meta;
        spa.n_datas = 1;
        spa.datas = &data;
        buffer.buffer = &spa;
    }
    // What the consumer reads: the block in the memory file, mapped apart from the node's mapping.
    uint8_t* block() const { return file->data() + blockOffset; }
};

// The sender's pool of kWidth x kHeight NV12 pictures, in shareable memory or not.
std::shared_ptr<video::PixelBufferPool> makePool(bool shareable) {
    return video::PixelBufferPool::create({.width = int32_t(kWidth),
                                           .height = int32_t(kHeight),
                                           .pixelFormat = video::kPixelFormatNV12,
                                           .sharedMemory = shareable});
}

// The format negotiated for those pictures, rows unpadded.
CameraNodeBuffers::FrameLayout negotiatedLayout() {
    return {.width = kWidth,
            .height = kHeight,
            .pixelFormat = video::kPixelFormatNV12,
            .stride = kWidth,
            .frameBytes = kFrameBytes};
}

struct Event {
    enum class Kind {
        Add,          // PipeWire adds `count` buffers (a consumer linked, a format negotiated)
        Remove,       // PipeWire removes the buffer added `index`-th
        RemoveAll,    // PipeWire removes every buffer (the last link went, suspend)
        Renegotiate,  // the format is cleared and set again, with `count` new buffers
        Restart,      // the daemon went: the node forgets its buffers, and gets `count` new ones
        Draw,         // the sender asks the pool for `count` pictures, one at a time
        Send,         // the sender queues its oldest drawn picture (or drops it)
        Drop,         // the sender lets go of its oldest drawn picture unsent
        Return,       // PipeWire gives back the buffer queued `index`-th (from 0, in queue order)
        ReturnAll,    // PipeWire gives every queued buffer back
        Hold,         // a consumer marks the buffer queued `index`-th busy
        Release,      // ... and releases it (below zero when it never held it)
        NoConsumer,   // the last consumer is gone, whatever it held
        Starving,     // `count` times in a row the node found that no frame could go out
    } kind;
    size_t count = 1;
    size_t index = 0;
};

Event add(size_t count) {
    return {Event::Kind::Add, count};
}
Event removeBuffer(size_t index) {
    return {Event::Kind::Remove, 1, index};
}
Event removeAll() {
    return {Event::Kind::RemoveAll};
}
Event renegotiate(size_t count) {
    return {Event::Kind::Renegotiate, count};
}
Event restart(size_t count) {
    return {Event::Kind::Restart, count};
}
Event draw(size_t count = 1) {
    return {Event::Kind::Draw, count};
}
Event send(size_t count = 1) {
    return {Event::Kind::Send, count};
}
Event drop() {
    return {Event::Kind::Drop};
}
Event giveBack(size_t index) {
    return {Event::Kind::Return, 1, index};
}
Event giveAllBack() {
    return {Event::Kind::ReturnAll};
}
Event hold(size_t index) {
    return {Event::Kind::Hold, 1, index};
}
Event release(size_t index) {
    return {Event::Kind::Release, 1, index};
}
Event noConsumer() {
    return {Event::Kind::NoConsumer};
}
Event starving(size_t count) {
    return {Event::Kind::Starving, count};
}

// The sender, PipeWire and the node's buffers, driven one event at a time.
class Harness {
  public:
    explicit Harness(bool shareablePool, uint64_t blockOffset = kBlockOffset)
        : _blockOffset(blockOffset) {
        _pool = makePool(shareablePool);
        _buffers = std::make_unique<CameraNodeBuffers>(_pool);
    }

    void apply(const Event& e) {
        switch (e.kind) {
            case Event::Kind::Add:
                addBuffers(e.count);
                break;
            case Event::Kind::Remove:
                forget(e.index);
                _buffers->remove(_fakes.at(e.index)->buffer);
                break;
            case Event::Kind::RemoveAll:
                for (size_t i = 0; i < _fakes.size(); ++i) {
                    forget(i);
                    _buffers->remove(_fakes[i]->buffer);
                }
                break;
            case Event::Kind::Renegotiate:
                apply(removeAll());
                _buffers->setLayout(std::nullopt);
                addBuffers(e.count);
                break;
            case Event::Kind::Restart:
                for (size_t i = 0; i < _fakes.size(); ++i) {
                    forget(i);
                }
                _buffers->clear();
                _buffers->setLayout(std::nullopt);
                addBuffers(e.count);
                break;
            case Event::Kind::Draw:
                for (size_t i = 0; i < e.count; ++i) {
                    auto [status, picture] =
                        _pool->createPixelBuffer({.allocationThreshold = kAllocationThreshold});
                    if (status == video::PoolStatus::Success) {
                        servedGone |= isGone(*picture);
                        _drawn.push_back(std::move(picture));
                    } else {
                        ++refused;
                    }
                }
                break;
            case Event::Kind::Send:
                for (size_t i = 0; i < e.count && !_drawn.empty(); ++i) {
                    video::PixelBufferRef picture = std::move(_drawn.front());
                    _drawn.erase(_drawn.begin());
                    if (pw_buffer* buffer = _buffers->bufferFor(*picture)) {
                        _buffers->queued(*buffer, std::move(picture));
                        _queueOrder.push_back(buffer);
                        ++sent;
                    } else {
                        ++dropped;
                    }
                }
                break;
            case Event::Kind::Drop:
                if (!_drawn.empty()) {
                    _drawn.erase(_drawn.begin());
                }
                break;
            case Event::Kind::Return:
                _buffers->returned(*_queueOrder.at(e.index));
                break;
            case Event::Kind::ReturnAll:
                for (const auto& fake : _fakes) {
                    if (_buffers->stateOf(fake->buffer) == State::Queued) {
                        _buffers->returned(fake->buffer);
                    }
                }
                break;
            case Event::Kind::Hold:
                ++busyOf(*_queueOrder.at(e.index)).count;
                break;
            case Event::Kind::Release:
                --busyOf(*_queueOrder.at(e.index)).count;
                break;
            case Event::Kind::NoConsumer:
                _buffers->releaseHoldsNobodyHas(/*noConsumer=*/true);
                break;
            case Event::Kind::Starving:
                for (size_t i = 0; i < e.count; ++i) {
                    takenBack += _buffers->releaseStaleHolds(kHeldThroughChecks);
                }
                break;
        }
        _buffers->releaseHoldsNobodyHas(/*noConsumer=*/false);
    }

    const CameraNodeBuffers& buffers() const { return *_buffers; }
    const video::PixelBufferPool& pool() const { return *_pool; }
    // The sender lets go of what it still draws.
    void dropDrawn() { _drawn.clear(); }

    size_t refused = 0;
    size_t takenBack = 0;  // holds the node ended while it starved
    size_t sent = 0;
    size_t dropped = 0;
    bool servedGone = false;  // the pool served a picture whose buffer PipeWire had removed

  private:
    void addBuffers(size_t count) {
        _buffers->setLayout(negotiatedLayout());
        for (size_t i = 0; i < count; ++i) {
            _fakes.push_back(std::make_unique<FakeBuffer>(_blockOffset));
            _buffers->add(_fakes.back()->buffer);
        }
    }
    // Marks a buffer's memory before PipeWire takes it away, so that a picture the pool serves
    // later is known for it (fresh memory, even at the same address, reads as zeros).
    void forget(size_t index) {
        *reinterpret_cast<uint64_t*>(_fakes.at(index)->block()) = kGoneTag;
    }
    static bool isGone(const video::PixelBuffer& picture) {
        const auto* data = reinterpret_cast<const uint64_t*>(picture.baseAddressOfPlane(0));
        return data && *data == kGoneTag;
    }
    static constexpr uint64_t kGoneTag = 0x656e6f672d6f7276;

    static spa_meta_busy& busyOf(const pw_buffer& buffer) {
        return *static_cast<spa_meta_busy*>(buffer.buffer->metas[0].data);
    }

    const uint64_t _blockOffset;
    std::vector<pw_buffer*> _queueOrder;
    std::shared_ptr<video::PixelBufferPool> _pool;
    std::unique_ptr<CameraNodeBuffers> _buffers;
    std::vector<std::unique_ptr<FakeBuffer>> _fakes;
    std::vector<video::PixelBufferRef> _drawn;
};

// Where the buffers are after a sequence, and what the sender then gets.
struct Expected {
    size_t inPool = 0;
    size_t drawing = 0;
    size_t queued = 0;
    size_t held = 0;
    size_t removed = 0;    // pictures out whose buffer has gone
    size_t poolInUse = 0;  // pictures the pool counts out
    size_t refused = 0;    // requests the pool refused
    size_t dropped = 0;    // drawn pictures that found no buffer
    size_t takenBack = 0;  // holds ended because the node starved
};

struct Case {
    std::string name;
    std::vector<Event> events;
    Expected expected;
    bool shareablePool = true;
    uint64_t blockOffset = kBlockOffset;
};

const Case kCases[] = {
    // The stall users met: a reader slow to give its buffers back ends its stream with five
    // pictures queued, so the pool refuses the sender. No buffer is removed (the node is not
    // suspended); the next consumer's first cycle gives the five back and the sender draws again.
    {"slow reader ends, the next client streams",
     {add(8), draw(5), send(5), draw(1), noConsumer(), giveAllBack(), draw(5), send(5),
      giveAllBack()},
     {.inPool = 8, .refused = 1}},
    // While the five are still out the node must know it, so that it keeps starting the cycles
    // that bring them back even though no frame is sent.
    {"slow reader ends, buffers still queued",
     {add(8), draw(5), send(5), draw(1), noConsumer()},
     {.inPool = 3, .queued = 5, .poolInUse = 5, .refused = 1}},
    {"frames go round the buffers",
     {add(8), draw(2), send(1), giveBack(0), send(1), draw(1), send(1), giveBack(1), draw(1)},
     {.inPool = 6, .drawing = 1, .queued = 1, .poolInUse = 2}},
    // PipeWire takes every buffer away while the sender draws into two pictures and two more are
    // queued: the queued ones are let go of at once, the drawn ones when the sender is done, and
    // neither is served again; the pool allocates its own until new buffers come.
    {"buffers removed while pictures are out",
     {add(8), draw(4), send(2), removeAll(), send(1), draw(2)},
     {.removed = 1, .poolInUse = 3, .dropped = 1}},
    {"one buffer removed while its picture is drawn",
     {add(3), draw(1), removeBuffer(2), send(1), draw(5), send(5)},
     {.inPool = 0, .queued = 2, .poolInUse = 2, .refused = 3, .dropped = 1}},
    {"one buffer removed while its picture is queued, then given back",
     {add(3), draw(1), send(1), removeBuffer(2), giveAllBack(), draw(3), send(3)},
     {.queued = 2, .poolInUse = 2, .refused = 1}},
    // A new format: every buffer goes and new ones come while a picture is drawn and two are
    // queued; the old pictures never come back.
    {"renegotiation while pictures are out",
     {add(8), draw(3), send(2), renegotiate(4), send(1), draw(6), send(6)},
     {.queued = 4, .poolInUse = 4, .refused = 2, .dropped = 1}},
    {"renegotiation then the old picture is let go",
     {add(8), draw(3), send(2), renegotiate(4), drop(), drop(), drop(), draw(4), send(4),
      giveAllBack()},
     {.inPool = 4}},
    // A pw-v4l2 consumer killed while holding two buffers: they read as held while it is still
    // linked, and are free once no consumer is.
    {"consumer dies holding buffers",
     {add(4), draw(3), send(3), hold(0), hold(1), giveBack(2)},
     {.inPool = 2, .held = 2, .poolInUse = 2}},
    {"consumer dies holding buffers, then nobody is linked",
     {add(4), draw(3), send(3), hold(0), hold(1), noConsumer(), giveAllBack()},
     {.inPool = 4}},
    // A consumer killed while it held buffers, with another still linked: the holds never end,
    // PipeWire never hands the buffers back, and every consumer would go without frames. Held
    // through four checks while no frame can go out, they are taken back.
    {"consumer killed holding buffers while another streams",
     {add(8), draw(5), send(5), hold(0), hold(1), hold(2), starving(3)},
     {.inPool = 3, .queued = 2, .held = 3, .poolInUse = 5}},
    {"consumer killed holding buffers, the node starving",
     {add(8), draw(5), send(5), hold(0), hold(1), hold(2), starving(4), giveAllBack(), draw(5)},
     {.inPool = 3, .drawing = 5, .poolInUse = 5, .takenBack = 3}},
    // A consumer that holds a buffer for a moment now and then keeps it.
    {"brief holds are left alone",
     {add(8), draw(5), send(5), hold(0), starving(3), release(0), starving(1), hold(0),
      starving(3)},
     {.inPool = 3, .queued = 4, .held = 1, .poolInUse = 5}},
    // This PipeWire's V4L2 layer releases buffers it never held: the counter below zero is set
    // back, and the next hold counts again.
    {"releases without holds",
     {add(2), draw(2), send(2), release(0), release(0), hold(0)},
     {.queued = 1, .held = 1, .poolInUse = 2}},
    {"daemon restart while pictures are out",
     {add(8), draw(3), send(2), restart(8), send(1), drop(), draw(5), send(5)},
     {.inPool = 3, .queued = 5, .poolInUse = 5, .dropped = 1}},
    // Pictures that cannot be shared: frames are copied into any free buffer, from pictures of
    // the pool's own, which go back at once.
    {"copying",
     {add(3), draw(4), send(4), giveBack(1)},
     {.inPool = 1, .queued = 2, .dropped = 1},
     false},
    // PipeWire's blocks where a picture's rows cannot start: copied the same way.
    {"copying into blocks not aligned as rows",
     {add(3), draw(4), send(4), giveBack(1)},
     {.inPool = 1, .queued = 2, .dropped = 1},
     true,
     kBlockOffset + 16},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CameraNodeBuffersTest : public ::testing::TestWithParam<Case> {};

TEST_P(CameraNodeBuffersTest, EveryPictureIsCountedAndNoneOutlivesItsBuffer) {
    const Case& c = GetParam();
    Harness harness(c.shareablePool, c.blockOffset);
    for (const auto& e : c.events) {
        harness.apply(e);
    }
    const auto& buffers = harness.buffers();
    const Expected actual{.inPool = buffers.inState(State::InPool),
                          .drawing = buffers.inState(State::Drawing),
                          .queued = buffers.inState(State::Queued),
                          .held = buffers.inState(State::HeldByConsumer),
                          .removed = buffers.inState(State::Removed),
                          .poolInUse = harness.pool().buffersInUse(),
                          .refused = harness.refused,
                          .dropped = harness.dropped,
                          .takenBack = harness.takenBack};
    const Expected& e = c.expected;
    EXPECT_EQ(actual.inPool, e.inPool);
    EXPECT_EQ(actual.drawing, e.drawing);
    EXPECT_EQ(actual.queued, e.queued);
    EXPECT_EQ(actual.held, e.held);
    EXPECT_EQ(actual.removed, e.removed);
    EXPECT_EQ(actual.poolInUse, e.poolInUse);
    EXPECT_EQ(actual.refused, e.refused);
    EXPECT_EQ(actual.dropped, e.dropped);
    EXPECT_EQ(actual.takenBack, e.takenBack);
    EXPECT_EQ(buffers.outstanding(), e.queued + e.held);
    EXPECT_FALSE(harness.servedGone) << "the pool served a picture whose buffer had gone";
    EXPECT_EQ(buffers.sharing(), c.shareablePool && c.blockOffset % 64 == 0 && buffers.size() > 0);

    // Once the sender and PipeWire let go of everything, the pool counts nothing out.
    harness.dropDrawn();
    harness.apply(noConsumer());
    harness.apply(giveAllBack());
    EXPECT_EQ(harness.pool().buffersInUse(), 0u);
    EXPECT_EQ(buffers.inState(State::Removed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sequences, CameraNodeBuffersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return testing::testName(param.param.name);
                         });

// What the consumer reads is PipeWire's block: a picture of the pool's is drawn straight into it,
// and where pictures cannot be shared the node copies into the same block.
TEST(CameraNodeBuffers, FramesLandInPipeWiresOwnBlock) {
    for (const auto& [shareable, asAddress] :
         {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
        SCOPED_TRACE(std::string(shareable ? "shared" : "copied") +
                     (asAddress ? ", block given as an address" : ", block given as a file"));
        auto pool = makePool(shareable);
        CameraNodeBuffers buffers(pool);
        buffers.setLayout(negotiatedLayout());
        FakeBuffer fake(kBlockOffset, asAddress);
        buffers.add(fake.buffer);
        ASSERT_EQ(buffers.sharing(), shareable);

        auto [status, picture] = pool->createPixelBuffer({.allocationThreshold = 1});
        ASSERT_EQ(status, video::PoolStatus::Success);
        std::memset(picture->baseAddressOfPlane(0), 0x5a, kWidth * kHeight);
        ASSERT_EQ(buffers.bufferFor(*picture), &fake.buffer);
        if (!shareable) {
            // The node's copy goes to the address the buffer carries.
            ASSERT_NE(fake.data.data, nullptr);
            std::memcpy(fake.data.data, picture->baseAddressOfPlane(0), kWidth * kHeight);
        }
        EXPECT_EQ(std::count(fake.block(), fake.block() + kWidth * kHeight, 0x5a),
                  std::ptrdiff_t(kWidth * kHeight));
    }
}

// A block PipeWire says is bigger than its memory file is never mapped: touching it would kill
// the camera. The buffer stays unused.
TEST(CameraNodeBuffers, ABlockPastTheEndOfItsFileIsNotUsed) {
    auto pool = makePool(true);
    CameraNodeBuffers buffers(pool);
    buffers.setLayout(negotiatedLayout());
    FakeBuffer fake;
    fake.data.mapoffset += 4096;
    buffers.add(fake.buffer);
    EXPECT_FALSE(buffers.sharing());
    EXPECT_EQ(fake.data.data, nullptr);
    auto [status, picture] = pool->createPixelBuffer({.allocationThreshold = 1});
    ASSERT_EQ(status, video::PoolStatus::Success);
    EXPECT_EQ(buffers.bufferFor(*picture), nullptr);
}

}  // namespace
}  // namespace orvane::service
