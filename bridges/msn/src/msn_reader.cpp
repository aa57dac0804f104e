/*
 * Buffers raw bytes in feed and cuts them into commands in next, which parses from m_pos and asks
 * payloadLength how many bytes follow the line. Nothing is consumed until line and payload are
 * both complete, so a caller feeds once, then calls next until it stops returning Item. A broken
 * limit or length sets m_failed, which only reset clears.
 */
#include "msn_reader.h"

#include "msn_text.h"

namespace quasel {

MsnReader::MsnReader(size_t maxLine, size_t maxPayload)
    : m_maxLine(maxLine), m_maxPayload(maxPayload)
{
}

void MsnReader::feed(std::string_view bytes)
{
    if (m_failed)
        return;
    // Drop what was handed out before growing, so the buffer holds at most
    // one unfinished command.
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

long MsnReader::payloadLength(std::string_view line)
{
    if (line.size() < 3 || line.substr(0, 3) != "MSG" || (line.size() > 3 && line[3] != ' '))
        return -1;
    std::string_view length = Token(line, 3);
    // Nine digits at most keep the value below 1000000000, which fits even a 32-bit long.
    if (length.empty() || length.size() > 9)
        return -2;
    long value = 0;
    for (char c : length) {
        if (c < '0' || c > '9')
            return -2;
        value = value * 10 + (c - '0');
    }
    return value;
}

MsnReader::Status MsnReader::next(MsnItem& out)
{
    if (m_failed)
        return Status::Error;
    std::string_view rest(m_buffer.data() + m_pos, m_buffer.size() - m_pos);
    size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) {
        // A CR alone at the end may still be followed by its LF.
        if (rest.size() > m_maxLine + 1) {
            m_failed = true;
            return Status::Error;
        }
        return Status::NeedMore;
    }
    if (end > m_maxLine) {
        m_failed = true;
        return Status::Error;
    }
    std::string_view line = rest.substr(0, end);
    long length = payloadLength(line);
    if (length == -2 || length > static_cast<long>(m_maxPayload)) {
        m_failed = true;
        return Status::Error;
    }
    // For "MSG a b 5" the line end is at 9, so total is 9 + 2 + 5 = 16.
    size_t total = end + 2 + (length > 0 ? static_cast<size_t>(length) : 0);
    if (rest.size() < total)
        return Status::NeedMore;
    // Copied, since line views m_buffer, which the next feed may move.
    out.line.assign(line);
    out.hasPayload = length >= 0;
    if (length > 0)
        out.payload.assign(rest.substr(end + 2, static_cast<size_t>(length)));
    else
        out.payload.clear();
    m_pos += total;
    return Status::Item;
}

void MsnReader::reset()
{
    m_buffer.clear();
    m_pos = 0;
    m_failed = false;
}

} // namespace quasel
