// libFuzzer target: the caption file reader. Any input must be read or refused without a crash,
// a sanitizer report or a leak; whatever is read must write out and read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto payload = orvane::captions::CameraOverlayPayload::decode(bytes);
    if (payload) {
        const auto written = payload->encode();
        if (!written || orvane::captions::CameraOverlayPayload::decode(*written) != payload) {
            std::abort();
        }
    }
    return 0;
}
