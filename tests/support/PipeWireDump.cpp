/*
 * Finds a node by running pw-dump and searching its JSON. findNode() does the search, and the
 * other functions build on it: waiting for a node, reading its serial and turning that into an
 * environment setting. Each lookup takes a fresh dump, so answers are never cached.
 */
#include "support/PipeWireDump.h"

#include "support/Poll.h"

namespace orvane::testing {

nlohmann::json findNode(const std::string& nodeName, const EnvironmentChanges& changes) {
    auto dump = runCommand({"pw-dump"}, 10s, changes);
    if (dump.exitStatus != 0) {
        return nullptr;
    }
    // With exceptions off, broken output parses to a discarded value, which the array check below
    // turns away.
    const auto objects = nlohmann::json::parse(dump.output, nullptr, false);
    if (!objects.is_array()) {
        return nullptr;
    }
    for (const auto& object : objects) {
        // Objects without info or props get empty ones, so they fail the match instead of
        // throwing.
        const auto props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (object.value("type", "") == "PipeWire:Interface:Node" &&
            props.value("node.name", "") == nodeName) {
            return object;
        }
    }
    return nullptr;
}

bool waitForNode(const std::string& nodeName, std::chrono::milliseconds timeout,
                 const EnvironmentChanges& changes) {
    // The timeout is checked only between dumps, so a slow pw-dump can stretch the wait past it.
    return waitUntil([&] { return !findNode(nodeName, changes).is_null(); }, timeout);
}

std::optional<std::string> nodeSerial(const std::string& nodeName,
                                      const EnvironmentChanges& changes) {
    const auto node = findNode(nodeName, changes);
    if (node.is_null()) {
        return std::nullopt;
    }
    const auto serial = node["info"]["props"].value("object.serial", nlohmann::json());
    if (serial.is_number_unsigned()) {
        return std::to_string(serial.get<uint64_t>());
    }
    if (serial.is_string()) {
        return serial.get<std::string>();
    }
    return std::nullopt;
}

std::string v4l2Target(const std::string& nodeName) {
    const auto serial = nodeSerial(nodeName);
    return serial ? "PIPEWIRE_V4L2_TARGET=" + *serial : std::string();
}

}  // namespace orvane::testing
