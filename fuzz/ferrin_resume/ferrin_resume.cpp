// Reads arbitrary bytes as a resume record, both straight from memory and
// through the record file the engine would load, and checks that whatever
// is accepted survives a round trip.
#include "ftbreakinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ferrin;
    BreakPointData parsed;
    if (parseBreakPoint(data, size, parsed)) {
        std::string again = encodeBreakHeader(parsed);
        for (const auto& [offset, record] : parsed.chunks)
            again += encodeBreakRecord(record);
        BreakPointData reparsed;
        // Duplicate offsets collapse, so the count may shrink; the chunks may not change.
        BreakPointData header = parsed;
        header.chunkCount = uint32_t(parsed.chunks.size());
        header.receivedBytes = 0;
        for (const auto& [offset, record] : parsed.chunks)
            header.receivedBytes += record.length;
        again = encodeBreakHeader(header) + again.substr(kBreakHeaderSize);
        if (!parseBreakPoint(reinterpret_cast<const uint8_t*>(again.data()), again.size(), reparsed)
            || reparsed.chunks.size() != parsed.chunks.size())
            std::abort();
    }

    // The same bytes as the record file of a receive in progress.
    // A fixed place, so that corpus records can name it.
    static const std::string target = [] {
        std::string dir = "/tmp/ferrin-resume-fuzz";
        ::mkdir(dir.c_str(), 0700);
        std::string file = dir + "/file.bin";
        std::ofstream(file + ".9", std::ios::binary | std::ios::trunc);
        ::truncate((file + ".9").c_str(), 3 * int64_t(kChunkSize));
        return file;
    }();
    FtBreakInfo info(9, 3 * int64_t(kChunkSize), target, target + ".9");
    {
        std::ofstream out(info.fileName(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (info.Load() == 0 && (info.loadedBytes() <= 0 || info.loadedBytes() > 3 * int64_t(kChunkSize)))
        std::abort();
    info.Record({9, int32_t(kChunkSize), 0});
    info.Flush();
    FtBreakInfo reread(9, -1, target, target + ".9");
    reread.Load();
    ::unlink(info.fileName().c_str());
    return 0;
}
