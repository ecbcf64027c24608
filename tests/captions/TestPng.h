#pragma once

// Builds small PNG files byte by byte for the image tests: a valid file with stored (uncompressed)
// deflate blocks, or one whose header claims whatever size a test needs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::testing {

using Bytes = std::vector<uint8_t>;

inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

inline void putU32(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void putChunk(Bytes& out, const char type[4], const Bytes& data) {
    putU32(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putU32(out, crc32(out.data() + typeAt, 4 + data.size()));
}

// A zlib stream of stored deflate blocks.
inline Bytes zlibStored(const Bytes& raw) {
    Bytes out{0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putU32(out, (b << 16) | a);
    return out;
}

enum class PngColor : uint8_t { Gray = 0, RGBA = 6 };

// A PNG whose scanlines are `raw` (each already starting with its filter byte).
inline Bytes pngFromScanlines(uint32_t width, uint32_t height, PngColor color, uint8_t bitDepth,
                              const Bytes& raw) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putU32(header, width);
    putU32(header, height);
    header.insert(header.end(), {bitDepth, uint8_t(color), 0, 0, 0});
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", zlibStored(raw));
    putChunk(out, "IEND", {});
    return out;
}

// An RGBA8 PNG of straight (not premultiplied) pixels, rows top first.
inline Bytes rgbaPng(uint32_t width, uint32_t height,
                     const std::vector<std::array<uint8_t, 4>>& pixels) {
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            const auto& p = pixels[y * width + x];
            raw.insert(raw.end(), p.begin(), p.end());
        }
    }
    return pngFromScanlines(width, height, PngColor::RGBA, 8, raw);
}

// A black one-bit grayscale PNG: cheap to build at any size, yet width × height pixels to decode.
inline Bytes blackBitmapPng(uint32_t width, uint32_t height) {
    const size_t rowBytes = 1 + (size_t(width) + 7) / 8;
    return pngFromScanlines(width, height, PngColor::Gray, 1, Bytes(rowBytes * height, 0));
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

}  // namespace orvane::testing
