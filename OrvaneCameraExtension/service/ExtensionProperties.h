/*
 * Carries property values as a map from key to variant, with typed accessors layered on top. The
 * derived classes add no data: each accessor ties one key to one C++ type and goes through the
 * protected get() or set(). A reader sees nullopt both for an absent key and for a value of
 * another type; has() tells the two apart.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"

namespace orvane::service {

// The transport type of a device that is no hardware: what a virtual camera reports.
inline constexpr uint32_t kVirtualTransportType = video::fourCharCode("virt");

// The property keys the camera service asks the sources about.
enum class PropertyKey {
    // Sets and maps keyed by this enum iterate in declaration order, so moving an enumerator
    // changes that order.
    ProviderManufacturer,
    DeviceTransportType,
    DeviceModel,
    StreamActiveFormatIndex,
    StreamFrameDuration,
};

using PropertySet = std::set<PropertyKey>;
using PropertyValue = std::variant<int64_t, std::string, video::MediaTime>;
using PropertyDictionary = std::map<PropertyKey, PropertyValue>;

// Property objects are made from a dictionary (usually empty) and filled by setters; a property
// that was never set is absent.
class ExtensionProperties {
  public:
    // The dictionary is taken as it is: nothing checks that a value's type suits its key, which is
    // why get() has to.
    explicit ExtensionProperties(PropertyDictionary dictionary)
        : _dictionary(std::move(dictionary)) {}

    const PropertyDictionary& dictionary() const { return _dictionary; }
    bool empty() const { return _dictionary.empty(); }
    bool has(PropertyKey key) const { return _dictionary.contains(key); }

  protected:
    template <typename T>
    std::optional<T> get(PropertyKey key) const {
        auto it = _dictionary.find(key);
        if (it == _dictionary.end()) {
            return std::nullopt;
        }
        // std::get_if yields null on a type mismatch where std::get would throw, so a string
        // stored under an integer key reads as absent.
        if (const T* value = std::get_if<T>(&it->second)) {
            return *value;
        }
        return std::nullopt;
    }
    // Setting nullopt removes the key, so has() turns false and no empty value is ever stored.
    template <typename T>
    void set(PropertyKey key, const std::optional<T>& value) {
        if (value) {
            _dictionary[key] = *value;
        } else {
            _dictionary.erase(key);
        }
    }

  private:
    PropertyDictionary _dictionary;
};

class ProviderProperties : public ExtensionProperties {
  public:
    using ExtensionProperties::ExtensionProperties;
    std::optional<std::string> manufacturer() const {
        return get<std::string>(PropertyKey::ProviderManufacturer);
    }
    void setManufacturer(std::optional<std::string> value) {
        set(PropertyKey::ProviderManufacturer, value);
    }
};

class DeviceProperties : public ExtensionProperties {
  public:
    using ExtensionProperties::ExtensionProperties;
    // The variant has no unsigned alternative, so the code travels as int64_t. Any uint32_t fits:
    // 0xFFFFFFFF is stored as 4294967295, not as -1, and the cast back restores it.
    std::optional<uint32_t> transportType() const {
        auto v = get<int64_t>(PropertyKey::DeviceTransportType);
        return v ? std::optional<uint32_t>(uint32_t(*v)) : std::nullopt;
    }
    // The value is widened before set(), because get() looks for exactly int64_t.
    void setTransportType(std::optional<uint32_t> value) {
        set(PropertyKey::DeviceTransportType,
            value ? std::optional<int64_t>(int64_t(*value)) : std::nullopt);
    }
    std::optional<std::string> model() const { return get<std::string>(PropertyKey::DeviceModel); }
    void setModel(std::optional<std::string> value) { set(PropertyKey::DeviceModel, value); }
};

class StreamProperties : public ExtensionProperties {
  public:
    using ExtensionProperties::ExtensionProperties;
    std::optional<int64_t> activeFormatIndex() const {
        return get<int64_t>(PropertyKey::StreamActiveFormatIndex);
    }
    void setActiveFormatIndex(std::optional<int64_t> value) {
        set(PropertyKey::StreamActiveFormatIndex, value);
    }
    std::optional<video::MediaTime> frameDuration() const {
        return get<video::MediaTime>(PropertyKey::StreamFrameDuration);
    }
    void setFrameDuration(std::optional<video::MediaTime> value) {
        set(PropertyKey::StreamFrameDuration, value);
    }
};

}  // namespace orvane::service
