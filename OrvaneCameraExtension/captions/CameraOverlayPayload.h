#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/util/Result.h"

namespace orvane::captions {

// The caption record the companion publishes in "camera-overlay-caption.json".
struct CameraOverlayPayload {
    bool active = false;
    std::string text;
    bool isPartial = false;
    std::optional<std::string> utteranceId;

    friend bool operator==(const CameraOverlayPayload&, const CameraOverlayPayload&) = default;

    // The member names of the caption file, in the order the writer puts them.
    struct CodingKeys {
        static constexpr std::string_view active = "active";
        static constexpr std::string_view text = "text";
        static constexpr std::string_view isPartial = "isPartial";
        static constexpr std::string_view utteranceId = "utteranceId";
    };

    // Reads one caption file's bytes. The whole document is refused (nullopt, nothing logged) when
    // it is not a single well-formed UTF-8 JSON object, when "active", "text" or "isPartial" is
    // missing, null or of another type, or when "utteranceId" is neither a string nor null.
    // Other members are ignored. A leading UTF-8 byte-order mark is accepted; UTF-16 and UTF-32
    // are not. One of the four recognised names occurring twice refuses the document: the
    // companion never writes that, and no choice of one of them would be the caption it meant.
    static std::optional<CameraOverlayPayload> decode(std::string_view bytes);
    // The same, with the reason a document is refused, in words for the user ("\"text\" is
    // missing, it must be a string").
    static util::Result<CameraOverlayPayload, std::string> decodeOrReason(std::string_view bytes);

    // The writer form: one object with "active", "text", "isPartial" and, when present,
    // "utteranceId", in that order, as UTF-8 without escapes beyond those JSON requires.
    // nullopt when a string is not valid UTF-8 (such a file could never be read back).
    std::optional<std::string> encode() const;
};

}  // namespace orvane::captions
