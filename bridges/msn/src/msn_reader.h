// Incremental reader of the MSN command stream: bytes in, whole command lines
// out; a MSG line comes out together with exactly the payload bytes its length
// announces. No socket inside. Any thread; one reader per connection.
// Lines are kept across reads, so a line that a read cuts in two is handled
// once and whole, and a read holding a ping's QNG answer loses none of the
// lines beside it (a chat whose text holds those letters included).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quasel {

struct MsnItem {
    std::string line;      // without its CR LF
    std::string payload;   // the MSG payload, empty for other commands
    bool hasPayload = false;
};

class MsnReader {
public:
    enum class Status { Item, NeedMore, Error };

    // Caps guard memory against a peer that never ends a line or announces
    // a huge payload; the service's own limits are far below them.
    explicit MsnReader(size_t maxLine = 8192, size_t maxPayload = 65536);

    void feed(std::string_view bytes);
    // The next whole command. Error is final: the stream cannot be
    // resynchronised. A MSG line whose length is missing or not plain digits
    // is an error too, since the bytes after it could not be told from
    // commands (a peer's text would be read as the server's lines).
    Status next(MsnItem& out);
    void reset();

    // The payload length a MSG line announces: -1 for a line of another
    // command, -2 when the length is missing or not a decimal number.
    static long payloadLength(std::string_view line);

private:
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_maxLine;
    size_t m_maxPayload;
    bool m_failed = false;
};

} // namespace quasel
