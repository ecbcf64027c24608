// One camera per PipeWire session: a second orvane-camera, whether started after the first or at
// the same moment (the service unit and a camera started by hand), says that one runs and exits
// with status 3; and the camera's "published" line names the node it made, even when another
// program publishes a node under the same name.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/Skip.h"

namespace orvane::testing {
namespace {

constexpr const char* kNodeName = "orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f";
constexpr int kAnotherCameraRuns = 3;
constexpr const char* kRefusal =
    "orvane-camera: error: Orvane Camera is already running in this "
    "PipeWire session";

// What pw-dump shows of the nodes called `nodeName`: each one's object.serial and the pid of the
// client that made it (0 when PipeWire does not say).
struct NodeOwner {
    uint64_t serial = 0;
    pid_t pid = 0;
};

uint64_t number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    return value.is_string() ? std::stoull(value.get<std::string>()) : 0;
}

std::vector<NodeOwner> nodesNamed(const std::string& nodeName) {
    const auto dump = runCommand({"pw-dump"}, 10s);
    const auto objects = nlohmann::json::parse(dump.output, nullptr, false);
    if (dump.exitStatus != 0 || !objects.is_array()) {
        return {};
    }
    auto props = [](const nlohmann::json& object) {
        return object.value("info", nlohmann::json::object())
            .value("props", nlohmann::json::object());
    };
    std::map<uint64_t, pid_t> clientPids;
    for (const auto& object : objects) {
        if (object.value("type", "") == "PipeWire:Interface:Client") {
            clientPids[object.value("id", uint64_t(0))] =
                pid_t(number(props(object).value("pipewire.sec.pid", nlohmann::json())));
        }
    }
    std::vector<NodeOwner> nodes;
    for (const auto& object : objects) {
        if (object.value("type", "") == "PipeWire:Interface:Node" &&
            props(object).value("node.name", "") == nodeName) {
            const auto client = number(props(object).value("client.id", nlohmann::json()));
            nodes.push_back({number(props(object).value("object.serial", nlohmann::json())),
                             clientPids.count(client) ? clientPids[client] : 0});
        }
    }
    return nodes;
}

// The serials a camera's log says it published its node under (whatever description it gives).
std::vector<uint64_t> publishedSerials(const std::string& log) {
    static const std::regex published(
        std::string("Orvane Camera: published \"[^\"]*\" as PipeWire node ") + kNodeName +
        R"( \(object\.serial ([0-9]+)\))");
    std::vector<uint64_t> serials;
    for (std::sregex_iterator it(log.begin(), log.end(), published), end; it != end; ++it) {
        serials.push_back(std::stoull((*it)[1].str()));
    }
    return serials;
}

bool hasOneCameraNode() {
    return waitUntil([] { return nodesNamed(kNodeName).size() == 1; }, 15s);
}

class OneCameraPerSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto problem = sessionProblem({"pw-dump", "gst-launch-1.0"}); !problem.empty()) {
            GTEST_SKIP() << problem;
        }
    }
};

TEST_F(OneCameraPerSession, ASecondCameraIsRefusedAndTheFirstKeepsItsOwnNode) {
    ChildProcess first({ORVANE_CAMERA_BINARY});
    ASSERT_TRUE(hasOneCameraNode()) << first.output();
    ASSERT_TRUE(waitUntil([&] { return !publishedSerials(first.output()).empty(); }, 15s))
        << first.output();

    // Another program's node under the camera's name, as a second camera used to make.
    ChildProcess impostor({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
                           "video/x-raw,format=NV12,width=320,height=240", "!", "pipewiresink",
                           "mode=provide",
                           std::string("stream-properties=p,node.name=") + kNodeName});
    ASSERT_TRUE(waitUntil([] { return nodesNamed(kNodeName).size() == 2; }, 15s))
        << impostor.output();

    ChildProcess second({ORVANE_CAMERA_BINARY});
    const auto status = second.waitExit(30s);
    ASSERT_TRUE(status.has_value()) << "the second camera kept running\n" << second.output();
    EXPECT_EQ(*status, kAnotherCameraRuns) << second.output();
    // One line, naming the camera that runs; nothing published.
    EXPECT_EQ(second.output(), std::string(kRefusal) + " (pid " + std::to_string(first.pid()) +
                                   "); this one exits\n");

    // The first camera logged its node once, under the serial of the node its own process made.
    impostor.stop(SIGTERM);
    const auto nodes = nodesNamed(kNodeName);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].pid, first.pid());
    EXPECT_EQ(publishedSerials(first.output()), std::vector<uint64_t>{nodes[0].serial})
        << first.output();
    EXPECT_TRUE(first.running()) << first.output();
    EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
}

// The service unit and a camera started by hand at the same moment, also without a session bus:
// exactly one serves, each of the others says so and exits; once it stops, a new one may start.
TEST_F(OneCameraPerSession, CamerasStartedTogetherLeaveExactlyOne) {
    const EnvironmentChanges environments[] = {{}, {"-DBUS_SESSION_BUS_ADDRESS"}};
    for (const auto& env : environments) {
        SCOPED_TRACE(env.empty() ? "with a session bus" : "without a session bus");
        std::vector<std::unique_ptr<ChildProcess>> cameras;
        for (int i = 0; i < 3; ++i) {
            cameras.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{ORVANE_CAMERA_BINARY}, env));
        }
        // The ones refused end on their own; the one that serves keeps running.
        const auto ended = [&] {
            return std::count_if(cameras.begin(), cameras.end(),
                                 [](auto& camera) { return !camera->running(); });
        };
        EXPECT_TRUE(waitUntil([&] { return ended() >= 2; }, 30s)) << "two cameras run";
        ChildProcess* serving = nullptr;
        for (auto& camera : cameras) {
            if (camera->running()) {
                EXPECT_EQ(serving, nullptr) << "two cameras run\n" << camera->output();
                serving = camera.get();
                continue;
            }
            EXPECT_EQ(camera->waitExit(0ms), kAnotherCameraRuns) << camera->output();
            EXPECT_NE(camera->output().find(kRefusal), std::string::npos) << camera->output();
        }
        ASSERT_NE(serving, nullptr) << "no camera runs";
        EXPECT_TRUE(hasOneCameraNode()) << serving->output();
        EXPECT_EQ(serving->stop(SIGTERM), 0) << serving->output();
        ASSERT_TRUE(waitUntil([] { return nodesNamed(kNodeName).empty(); }, 15s));
    }
}

}  // namespace
}  // namespace orvane::testing
