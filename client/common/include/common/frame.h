// The frame every stanza travels in, on the IM-server connection, the local
// relay's connections and the tray extension's relay connection: a 12-byte
// header of three unsigned 32-bit little-endian words (header length 12, body
// length, header version 6) followed by the body, one XML stanza as UTF-8
// without byte order mark or terminating NUL. Frames follow each other back
// to back with nothing between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t kFrameHeaderLength = 12;
constexpr uint32_t kFrameHeaderVersion = 6;
// The largest body a frame may carry. The wire format has no limit; a peer
// announcing more is treated as sending an invalid header, so a corrupt or
// hostile length cannot make the reader buffer without bound.
constexpr uint64_t kMaxFrameBodyLength = 16u * 1024u * 1024u;

struct FrameHeader {
    uint32_t headerLength = kFrameHeaderLength;
    uint32_t bodyLength = 0;
    uint32_t version = kFrameHeaderVersion;

    // Reads the 12 header bytes at `bytes` (the caller guarantees 12).
    static FrameHeader Decode(const void* bytes);
    // Writes the 12 header bytes to `out`.
    void Encode(void* out) const;
    // Header length 12, version 6 and a body within kMaxFrameBodyLength.
    bool IsValid() const;
};

// Header followed by `body`. False (and `out` untouched) when the body is
// larger than a frame may carry.
bool BuildFrame(std::string_view body, std::string& out);
// The same, giving an empty string for an oversize body.
std::string BuildFrame(std::string_view body);

// Cuts whole frames out of a byte stream: feed the bytes as they arrive and
// take frames out with Next until it asks for more. Holds no socket.
// One thread at a time.
class FrameParser {
public:
    enum class Result {
        Complete, // a body was taken out
        NeedMore, // no whole frame buffered yet; the bytes stay
        Error,    // invalid header: every buffered byte was discarded
    };

    explicit FrameParser(uint64_t maxBodyLength = kMaxFrameBodyLength);

    void Feed(const void* data, size_t size);
    void Feed(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }

    // Takes out the next whole frame's body. After Error the stream carries
    // on: the next bytes fed are read as the start of a header (frames behind
    // the bad header in the same buffer are lost with it, as they cannot be
    // found again reliably).
    Result Next(std::string& body);

    // Bytes buffered and not yet taken out.
    size_t Buffered() const { return m_buffer.size() - m_start; }
    // Bytes the frame at the front needs in all (header + body); 0 while
    // fewer than 12 bytes are buffered. For the "incomplete" log line.
    uint64_t Needed() const;
    // The header that made the last Next fail; for the log.
    const FrameHeader& LastBadHeader() const { return m_badHeader; }
    void Clear();
    // Room the buffer holds now. Once every byte is taken out, no more than
    // kKeptRoom stays: a single large frame (the organisation's structure)
    // does not keep its size in memory for the rest of the connection.
    size_t Room() const { return m_buffer.capacity(); }
    static constexpr size_t kKeptRoom = 256 * 1024;

private:
    std::string m_buffer;
    size_t m_start = 0; // bytes at the front already taken out
    uint64_t m_maxBodyLength;
    FrameHeader m_badHeader;
};
