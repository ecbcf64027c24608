#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"

#include <nlohmann/json.hpp>

#include <array>

namespace orvane::captions {

namespace {

using Json = nlohmann::json;
using Keys = CameraOverlayPayload::CodingKeys;

constexpr std::array<std::string_view, 4> kRecognisedKeys = {Keys::active, Keys::text,
                                                             Keys::isPartial, Keys::utteranceId};

const Json* member(const Json& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<CameraOverlayPayload> CameraOverlayPayload::decode(std::string_view bytes) {
    // nlohmann's parser is strict JSON: it validates UTF-8 in strings and refuses any byte
    // outside them that JSON does not allow, refuses lone surrogate escapes, refuses anything but
    // white space after the value, and skips one leading UTF-8 byte-order mark. Two gaps are
    // closed here: it takes a NUL byte for the end of the input (so "{...}\0garbage" would pass),
    // and no JSON text contains a raw NUL byte anyway; and it keeps the last of duplicate names,
    // so recognised names are counted while parsing and duplicates refused.
    if (bytes.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::array<int, kRecognisedKeys.size()> seen{};
    bool duplicate = false;
    auto countKeys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto& name = parsed.get_ref<const std::string&>();
            for (size_t i = 0; i < kRecognisedKeys.size(); ++i) {
                if (name == kRecognisedKeys[i] && ++seen[i] > 1) {
                    duplicate = true;
                }
            }
        }
        return true;
    };
    const Json document = Json::parse(bytes.begin(), bytes.end(), countKeys,
                                      /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (document.is_discarded() || duplicate || !document.is_object()) {
        return std::nullopt;
    }

    const Json* active = member(document, Keys::active);
    const Json* text = member(document, Keys::text);
    const Json* isPartial = member(document, Keys::isPartial);
    const Json* utteranceId = member(document, Keys::utteranceId);
    if (!active || !active->is_boolean() || !text || !text->is_string() || !isPartial ||
        !isPartial->is_boolean()) {
        return std::nullopt;
    }
    CameraOverlayPayload payload;
    payload.active = active->get<bool>();
    payload.text = text->get<std::string>();
    payload.isPartial = isPartial->get<bool>();
    if (utteranceId && !utteranceId->is_null()) {
        if (!utteranceId->is_string()) {
            return std::nullopt;
        }
        payload.utteranceId = utteranceId->get<std::string>();
    }
    return payload;
}

std::optional<std::string> CameraOverlayPayload::encode() const {
    nlohmann::ordered_json object;
    object[std::string(Keys::active)] = active;
    object[std::string(Keys::text)] = text;
    object[std::string(Keys::isPartial)] = isPartial;
    if (utteranceId) {
        object[std::string(Keys::utteranceId)] = *utteranceId;
    }
    try {
        return object.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace orvane::captions
