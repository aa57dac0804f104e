// Feeds arbitrary bytes to a session's stream reader as if a peer had sent
// them, cut into reads as the receive thread cuts them: framing, every packet
// handler and the direct path of large payloads, against one file being sent,
// one being received with three requests outstanding and one large chunk.
#include "parsestream.h"
#include "session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int64_t kLargeFile = 70000;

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
    // Nobody reads what the session answers, so its sends fail. A failed
    // send, a refusal or a bad packet shuts the session's socket down, which
    // wakes the socket watcher; once receiveBytes() has fed the parser, the
    // watcher no longer starts the parser thread, which would otherwise read
    // the same buffers beside this harness.
    ::shutdown(sv[1], SHUT_RD);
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

        // A third file whose one chunk is large enough to be taken over
        // directly while it arrives (the receive thread's large-payload path).
        auto large = std::make_shared<FileEntry>();
        large->fileId = 3;
        large->size = kLargeFile;
        large->targetPath = dir + "/large";
        large->tempPath = dir + "/large.3";
        ::unlink(large->targetPath.c_str());
        session.recvList().Insert(large);
        session.recvList().SetState(3, file_ready);
        session.window().Add({3, 3, uint32_t(kLargeFile), 0, 0}, 0);

        // The first byte picks how the input is split into reads.
        size_t step = size ? size_t(data[0] % 64) + 1 : 1;
        if (size && data[0] >= 0x80)
            step = CParseStream::kReadSize; // whole reads, as a fast peer gives them
        for (size_t pos = size ? 1 : 0; pos < size; pos += step) {
            if (!session.parser().receiveBytes(data + pos, std::min(step, size - pos)))
                break;
        }
        session.Stop();
    }
    ::close(sv[1]);
    return 0;
}
