#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::util {

// A 128-bit identifier.
class Uuid {
  public:
    // Parses the canonical 8-4-4-4-12 hexadecimal form (either letter case); nullopt otherwise.
    static std::optional<Uuid> fromString(std::string_view text);

    // Upper-case canonical form.
    std::string toString() const;
    const std::array<uint8_t, 16>& bytes() const { return _bytes; }

    friend bool operator==(const Uuid&, const Uuid&) = default;

  private:
    std::array<uint8_t, 16> _bytes{};
};

}  // namespace orvane::util
