// Reads arbitrary bytes as a resume record, both straight from memory and
// through the record file the engine would load, and checks that whatever
// is accepted survives a round trip.
#include "../run_folder.h"
#include "ftbreakinfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// The folder the checked-in records name.
constexpr std::string_view kCorpusFolder = "/tmp/ferrin-resume-fuzz/";

// Points every path of the input that starts in kCorpusFolder at the run's
// folder instead, in place: the longer path goes where the old one and the
// zero bytes after it were, and a path without zero bytes enough to take it
// stays as it is.
std::string InRunFolder(const uint8_t* data, size_t size, const std::string& folder)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (size_t at = bytes.find(kCorpusFolder); at != std::string::npos; at = bytes.find(kCorpusFolder, at + 1)) {
        const size_t end = std::min(bytes.find('\0', at), bytes.size());
        const std::string path = folder + "/" + bytes.substr(at + kCorpusFolder.size(), end - at - kCorpusFolder.size());
        if (at + path.size() >= bytes.size())
            continue;
        bool room = true;
        for (size_t i = end; i <= at + path.size(); ++i)
            room = room && bytes[i] == '\0';
        if (room)
            bytes.replace(at, path.size(), path);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ferrin;
    static const std::string folder = fuzzsupport::RunFolder("ferrin-resume-fuzz").string();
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

    // The same bytes as the record file of a receive in progress, in the
    // run's own folder. A record names the file it belongs to, so a corpus
    // record is taken for this file only when it names the run's folder:
    // the target points the checked-in records' folder at the run's one, so
    // they still reach the checks that follow a matching name.
    static const std::string target = [] {
        std::string file = folder + "/file.bin";
        std::ofstream(file + ".9", std::ios::binary | std::ios::trunc);
        ::truncate((file + ".9").c_str(), 3 * int64_t(kChunkSize));
        return file;
    }();
    FtBreakInfo info(9, 3 * int64_t(kChunkSize), target, target + ".9");
    {
        std::ofstream out(info.fileName(), std::ios::binary | std::ios::trunc);
        const std::string bytes = InRunFolder(data, size, folder);
        out.write(bytes.data(), std::streamsize(bytes.size()));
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
