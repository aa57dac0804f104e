// Pieces every unit of the engine shares: the wire header, limits, state
// bits, the engine's log and its clock.
#pragma once

#include "platform/log.h"
#include "platform/sync.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace ferrin {

constexpr uint32_t kChunkSize = 1048576;          // bytes asked for by one request
constexpr int kWindowSlots = 10;                  // requests outstanding per session
constexpr int kRefillSlots = 3;                   // free slots the request thread is woken for
constexpr size_t kHeaderSize = 24;
constexpr size_t kMaxPath = 520;                  // paths are stored in 520-byte fields
// The resume count travels as a signed 32-bit word, so larger files are refused.
constexpr int64_t kMaxFileSize = 0x7fffffff;

enum PacketType : uint32_t {
    request_data = 1,
    file_data = 2,
    send_cancel = 3,
    recv_refuse = 4,
    send_ready = 5,
    resume_offset = 7,
    finish_data = 8,
};

enum FileState : uint32_t {
    file_none = 0,
    file_ready = 1,
    file_writeopened = 2,
    file_readopened = 4,
    file_closed = 8,
    file_refuse = 16,
    file_cancel = 32,
    file_requested = 64,
};
const char* stateName(uint32_t bit);

// {requestNo, type, fileId, length, offset}, little-endian on the wire.
struct StreamHeader {
    uint32_t requestNo = 0;
    uint32_t type = 0;
    uint32_t fileId = 0;
    uint32_t length = 0;
    int64_t offset = 0;
};

inline uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void writeLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline uint64_t readLe64(const uint8_t* p) { return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32; }
inline void writeLe64(uint8_t* p, uint64_t v)
{
    writeLe32(p, uint32_t(v));
    writeLe32(p + 4, uint32_t(v >> 32));
}

inline StreamHeader decodeHeader(const uint8_t* p)
{
    StreamHeader h;
    h.requestNo = readLe32(p);
    h.type = readLe32(p + 4);
    h.fileId = readLe32(p + 8);
    h.length = readLe32(p + 12);
    h.offset = int64_t(readLe64(p + 16));
    return h;
}
inline void encodeHeader(const StreamHeader& h, uint8_t* p)
{
    writeLe32(p, h.requestNo);
    writeLe32(p + 4, h.type);
    writeLe32(p + 8, h.fileId);
    writeLe32(p + 12, h.length);
    writeLe64(p + 16, uint64_t(h.offset));
}

// The id as the temporary and resume-record file names write it: the
// signed decimal of the caller's int id ("a.txt.-5"), not its unsigned form.
inline std::string fileIdText(uint32_t fileId)
{
    return std::to_string(int32_t(fileId));
}

// The length a request for the chunk at offset asks for.
inline uint32_t chunkLength(int64_t size, int64_t offset)
{
    int64_t left = size - offset;
    return left < int64_t(kChunkSize) ? uint32_t(left) : kChunkSize;
}

// The engine's log handle; 0 until the first Start opens it.
platform::LogHandle logHandle();
void openLog();
void closeLog();

// Time for request time-outs; tests put a ManualClock in.
platform::Clock& clock();
void setClock(platform::Clock* clock);  // null restores the system clock
int64_t requestTimeoutMs();
void setRequestTimeoutMs(int64_t ms);

} // namespace ferrin

// Every line of the engine goes to its log file; the engine writes nothing
// for a debugger to catch, so progress notes that only a debugger would show
// (a full window or queue, an empty queue, a thread leaving) are not written
// at all, and the few that tell of a failure are log lines here. Each note
// left out is named where its event happens. A file id is logged with "%u"
// where the engine's lines read "FileID = %d": the id is an unsigned word on
// the wire, and "%u" logs the number both ends use. Byte counts are logged
// whole with "%lld" rather than cut to their low 32 bits.
#define FT_LOG(source, level, kind, ...) \
    ::platform::Write_LogA(::ferrin::logHandle(), (level), (kind), (source), __LINE__, __VA_ARGS__)
