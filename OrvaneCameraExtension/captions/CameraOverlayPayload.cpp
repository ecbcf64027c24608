#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "platform/util/Result.h"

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
    auto decoded = decodeOrReason(bytes);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(*decoded);
}

util::Result<CameraOverlayPayload, std::string> CameraOverlayPayload::decodeOrReason(
    std::string_view bytes) {
    // nlohmann's parser is strict JSON: it validates UTF-8 in strings and refuses any byte
    // outside them that JSON does not allow, refuses lone surrogate escapes, refuses anything but
    // white space after the value, and skips one leading UTF-8 byte-order mark. Two gaps are
    // closed here: it takes a NUL byte for the end of the input (so "{...}\0garbage" would pass),
    // and no JSON text contains a raw NUL byte anyway; and it keeps the last of duplicate names,
    // so recognised names are counted while parsing and duplicates refused.
    if (bytes.find('\0') != std::string_view::npos) {
        return std::string("not JSON: it holds a NUL byte");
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
    if (document.is_discarded()) {
        return std::string("not valid JSON in UTF-8");
    }
    if (!document.is_object()) {
        return std::string("not a JSON object");
    }
    if (duplicate) {
        return std::string("a member is given twice");
    }

    const Json* active = member(document, Keys::active);
    const Json* text = member(document, Keys::text);
    const Json* isPartial = member(document, Keys::isPartial);
    const Json* utteranceId = member(document, Keys::utteranceId);
    const auto wrong = [](std::string_view name, const Json* value, const char* kind) {
        std::string reason = "\"";
        reason += name;
        reason += "\" is ";
        reason += value ? "not " : "missing, it must be ";
        reason += kind;
        return reason;
    };
    if (!active || !active->is_boolean()) {
        return wrong(Keys::active, active, "true or false");
    }
    if (!text || !text->is_string()) {
        return wrong(Keys::text, text, "a string");
    }
    if (!isPartial || !isPartial->is_boolean()) {
        return wrong(Keys::isPartial, isPartial, "true or false");
    }
    CameraOverlayPayload payload;
    payload.active = active->get<bool>();
    payload.text = text->get<std::string>();
    payload.isPartial = isPartial->get<bool>();
    if (utteranceId && !utteranceId->is_null()) {
        if (!utteranceId->is_string()) {
            return wrong(Keys::utteranceId, utteranceId, "a string or null");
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
