// The face package: custom faces moved between users as one file. After the
// 9-byte header "expf 1.0 " come records until the end of the file, each a
// tip length, the tip (UTF-8), a file length and the face file's bytes. A
// length is an 8-byte field: up to seven decimal digits, a NUL, then bytes
// nobody reads. The package names no file, so a reader never takes a path
// from it.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace faces {

inline constexpr std::string_view kFacePackageHeader{"expf 1.0 ", 9};
inline constexpr size_t kLengthFieldBytes = 8;
// The longest tip a reader accepts (the tip buffer of the package format).
inline constexpr size_t kMaxFaceTipBytes = 4095;
// The largest face file a package may carry; seven digits could say more.
inline constexpr uint64_t kMaxFaceFileBytes = 4u * 1024 * 1024;

// The 8-byte length field for `value` ("%d", NUL, NULs), or empty when the
// value does not fit seven digits.
std::string FormatLengthField(uint64_t value);
// Reads a length field: one to seven digits followed by a NUL. False for
// anything else.
bool ParseLengthField(std::string_view field, uint64_t& value);

// Reads records one after another from a package stream.
class FacePackageReader {
public:
    enum class Result {
        Face,       // a record was read
        End,        // the package ended on a record boundary
        Damaged,    // a record is cut short, or a field is not a length
        TooLarge,   // a tip or a face file over its cap
    };

    explicit FacePackageReader(std::istream& in) : m_in(in) {}

    // Reads and checks the header. False when it is not "expf 1.0 ".
    bool ReadHeader();
    // Reads the next record's tip and passes the face file's bytes to `sink`
    // in blocks of at most 4096 bytes (nothing is read past the record).
    // `sink` returns false to stop: the result is then Damaged.
    template <typename Sink>
    Result Next(std::string& tip, uint64_t& fileLength, Sink&& sink);

private:
    Result ReadField(uint64_t& value, bool allowEnd);
    bool ReadBlock(char* buffer, size_t size);

    std::istream& m_in;
};

// Writes a package: the header, then one record per AddFace.
class FacePackageWriter {
public:
    explicit FacePackageWriter(std::ostream& out) : m_out(out) {}
    void WriteHeader();
    // False when the tip or the file is over its cap (nothing is written).
    bool AddFace(std::string_view tip, std::string_view fileBytes);
    bool Good() const { return m_out.good(); }

private:
    std::ostream& m_out;
};

template <typename Sink>
FacePackageReader::Result FacePackageReader::Next(std::string& tip, uint64_t& fileLength, Sink&& sink)
{
    uint64_t tipLength = 0;
    Result r = ReadField(tipLength, true);
    if (r != Result::Face) {
        return r;
    }
    if (tipLength > kMaxFaceTipBytes) {
        return Result::TooLarge;
    }
    tip.assign(static_cast<size_t>(tipLength), '\0');
    if (tipLength > 0 && !ReadBlock(tip.data(), tip.size())) {
        return Result::Damaged;
    }
    r = ReadField(fileLength, false);
    if (r != Result::Face) {
        return r;
    }
    if (fileLength > kMaxFaceFileBytes) {
        return Result::TooLarge;
    }
    char block[4096];
    uint64_t left = fileLength;
    while (left > 0) {
        const size_t n = static_cast<size_t>(left < sizeof block ? left : sizeof block);
        if (!ReadBlock(block, n)) {
            return Result::Damaged;
        }
        if (!sink(std::string_view(block, n))) {
            return Result::Damaged;
        }
        left -= n;
    }
    return Result::Face;
}

} // namespace faces
