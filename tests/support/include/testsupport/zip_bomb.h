// Zip bombs made in a test: entries that unpack to runs of zero bytes,
// deflated, each declaring whatever size the test asks for. Sizes beyond
// 4 GiB are declared in zip64 fields, so a package of a few kilobytes can
// claim petabytes. Link ZLIB::ZLIB.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct BombEntry {
    std::string name;
    uint64_t realSize = 0;       // zero bytes it really unpacks to
    uint64_t declaredSize = 0;   // what its headers say
};

namespace bombdetail {

inline void Put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline void Put64(std::string& out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// Raw deflate of `size` zero bytes, and their CRC-32.
inline std::string DeflateZeros(uint64_t size, uint32_t& crc)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string zeros(static_cast<size_t>(size < (1u << 20) ? (size > 0 ? size : 1) : (1u << 20)), '\0');
    std::string out;
    char buffer[1 << 16];
    crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        uInt chunk = static_cast<uInt>(left < zeros.size() ? left : zeros.size());
        left -= chunk;
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), chunk));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = chunk;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace bombdetail

// Writes the package (and its folder); regular files, mode 0644, made on a
// Unix system.
inline void WriteZipBomb(const std::string& path, const std::vector<BombEntry>& entries)
{
    using namespace bombdetail;
    std::string body, directory;
    // Entries that unpack to the same run share one deflate: a package of
    // thousands of entries costs no more to make than one of a few.
    std::map<uint64_t, std::pair<std::string, uint32_t>> packedBySize;
    for (const auto& entry : entries) {
        auto known = packedBySize.find(entry.realSize);
        if (known == packedBySize.end()) {
            uint32_t crc = 0;
            std::string packed = DeflateZeros(entry.realSize, crc);
            known = packedBySize.emplace(entry.realSize, std::make_pair(std::move(packed), crc)).first;
        }
        const std::string& packed = known->second.first;
        const uint32_t crc = known->second.second;
        const bool zip64 = entry.declaredSize >= 0xFFFFFFFFu;
        std::string extra;
        if (zip64) {
            Put16(extra, 0x0001);
            Put16(extra, 16);
            Put64(extra, entry.declaredSize);
            Put64(extra, packed.size());
        }
        auto common = [&](std::string& out) {
            Put16(out, zip64 ? 45 : 20);   // version needed
            Put16(out, 0);                 // flags
            Put16(out, 8);                 // deflate
            Put16(out, 0);                 // time
            Put16(out, 0x21);              // date: 1980-01-01
            Put32(out, crc);
            Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(packed.size()));
            Put32(out, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.declaredSize));
            Put16(out, static_cast<uint32_t>(entry.name.size()));
            Put16(out, static_cast<uint32_t>(extra.size()));
        };
        const uint32_t offset = static_cast<uint32_t>(body.size());
        Put32(body, 0x04034b50);
        common(body);
        body += entry.name + extra + packed;

        Put32(directory, 0x02014b50);
        Put16(directory, (3u << 8) | 45);   // made on Unix
        common(directory);
        Put16(directory, 0);   // comment
        Put16(directory, 0);   // disk
        Put16(directory, 0);   // internal attributes
        Put32(directory, 0100644u << 16);
        Put32(directory, offset);
        directory += entry.name + extra;
    }
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint32_t>(entries.size()));
    Put16(end, static_cast<uint32_t>(entries.size()));
    Put32(end, static_cast<uint32_t>(directory.size()));
    Put32(end, static_cast<uint32_t>(body.size()));
    Put16(end, 0);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body << directory << end;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace testsupport
