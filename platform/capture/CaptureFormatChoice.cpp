/*
 * Picks a capture format by walking the preferences in order and, for each, the camera's offers in
 * order; the first pair whose format, size and rate all fit wins. The preferences combine a
 * cost-ordered list of pixel formats with rate bounds that grow looser. Size and rate are settled
 * by separate helpers, each of which returns nothing when offer and preference do not meet.
 */
#include "platform/capture/CaptureFormatChoice.h"

#include <algorithm>

#include "platform/capture/FrameConverter.h"

namespace orvane::capture {

namespace {

// The order decides between formats that fit the same 1280x720 size and rate bound, so moving an
// entry changes what cameras negotiate.
constexpr RawPixelFormat kByCost[] = {
    RawPixelFormat::NV12, RawPixelFormat::YUY2, RawPixelFormat::I420, RawPixelFormat::MJPG,
    RawPixelFormat::BGRx, RawPixelFormat::RGBx, RawPixelFormat::BGRA, RawPixelFormat::RGBA,
};

// a / b against c / d: negative, zero or positive.
int compare(const FrameRate& a, const FrameRate& b) {
    // Cross-multiplying avoids rounding, and 64 bits hold the product of two 32-bit values. For
    // 30000/1001 against 30/1 it compares 30000 with 30030, so 29.97 fps fails Exactly30 but
    // passes AtLeast25.
    const uint64_t left = uint64_t(a.num) * b.denom;
    const uint64_t right = uint64_t(b.num) * a.denom;
    return left < right ? -1 : left > right ? 1 : 0;
}

struct RateRange {
    FrameRate min;
    FrameRate max;
};

RateRange rangeOf(RateBound bound) {
    switch (bound) {
        case RateBound::Exactly30:
            return {{30, 1}, {30, 1}};
        case RateBound::AtLeast25:
            return {{25, 1}, {kMaxCaptureRate, 1}};
        case RateBound::Any:
            break;
    }
    return {{0, 1}, {kMaxCaptureRate, 1}};
}

bool within(const FrameRate& rate, const RateRange& range) {
    return compare(rate, range.min) >= 0 && compare(rate, range.max) <= 0;
}

// The rate a camera's param fixes to under `bound`: its first listed rate inside the bound, or
// for a range its default brought inside both.
std::optional<FrameRate> rateUnder(const OfferedFormat& offer, RateBound bound) {
    const RateRange range = rangeOf(bound);
    if (offer.minRate && offer.maxRate) {
        // Low and high bound the overlap of the camera's range with the preference's. For a camera
        // range of 5 to 30 with default 15, AtLeast25 gives 25 to 30, and the default is raised to
        // 25.
        const FrameRate& low = compare(*offer.minRate, range.min) > 0 ? *offer.minRate : range.min;
        const FrameRate& high = compare(*offer.maxRate, range.max) < 0 ? *offer.maxRate : range.max;
        if (compare(low, high) > 0) {
            return std::nullopt;
        }
        // A range that lists no default starts from 30 fps and is then clamped like any other.
        FrameRate rate = offer.rates.empty() ? FrameRate{30, 1} : offer.rates.front();
        if (compare(rate, low) < 0) {
            rate = low;
        } else if (compare(rate, high) > 0) {
            rate = high;
        }
        return rate;
    }
    for (const FrameRate& rate : offer.rates) {
        // The zero check matters for 0/0, whose cross products are both 0, so that it would
        // compare equal to every bound.
        if (rate.denom != 0 && within(rate, range)) {
            return rate;
        }
    }
    return std::nullopt;
}

// The size a camera's param fixes to under `wanted` (any size when empty).
std::optional<CapturePictureSize> sizeUnder(const OfferedFormat& offer,
                                            const std::optional<CapturePictureSize>& wanted) {
    // Both ends must be set for a range; otherwise low and high are the same fixed size, and a
    // wanted size has to equal it.
    const bool range = offer.minSize && offer.maxSize;
    const CapturePictureSize low =
        range ? *offer.minSize : CapturePictureSize{offer.width, offer.height};
    const CapturePictureSize high =
        range ? *offer.maxSize : CapturePictureSize{offer.width, offer.height};
    if (wanted) {
        if (wanted->width < low.width || wanted->width > high.width ||
            wanted->height < low.height || wanted->height > high.height) {
            return std::nullopt;
        }
        return wanted;
    }
    // Any size the converter takes: the camera's own, or its default.
    if (offer.width == 0 || offer.height == 0 || offer.width > kMaxCaptureDimension ||
        offer.height > kMaxCaptureDimension) {
        return std::nullopt;
    }
    return CapturePictureSize{offer.width, offer.height};
}

}  // namespace

std::vector<FormatPreference> captureFormatPreferences(CaptureSize captureSize) {
    std::vector<FormatPreference> preferences;
    if (captureSize == CaptureSize::Prefer1280x720) {
        // The rate is the outer loop, so MJPG at 30 fps comes before NV12 at 25. Three bounds
        // times eight formats make 24 entries, each with a single format so that cost outranks the
        // camera's own order. The any-size entries then start at index 24.
        for (RateBound rate : {RateBound::Exactly30, RateBound::AtLeast25, RateBound::Any}) {
            for (RawPixelFormat format : kByCost) {
                preferences.push_back({{format}, k1280x720Size, rate});
            }
        }
    }
    std::vector<RawPixelFormat> raw;
    for (RawPixelFormat format : kByCost) {
        if (format != RawPixelFormat::MJPG) {
            raw.push_back(format);
        }
    }
    for (RateBound rate : {RateBound::AtLeast25, RateBound::Any}) {
        // All raw formats share one entry, which leaves the choice among them to the camera's
        // order.
        preferences.push_back({raw, std::nullopt, rate});
        preferences.push_back({{RawPixelFormat::MJPG}, std::nullopt, rate});
    }
    return preferences;
}

std::optional<ChosenFormat> chooseCaptureFormat(const std::vector<OfferedFormat>& offered,
                                                CaptureSize captureSize) {
    const auto preferences = captureFormatPreferences(captureSize);
    for (size_t p = 0; p < preferences.size(); ++p) {
        const FormatPreference& preference = preferences[p];
        for (size_t o = 0; o < offered.size(); ++o) {
            const OfferedFormat& offer = offered[o];
            if (std::find(preference.formats.begin(), preference.formats.end(), offer.format) ==
                preference.formats.end()) {
                continue;
            }
            const auto size = sizeUnder(offer, preference.size);
            const auto rate = rateUnder(offer, preference.rate);
            // Both must fit the same offer. With YUY2 at 10 fps and MJPG at 30 fps, both 1280x720,
            // preference 1 fits YUY2's size but not its rate; preference 3 then takes MJPG, giving
            // offeredIndex 1 and preferenceIndex 3.
            if (size && rate) {
                return ChosenFormat{offer.format, size->width, size->height, *rate, o, p};
            }
        }
    }
    return std::nullopt;
}

}  // namespace orvane::capture
