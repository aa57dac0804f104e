// The crash channel's messages. A client connects to the service's Unix
// socket when it starts and sends a hello with its custom information (name
// and value pairs such as prod and ver); when it crashes it sends one dump
// message on the same connection. Every size read off the channel is bounded
// here, so the server never trusts a length it was given. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovikcrash {

struct CustomInfoEntry {
    std::string name;  // UTF-8
    std::string value; // UTF-8
};

constexpr size_t kMaxInfoEntries = 8;
constexpr size_t kMaxInfoChars = 64;       // code points per name or value
constexpr size_t kMaxInfoBytes = 4 * kMaxInfoChars;
constexpr uint32_t kMaxDumpBytes = 8u << 20;
constexpr uint16_t kChannelVersion = 1;

// Hello: "OVCH", uint16 version, uint16 entry count, then per entry uint16
// name length, name bytes, uint16 value length, value bytes (little-endian).
// Entries beyond the limits are left out, over-long texts cut.
std::string EncodeHello(const std::vector<CustomInfoEntry>& entries);

// Dump: "DUMP", uint32 size, then the dump's bytes.
constexpr size_t kDumpHeaderSize = 8;
void EncodeDumpHeader(uint32_t size, char out[kDumpHeaderSize]);

enum class DecodeStatus { Complete, NeedMore, Invalid };

// On Complete `consumed` is the hello's size. Invalid: wrong magic or
// version, or an entry count or text beyond the limits, or text that is not
// UTF-8.
DecodeStatus DecodeHello(std::string_view bytes, std::vector<CustomInfoEntry>& entries, size_t& consumed);
// Invalid for a wrong magic or a size above kMaxDumpBytes.
DecodeStatus DecodeDumpHeader(std::string_view bytes, uint32_t& size);

} // namespace ovikcrash
