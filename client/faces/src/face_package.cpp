/*
 * Defines the byte layout of a face package: a fixed header, then for each face a length field,
 * the tip, another length field and the picture's bytes. A writer must call WriteHeader once
 * before the first AddFace.
 */
#include "faces/face_package.h"

#include <cstdio>

namespace faces {

// Writes decimal digits and fills the rest of the field with zero bytes: 123 becomes "123" and
// zeros. Seven digits are the limit, and a larger value gives an empty string.
std::string FormatLengthField(uint64_t value)
{
    if (value > 9999999u) {
        return {};
    }
    std::string field = std::to_string(value);
    field.resize(kLengthFieldBytes, '\0');
    return field;
}

// Accepts one to seven digits followed by a zero byte; what comes after that byte is not checked.
// For "42" and zeros the loop stops at index 2 with 42. On failure the caller's value is
// unchanged.
bool ParseLengthField(std::string_view field, uint64_t& value)
{
    if (field.size() != kLengthFieldBytes) {
        return false;
    }
    uint64_t v = 0;
    size_t i = 0;
    for (; i < 7 && field[i] >= '0' && field[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(field[i] - '0');
    }
    if (i == 0 || field[i] != '\0') {
        return false;
    }
    value = v;
    return true;
}

bool FacePackageReader::ReadBlock(char* buffer, size_t size)
{
    m_in.read(buffer, static_cast<std::streamsize>(size));
    return static_cast<size_t>(m_in.gcount()) == size;
}

bool FacePackageReader::ReadHeader()
{
    char header[9];
    return ReadBlock(header, sizeof header) && std::string_view(header, sizeof header) == kFacePackageHeader;
}

// Only a stream that ends exactly before the field counts as End, and only where the caller allows
// it. A field cut short is Damaged.
FacePackageReader::Result FacePackageReader::ReadField(uint64_t& value, bool allowEnd)
{
    char field[kLengthFieldBytes];
    m_in.read(field, sizeof field);
    const auto got = static_cast<size_t>(m_in.gcount());
    if (got == 0 && allowEnd) {
        return Result::End;
    }
    if (got != sizeof field || !ParseLengthField(std::string_view(field, sizeof field), value)) {
        return Result::Damaged;
    }
    return Result::Face;
}

void FacePackageWriter::WriteHeader()
{
    m_out.write(kFacePackageHeader.data(), static_cast<std::streamsize>(kFacePackageHeader.size()));
}

// Sizes are checked before the first write, so a refused face leaves no partial record in the
// stream.
bool FacePackageWriter::AddFace(std::string_view tip, std::string_view fileBytes)
{
    if (tip.size() > kMaxFaceTipBytes || fileBytes.size() > kMaxFaceFileBytes) {
        return false;
    }
    const std::string tipField = FormatLengthField(tip.size());
    const std::string fileField = FormatLengthField(fileBytes.size());
    m_out.write(tipField.data(), static_cast<std::streamsize>(tipField.size()));
    m_out.write(tip.data(), static_cast<std::streamsize>(tip.size()));
    m_out.write(fileField.data(), static_cast<std::streamsize>(fileField.size()));
    m_out.write(fileBytes.data(), static_cast<std::streamsize>(fileBytes.size()));
    return true;
}

} // namespace faces
