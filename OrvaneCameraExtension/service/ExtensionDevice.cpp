/*
 * Keeps a device's stream list free of nulls and duplicates. addStream() first uses up a failure
 * planted by failNextAddStreamForTesting(), then checks its argument, then appends. The planted
 * failure is one slot shared by all devices and has a lock; the stream list has none.
 */
#include "OrvaneCameraExtension/service/ExtensionDevice.h"

#include <algorithm>

#include "platform/util/Mutex.h"

namespace orvane::service {

namespace {
util::Mutex gFaultMutex;
std::optional<HostError> gNextAddStreamFailure GUARDED_BY(gFaultMutex);
}  // namespace

std::shared_ptr<ExtensionDevice> ExtensionDevice::create(std::string localizedName,
                                                         util::Uuid deviceID,
                                                         std::optional<std::string> legacyDeviceID,
                                                         ExtensionDeviceSource* source) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<ExtensionDevice>(
        new ExtensionDevice(std::move(localizedName), deviceID, std::move(legacyDeviceID), source));
}

util::Result<void, HostError> ExtensionDevice::addStream(std::shared_ptr<ExtensionStream> stream) {
    {
        util::MutexLocker guard(gFaultMutex);
        // Tested before the argument, so a planted failure wins even over a null stream. Clearing
        // it lets the following call be judged normally.
        if (gNextAddStreamFailure) {
            HostError error = std::move(*gNextAddStreamFailure);
            gNextAddStreamFailure.reset();
            return error;
        }
    }
    if (!stream) {
        return HostError{"The stream is missing."};
    }
    // Must follow the null check, because the lambda dereferences `stream`.
    const bool duplicate = std::any_of(_streams.begin(), _streams.end(), [&](const auto& s) {
        return s == stream || s->streamID() == stream->streamID();
    });
    if (duplicate) {
        return HostError{"The device already has a stream with ID " +
                         stream->streamID().toString() + "."};
    }
    _streams.push_back(std::move(stream));
    return {};
}

void ExtensionDevice::failNextAddStreamForTesting(HostError error) {
    util::MutexLocker guard(gFaultMutex);
    gNextAddStreamFailure = std::move(error);
}

}  // namespace orvane::service
