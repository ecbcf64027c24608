// The PipeWire host in this process, against real PipeWire and real GStreamer consumers, with
// sources that record every call the host makes: consumers become one start and one (delayed)
// stop, links become connect/disconnect, a negotiated format becomes its index, samples arrive
// intact, and a daemon that dies and comes back is logged once and served again.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionProvider.h"
#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "OrvaneCameraExtension/service/PipeWireHost.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/SampleBuffer.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {
namespace {

using service::ExtensionClient;
using service::PropertyKey;
using service::PropertySet;

// An odd width on purpose: our picture rows are padded to 64 bytes, PipeWire's are not, so a copy
// that ignores the strides shows up as a shifted picture.
constexpr int32_t kWidth = 1276;
constexpr int32_t kHeight = 720;

uint8_t lumaAt(size_t row, size_t column) {
    return uint8_t(row * 7 + column);
}
uint8_t chromaAt(size_t row, size_t column) {
    return uint8_t(row * 3 + column * 5 + 1);
}

// Every call the host made, and on which thread.
struct CallLog {
    mutable std::mutex mutex;
    std::map<std::string, int> counts;
    std::vector<int64_t> formatIndexes;
    std::set<std::thread::id> threads;
    std::set<uint64_t> connectedClients;
    std::vector<ExtensionClient> clientsSeen;

    void note(const std::string& call) {
        std::lock_guard guard(mutex);
        ++counts[call];
        threads.insert(std::this_thread::get_id());
    }
    int count(const std::string& call) const {
        std::lock_guard guard(mutex);
        auto it = counts.find(call);
        return it == counts.end() ? 0 : it->second;
    }
};

class RecordingProviderSource final : public service::ExtensionProviderSource {
  public:
    explicit RecordingProviderSource(CallLog& log) : _log(log) {}
    bool connect(const ExtensionClient& client) override {
        _log.note("connect");
        std::lock_guard guard(_log.mutex);
        _log.connectedClients.insert(client.clientID);
        _log.clientsSeen.push_back(client);
        return true;
    }
    void disconnect(const ExtensionClient& client) override {
        _log.note("disconnect");
        std::lock_guard guard(_log.mutex);
        _log.connectedClients.erase(client.clientID);
    }
    PropertySet availableProperties() const override { return {PropertyKey::ProviderManufacturer}; }
    service::ProviderProperties providerProperties(const PropertySet& keys) const override {
        _log.note("providerProperties");
        service::ProviderProperties p{service::PropertyDictionary{}};
        if (keys.contains(PropertyKey::ProviderManufacturer)) {
            p.setManufacturer("Test Maker");
        }
        return p;
    }
    bool setProviderProperties(const service::ProviderProperties&) override { return true; }

  private:
    CallLog& _log;
};

class RecordingDeviceSource final : public service::ExtensionDeviceSource {
  public:
    explicit RecordingDeviceSource(CallLog& log) : _log(log) {}
    PropertySet availableProperties() const override {
        return {PropertyKey::DeviceModel, PropertyKey::DeviceTransportType};
    }
    service::DeviceProperties deviceProperties(const PropertySet& keys) const override {
        _log.note("deviceProperties");
        service::DeviceProperties p{service::PropertyDictionary{}};
        if (keys.contains(PropertyKey::DeviceModel)) {
            p.setModel("Test Model");
        }
        if (keys.contains(PropertyKey::DeviceTransportType)) {
            p.setTransportType(video::fourCharCode("usb "));
        }
        return p;
    }
    bool setDeviceProperties(const service::DeviceProperties&) override { return true; }

  private:
    CallLog& _log;
};

void drawTestPicture(video::PixelBuffer& picture) {
    for (size_t row = 0; row < picture.height(); ++row) {
        for (size_t column = 0; column < picture.width(); ++column) {
            picture.baseAddressOfPlane(0)[row * picture.bytesPerRowOfPlane(0) + column] =
                lumaAt(row, column);
        }
    }
    for (size_t row = 0; row < picture.height() / 2; ++row) {
        for (size_t column = 0; column < picture.width(); ++column) {
            picture.baseAddressOfPlane(1)[row * picture.bytesPerRowOfPlane(1) + column] =
                chromaAt(row, column);
        }
    }
}

// Offers one NV12 format; while started, a thread of its own sends a fixed picture 30 times a
// second, as the frame clock does. With a pool, it draws into the pool's buffers as the renderer
// does, drawing only a buffer that does not hold the picture yet.
class ProducingStreamSource final : public service::ExtensionStreamSource {
  public:
    explicit ProducingStreamSource(CallLog& log, int32_t width = kWidth, bool pooled = false)
        : _log(log) {
        _description =
            video::VideoFormatDescription::create(video::kPixelFormatNV12, width, kHeight);
        _format = std::make_shared<const service::ExtensionStreamFormat>(
            _description, video::MediaTime::make(1, 30), video::MediaTime::make(1, 30),
            std::nullopt);
        if (pooled) {
            pool = video::PixelBufferPool::create({.width = width,
                                                   .height = kHeight,
                                                   .pixelFormat = video::kPixelFormatNV12,
                                                   .sharedMemory = true});
        } else {
            _picture = video::PixelBuffer::create(size_t(width), kHeight, video::kPixelFormatNV12);
            drawTestPicture(*_picture);
        }
    }
    ~ProducingStreamSource() override { stopProducing(); }

    std::shared_ptr<video::PixelBufferPool> pool;
    std::atomic<int> pictureDraws{0};

    std::shared_ptr<service::ExtensionStream> stream;

    std::vector<service::ExtensionStreamFormatRef> formats() const override { return {_format}; }
    PropertySet availableProperties() const override {
        return {PropertyKey::StreamActiveFormatIndex};
    }
    service::StreamProperties streamProperties(const PropertySet&) const override {
        return service::StreamProperties{service::PropertyDictionary{}};
    }
    bool setStreamProperties(const service::StreamProperties& properties) override {
        _log.note("setStreamProperties");
        std::lock_guard guard(_log.mutex);
        if (auto index = properties.activeFormatIndex()) {
            _log.formatIndexes.push_back(*index);
        }
        return true;
    }
    bool authorizedToStartStream(const ExtensionClient&) override { return true; }
    bool startStream() override {
        _log.note("startStream");
        stopProducing();
        _producing = true;
        _producer = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (_producing) {
                video::SampleTimingInfo timing{video::MediaTime::invalid(), video::HostClock::now(),
                                               video::MediaTime::invalid()};
                if (auto picture = nextPicture()) {
                    auto sample = video::SampleBuffer::createForImageBuffer(
                        picture, video::SampleData::Ready, _description, timing);
                    stream->sendSampleBuffer(sample, service::StreamDiscontinuityFlags::None,
                                             video::HostClock::nowNs());
                }
                next += std::chrono::microseconds(33333);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    bool stopStream() override {
        _log.note("stopStream");
        stopProducing();
        return true;
    }

  private:
    video::PixelBufferRef nextPicture() {
        if (!pool) {
            return _picture;
        }
        auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = 5});
        if (buffer && !buffer->content()) {
            drawTestPicture(*buffer);
            buffer->setContent(std::make_shared<const video::PixelBuffer::Content>());
            ++pictureDraws;
        }
        return buffer;
    }

    void stopProducing() {
        _producing = false;
        if (_producer.joinable()) {
            _producer.join();
        }
    }

    CallLog& _log;
    video::VideoFormatDescriptionRef _description;
    service::ExtensionStreamFormatRef _format;
    video::PixelBufferRef _picture;
    std::atomic<bool> _producing{false};
    std::thread _producer;
};

// A provider with one device and one stream, built from the recording sources.
struct RecordingCamera {
    CallLog log;
    RecordingProviderSource providerSource{log};
    RecordingDeviceSource deviceSource{log};
    ProducingStreamSource streamSource;
    std::shared_ptr<service::ExtensionProvider> provider;
    std::shared_ptr<service::ExtensionDevice> device;

    explicit RecordingCamera(int32_t width = kWidth, bool pooled = false)
        : streamSource(log, width, pooled) {
        provider = service::ExtensionProvider::create(&providerSource, nullptr);
        device = service::ExtensionDevice::create(
            "Test Camera", *util::Uuid::fromString("11111111-2222-3333-4444-555555555555"),
            std::nullopt, &deviceSource);
        streamSource.stream = service::ExtensionStream::create(
            "Test Stream", *util::Uuid::fromString("66666666-7777-8888-9999-AAAAAAAAAAAA"),
            service::StreamDirection::Source, service::StreamClockType::HostTime, &streamSource);
        streamSource.stream->setBufferPool(streamSource.pool);
        EXPECT_TRUE(device->addStream(streamSource.stream));
        EXPECT_TRUE(provider->addDevice(device));
    }
    std::string nodeName() const { return service::PipeWireHost::nodeNameForDevice(*device, 0); }
};

std::vector<std::string> consumerCommand(const std::string& target, std::optional<int> frames,
                                         const std::string& sink = "fakesink") {
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "pipewiresrc",
                                     "target-object=" + target};
    if (frames) {
        argv.push_back("num-buffers=" + std::to_string(*frames));
    }
    for (const char* part : {"!", "video/x-raw", "!"}) {
        argv.emplace_back(part);
    }
    std::stringstream sinkParts(sink);
    for (std::string part; sinkParts >> part;) {
        argv.push_back(part);
    }
    return argv;
}

class PipeWireHostCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto problem = sessionProblem({"pw-dump", "gst-launch-1.0"}); !problem.empty()) {
            GTEST_SKIP() << problem;
        }
        auto connected =
            service::PipeWireHost::connect(service::PipeWireHost::Options{.stopDelay = 300ms});
        ASSERT_TRUE(connected) << connected.error().localizedDescription;
        _host = std::move(*connected);
        _host->startService(_camera.provider);
        ASSERT_TRUE(waitForNode(_camera.nodeName(), 10s));
    }

    log::Capture _logs;  // from before the host connects: publishing is logged too
    RecordingCamera _camera;
    std::unique_ptr<service::PipeWireHost> _host;
};

TEST_F(PipeWireHostCalls, NodePropertiesComeFromTheSources) {
    const auto props = findNode(_camera.nodeName())["info"]["props"];
    EXPECT_EQ(props.value("node.description", ""), "Test Camera");
    EXPECT_EQ(props.value("device.vendor.name", ""), "Test Maker");
    EXPECT_EQ(props.value("device.product.name", ""), "Test Model");
    EXPECT_EQ(props.value("device.bus", ""), "usb");
    EXPECT_EQ(props.value("media.name", ""), "Test Stream");
    EXPECT_EQ(props.value("orvane.stream.id", ""), "66666666-7777-8888-9999-AAAAAAAAAAAA");
    EXPECT_EQ(_camera.nodeName(), "orvane_camera.11111111-2222-3333-4444-555555555555");
}

TEST_F(PipeWireHostCalls, TwoConsumersMakeOneStartAndOneStopAfterBothLeave) {
    ChildProcess first(consumerCommand(_camera.nodeName(), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return _camera.log.count("startStream") == 1; }, 15s))
        << first.output();
    ChildProcess second(consumerCommand(_camera.nodeName(), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return _camera.log.count("connect") == 2; }, 15s))
        << second.output();
    // The second consumer streams too (frames keep flowing to it) without a second start.
    ASSERT_TRUE(waitUntil([&] { return _host->framesSent() > 10; }, 10s));

    first.stop();
    // Longer than the stop delay: one consumer still streams, so nothing stops.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(_camera.log.count("stopStream"), 0);
    EXPECT_EQ(_camera.log.count("disconnect"), 1);

    second.stop();
    ASSERT_TRUE(waitUntil([&] { return _camera.log.count("stopStream") == 1; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return _camera.log.count("disconnect") == 2; }, 10s));
    EXPECT_EQ(_camera.log.count("startStream"), 1);

    std::lock_guard guard(_camera.log.mutex);
    EXPECT_TRUE(_camera.log.connectedClients.empty());
    // Each consumer was named after its application and process.
    ASSERT_EQ(_camera.log.clientsSeen.size(), 2u);
    std::set<pid_t> pids;
    for (const auto& client : _camera.log.clientsSeen) {
        EXPECT_EQ(client.name, "gst-launch-1.0");
        pids.insert(client.pid);
    }
    EXPECT_EQ(pids, (std::set<pid_t>{first.pid(), second.pid()}));
    ASSERT_FALSE(_camera.log.formatIndexes.empty());
    for (auto index : _camera.log.formatIndexes) {
        EXPECT_EQ(index, 0);
    }
    // Every call into the sources ran on the one client queue.
    EXPECT_EQ(_camera.log.threads.size(), 1u);
}

// What a user reads in the log: the node once it is published, with the serial that pw-v4l2
// takes, and one line per client that starts or stops streaming; nothing per frame.
TEST_F(PipeWireHostCalls, LogsPublishingAndEachClientOnceWithoutPerFrameLines) {
    const auto serial = nodeSerial(_camera.nodeName());
    ASSERT_TRUE(serial) << "the camera's node has no object.serial";
    const std::string published = "Orvane Camera: published \"Test Camera\" as PipeWire node " +
                                  _camera.nodeName() + " (object.serial " + *serial + ")";
    ASSERT_TRUE(waitUntil([&] { return _logs.count(log::Level::Info, published) == 1; }, 10s))
        << "missing: " << published;

    ChildProcess consumer(consumerCommand(_camera.nodeName(), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return _host->framesSent() > 30; }, 15s)) << consumer.output();
    const std::string client =
        "Orvane Camera: \"gst-launch-1.0\" (pid " + std::to_string(consumer.pid()) + ")";
    EXPECT_EQ(_logs.count(log::Level::Info, client + " started streaming"), 1u);
    consumer.stop();
    ASSERT_TRUE(waitUntil([&] { return _camera.log.count("disconnect") == 1; }, 10s));
    EXPECT_EQ(_logs.count(log::Level::Info, client + " stopped streaming"), 1u);

    std::string all;
    for (const auto& entry : _logs.entries()) {
        all += entry.message + "\n";
    }
    // Connected, published, started, stopped, and that frames are copied (odd width).
    EXPECT_LE(_logs.entries().size(), 5u) << all;
}

// A V4L2 app through pw-v4l2 flaps streaming/paused/streaming while it opens the camera; that
// must reach the stream source as one start (and one stop once it has gone).
TEST_F(PipeWireHostCalls, PwV4l2ClientOpeningMakesOneStart) {
    if (!haveTool("pw-v4l2") || !haveTool("ffmpeg")) {
        GTEST_SKIP() << "pw-v4l2 or ffmpeg is not installed (pipewire-v4l2, ffmpeg)";
    }
    const auto target = v4l2Target(_camera.nodeName());
    ASSERT_FALSE(target.empty()) << "the camera's node has no object.serial";
    ChildProcess ffmpeg({"pw-v4l2", "ffmpeg", "-hide_banner", "-nostdin", "-f", "v4l2", "-i",
                         "/dev/video0", "-frames:v", "10", "-f", "null", "-"},
                        {target});
    ASSERT_EQ(ffmpeg.waitExit(60s), 0) << ffmpeg.output();
    ASSERT_TRUE(waitUntil([&] { return _camera.log.count("stopStream") == 1; }, 10s))
        << ffmpeg.output();
    EXPECT_EQ(_camera.log.count("startStream"), 1);
}

// How pictures reach a consumer: drawn straight into the buffers it reads, or copied where that
// cannot be (the pictures are not in a shareable pool; our rows are padded to 64 bytes and
// PipeWire's are not, so at an odd width the layouts differ and a copy that ignored the strides
// would show a shifted picture). Either way the consumer gets exactly the picture, and a copy is
// logged once.
struct DeliveryCase {
    const char* name;
    int32_t width;
    bool pooled;
    bool copied;
};

class PipeWireHostDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(PipeWireHostDelivery, ConsumerReceivesThePicturesByteForByte) {
    if (auto problem = sessionProblem({"pw-dump", "gst-launch-1.0"}); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const DeliveryCase& c = GetParam();
    log::Capture logs;
    RecordingCamera camera(c.width, c.pooled);
    auto connected = service::PipeWireHost::connect();
    ASSERT_TRUE(connected) << connected.error().localizedDescription;
    auto& host = *connected;
    host->startService(camera.provider);
    ASSERT_TRUE(waitForNode(camera.nodeName(), 10s));

    constexpr int kFrames = 40;
    TempDir dir;
    const std::string file = dir.path() + "/frames.nv12";
    ChildProcess consumer(consumerCommand(camera.nodeName(), kFrames, "filesink location=" + file));
    ASSERT_EQ(consumer.waitExit(30s), 0) << consumer.output();

    const size_t width = size_t(c.width);
    const size_t frameBytes = width * kHeight * 3 / 2;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), kFrames * frameBytes);
    for (int frame = 0; frame < kFrames; ++frame) {
        const uint8_t* y = bytes.data() + frame * frameBytes;
        const uint8_t* uv = y + width * kHeight;
        size_t mismatches = 0;
        for (size_t row = 0; row < size_t(kHeight); ++row) {
            for (size_t column = 0; column < width; ++column) {
                mismatches += y[row * width + column] != lumaAt(row, column);
                if (row < size_t(kHeight) / 2) {
                    mismatches += uv[row * width + column] != chromaAt(row, column);
                }
            }
        }
        ASSERT_EQ(mismatches, 0u) << "frame " << frame;
    }

    size_t copyLines = 0;
    for (const auto& entry : logs.entries()) {
        copyLines +=
            entry.message.starts_with("Orvane Camera: frames are copied into PipeWire's buffers: ");
    }
    EXPECT_EQ(copyLines, c.copied ? 1u : 0u);
    if (c.pooled && !c.copied) {
        // Buffers come back from PipeWire still holding the picture: each is drawn once, not
        // once per frame.
        EXPECT_LE(camera.streamSource.pictureDraws.load(), 8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeWireHostDelivery,
    ::testing::Values(DeliveryCase{"PooledPicturesGoOutWithoutACopy", 1280, true, false},
                      DeliveryCase{"PicturesOutsideAPoolAreCopied", kWidth, false, true},
                      DeliveryCase{"PicturesWithOtherRowsAreCopied", kWidth, true, true}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

class PipeWireHostDaemonLoss : public PrivateSessionTest {};

TEST_F(PipeWireHostDaemonLoss, LogsOnceStopsTheStreamAndServesAgainAfterRestart) {
    PrivatePipeWireSession& session = this->session();
    const auto env = session.environment();

    // The host reads its environment like orvane-camera does; point it at the private session.
    std::deque<std::string> names;  // each EnvironmentVariable keeps a pointer to its name
    std::deque<testing::EnvironmentVariable> applied;
    for (const auto& change : env) {
        const bool remove = change[0] == '-';
        names.push_back(remove ? change.substr(1) : change.substr(0, change.find('=')));
        applied.emplace_back(names.back().c_str(),
                             remove
                                 ? std::nullopt
                                 : std::optional<std::string>(change.substr(change.find('=') + 1)));
    }

    log::Capture logs;
    RecordingCamera camera;
    auto connected = service::PipeWireHost::connect(service::PipeWireHost::Options{
        .stopDelay = 200ms, .reconnectFirstDelay = 50ms, .reconnectLongestDelay = 400ms});
    ASSERT_TRUE(connected) << connected.error().localizedDescription;
    auto& host = *connected;
    host->startService(camera.provider);
    ASSERT_TRUE(waitForNode(camera.nodeName(), 10s, env));

    {
        // A consumer streams when the daemon dies: it counts as gone.
        ChildProcess consumer(consumerCommand(camera.nodeName(), std::nullopt), env);
        ASSERT_TRUE(waitUntil([&] { return camera.log.count("startStream") == 1; }, 15s))
            << consumer.output();
        session.kill();
        ASSERT_TRUE(waitUntil([&] { return camera.log.count("stopStream") == 1; }, 10s));
        EXPECT_TRUE(waitUntil([&] { return camera.log.count("disconnect") == 1; }, 10s));
    }
    // Several retries fail while the daemon is down (back-off up to 400 ms); the loss is logged
    // once.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(session.start()) << session.logs();
    ASSERT_TRUE(waitUntil([&] { return host->reconnections() == 1; }, 15s));
    ASSERT_TRUE(waitForNode(camera.nodeName(), 10s, env));
    EXPECT_EQ(logs.count(log::Level::Error,
                         "Orvane Camera: lost the connection to PipeWire; reconnecting"),
              1u);
    EXPECT_EQ(logs.count(log::Level::Info,
                         "Orvane Camera: reconnected to PipeWire; the camera is published again"),
              1u);

    ChildProcess consumer(consumerCommand(camera.nodeName(), 5), env);
    EXPECT_EQ(consumer.waitExit(30s), 0) << consumer.output();
    EXPECT_EQ(camera.log.count("startStream"), 2);
    host.reset();
}

}  // namespace
}  // namespace orvane::testing
