/*
 * Turns the client's hello and dump header into channel bytes and back. EncodeHello cuts its input
 * to the limits, while the decoders refuse whatever exceeds them. Decoding keeps no state: after
 * NeedMore the caller tries again with a longer buffer that still starts at the message's first
 * byte. The caller's variables are written only on Complete.
 */
#include "crash/crash_channel.h"

#include "platform/text.h"

#include <cstring>

namespace ovikcrash {
namespace {

constexpr char kHelloMagic[4] = {'O', 'V', 'C', 'H'};
constexpr char kDumpMagic[4] = {'D', 'U', 'M', 'P'};

// Low byte first, whatever the host's byte order. Only 16 bits are kept, which is enough here: the
// count is at most 8 and a cut text at most 256 bytes.
void put16(std::string& out, size_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

uint16_t get16(std::string_view bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Cuts UTF-8 text to kMaxInfoChars code points without splitting one.
std::string bounded(std::string_view text)
{
    size_t chars = 0, i = 0;
    while (i < text.size() && chars < kMaxInfoChars) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A byte
        // that cannot lead counts as one, so the loop still advances. Seventy two-byte characters
        // are cut to 64, which is 128 bytes.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > text.size())
            break;
        i += len;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

size_t codePoints(std::string_view text)
{
    // Counts the bytes that are not continuation bytes (10xxxxxx). That equals the code points
    // only in valid UTF-8, so readText validates first.
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++n;
    return n;
}

// One length-prefixed text; NeedMore / Invalid as for the whole hello.
DecodeStatus readText(std::string_view bytes, size_t& at, std::string& out)
{
    if (bytes.size() < at + 2)
        return DecodeStatus::NeedMore;
    size_t len = get16(bytes, at);
    // Checked before waiting for the text, so an over-long length is refused at once instead of
    // asking for more bytes.
    if (len > kMaxInfoBytes)
        return DecodeStatus::Invalid;
    if (bytes.size() < at + 2 + len)
        return DecodeStatus::NeedMore;
    std::string_view text = bytes.substr(at + 2, len);
    if (!platform::IsValidUtf8(text) || codePoints(text) > kMaxInfoChars || text.find('\0') != std::string_view::npos)
        return DecodeStatus::Invalid;
    out.assign(text);
    at += 2 + len;
    return DecodeStatus::Complete;
}

} // namespace

std::string EncodeHello(const std::vector<CustomInfoEntry>& entries)
{
    std::string out(kHelloMagic, 4);
    put16(out, kChannelVersion);
    size_t count = std::min(entries.size(), kMaxInfoEntries);
    put16(out, count);
    for (size_t i = 0; i < count; ++i) {
        for (const std::string* text : {&entries[i].name, &entries[i].value}) {
            // Cut at the first NUL because readText refuses a text holding one; without a NUL,
            // find gives npos and substr keeps everything.
            std::string cut = bounded(text->substr(0, text->find('\0')));
            put16(out, cut.size());
            out += cut;
        }
    }
    return out;
}

void EncodeDumpHeader(uint32_t size, char out[kDumpHeaderSize])
{
    std::memcpy(out, kDumpMagic, 4);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

DecodeStatus DecodeHello(std::string_view bytes, std::vector<CustomInfoEntry>& entries, size_t& consumed)
{
    // Compares as many magic bytes as have arrived: "OV" gives NeedMore, "DU" Invalid at once.
    const size_t have = std::min<size_t>(bytes.size(), 4);
    if (have > 0 && std::memcmp(bytes.data(), kHelloMagic, have) != 0)
        return DecodeStatus::Invalid;
    if (bytes.size() < 8)
        return DecodeStatus::NeedMore;
    if (get16(bytes, 4) != kChannelVersion)
        return DecodeStatus::Invalid;
    size_t count = get16(bytes, 6);
    if (count > kMaxInfoEntries)
        return DecodeStatus::Invalid;
    std::vector<CustomInfoEntry> read(count);
    size_t at = 8;
    for (auto& entry : read) {
        for (std::string* text : {&entry.name, &entry.value}) {
            DecodeStatus status = readText(bytes, at, *text);
            if (status != DecodeStatus::Complete)
                return status;
        }
    }
    entries = std::move(read);
    consumed = at;
    return DecodeStatus::Complete;
}

DecodeStatus DecodeDumpHeader(std::string_view bytes, uint32_t& size)
{
    const size_t have = std::min<size_t>(bytes.size(), 4);
    if (have > 0 && std::memcmp(bytes.data(), kDumpMagic, have) != 0)
        return DecodeStatus::Invalid;
    if (bytes.size() < kDumpHeaderSize)
        return DecodeStatus::NeedMore;
    uint32_t value = 0;
    // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit an int.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
    if (value > kMaxDumpBytes)
        return DecodeStatus::Invalid;
    size = value;
    return DecodeStatus::Complete;
}

} // namespace ovikcrash
