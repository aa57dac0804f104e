#include "common/frame.h"

#include <cstring>

namespace {

uint32_t readLE32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

void writeLE32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace

FrameHeader FrameHeader::Decode(const void* bytes)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    FrameHeader header;
    header.headerLength = readLE32(p);
    header.bodyLength = readLE32(p + 4);
    header.version = readLE32(p + 8);
    return header;
}

void FrameHeader::Encode(void* out) const
{
    auto* p = static_cast<unsigned char*>(out);
    writeLE32(p, headerLength);
    writeLE32(p + 4, bodyLength);
    writeLE32(p + 8, version);
}

bool FrameHeader::IsValid() const
{
    return headerLength == kFrameHeaderLength && version == kFrameHeaderVersion
           && static_cast<uint64_t>(bodyLength) <= kMaxFrameBodyLength;
}

bool BuildFrame(std::string_view body, std::string& out)
{
    if (static_cast<uint64_t>(body.size()) > kMaxFrameBodyLength)
        return false;
    FrameHeader header;
    header.bodyLength = static_cast<uint32_t>(body.size());
    char encoded[kFrameHeaderLength];
    header.Encode(encoded);
    // Appended into room taken once: a resize would first fill a large
    // body's room with zeros only to copy the body over them.
    out.clear();
    out.reserve(kFrameHeaderLength + body.size());
    out.append(encoded, kFrameHeaderLength);
    out.append(body);
    return true;
}

std::string BuildFrame(std::string_view body)
{
    std::string frame;
    BuildFrame(body, frame);
    return frame;
}

FrameParser::FrameParser(uint64_t maxBodyLength)
    : m_maxBodyLength(maxBodyLength < kMaxFrameBodyLength ? maxBodyLength : kMaxFrameBodyLength)
{
}

void FrameParser::Feed(const void* data, size_t size)
{
    if (size == 0)
        return;
    // Drop what was taken out before growing, so the buffer holds at most one
    // partial frame plus the new bytes.
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(static_cast<const char*>(data), size);
    // Once a valid header is in, its frame's whole room is taken at once
    // (at most the largest body allowed), rather than doubling the buffer,
    // copying it each time, while a large body arrives.
    if (Buffered() >= kFrameHeaderLength) {
        const FrameHeader header = FrameHeader::Decode(m_buffer.data() + m_start);
        const uint64_t need = kFrameHeaderLength + static_cast<uint64_t>(header.bodyLength);
        if (header.IsValid() && header.bodyLength <= m_maxBodyLength && m_start + need > m_buffer.capacity())
            m_buffer.reserve(static_cast<size_t>(m_start + need));
    }
}

uint64_t FrameParser::Needed() const
{
    if (Buffered() < kFrameHeaderLength)
        return 0;
    FrameHeader header = FrameHeader::Decode(m_buffer.data() + m_start);
    return kFrameHeaderLength + static_cast<uint64_t>(header.bodyLength);
}

FrameParser::Result FrameParser::Next(std::string& body)
{
    const uint64_t buffered = Buffered();
    if (buffered < kFrameHeaderLength)
        return Result::NeedMore;
    FrameHeader header = FrameHeader::Decode(m_buffer.data() + m_start);
    if (!header.IsValid() || header.bodyLength > m_maxBodyLength) {
        m_badHeader = header;
        Clear();
        return Result::Error;
    }
    const uint64_t need = kFrameHeaderLength + static_cast<uint64_t>(header.bodyLength);
    if (buffered < need)
        return Result::NeedMore;
    if (m_start == 0 && need == m_buffer.size() && header.bodyLength > kKeptRoom) {
        // The buffer holds this large frame alone (a body read in pieces):
        // the body stays where it is, without its header, instead of being
        // copied into new room; the buffer takes the body's old room.
        m_buffer.erase(0, kFrameHeaderLength);
        body.swap(m_buffer);
        m_buffer.clear();
    } else {
        body.assign(m_buffer, m_start + kFrameHeaderLength, header.bodyLength);
        m_start += static_cast<size_t>(need);
    }
    if (m_start == m_buffer.size()) {
        if (m_buffer.capacity() > kKeptRoom)
            std::string().swap(m_buffer);
        m_buffer.clear();
        m_start = 0;
    }
    return Result::Complete;
}

void FrameParser::Clear()
{
    // Also gives back the room a large frame took.
    std::string().swap(m_buffer);
    m_start = 0;
}
