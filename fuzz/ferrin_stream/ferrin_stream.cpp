// Feeds arbitrary bytes to a session's stream reader as if a peer had sent
// them: framing, then every packet handler, against one file being sent and
// one being received with three requests outstanding.
#include "parsestream.h"
#include "session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A scratch folder for the run, removed when the process ends.
struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/ferrin-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            dir = made;
        std::ofstream(dir + "/source", std::ios::binary) << std::string(3000, 's');
    }
    ~Scratch()
    {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

std::string folder()
{
    static Scratch scratch;
    return scratch.dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ferrin;
    const std::string dir = folder();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    ::close(sv[1]);  // nobody reads what the session answers; its sends fail
    {
        CFTSession session(sv[0]);
        auto out = std::make_shared<FileEntry>();
        out->fileId = 1;
        out->size = 3000;
        out->targetPath = dir + "/source";
        session.sendList().Insert(out);

        const int64_t fileSize = 2 * int64_t(kChunkSize) + 5;
        auto in = std::make_shared<FileEntry>();
        in->fileId = 2;
        in->size = fileSize;
        in->targetPath = dir + "/target";
        in->tempPath = dir + "/target.2";
        ::unlink(in->targetPath.c_str());
        session.recvList().Insert(in);
        session.recvList().SetState(2, file_ready);
        for (uint32_t no = 0; no < 3; ++no) {
            int64_t offset = no * int64_t(kChunkSize);
            session.window().Add({no, 2, chunkLength(fileSize, offset), offset, 0}, 0);
        }

        StreamFramer framer;
        // The first byte picks how the input is split into reads.
        size_t step = size ? size_t(data[0] % 64) + 1 : 1;
        bool ok = true;
        for (size_t pos = size ? 1 : 0; ok && pos < size; pos += step) {
            framer.feed(data + pos, std::min(step, size - pos));
            StreamHeader h;
            const uint8_t* payload = nullptr;
            StreamFramer::Result r;
            while (ok && (r = framer.next(h, payload)) == StreamFramer::Complete)
                ok = session.parser().dispatch(h, payload);
            if (r == StreamFramer::Error)
                ok = false;
        }
        session.Stop();
    }
    return 0;
}
