// The shipped libFerrin.so: its exported class and callback interface carry
// a whole transfer.
#include "support.h"

using namespace ferrintest;

namespace {

TEST(FerrinLibrary, TransfersThroughTheExportedInterface)
{
    fs::path dir = testFolder();
    // 2097155 bytes: three more than two whole mebibytes, so the content does not end on a round
    // boundary.
    std::string content = patternBytes(2 * 1048576 + 3, 11);
    writeFile(dir / "src", content);
    Sink senderSink, receiverSink;
    CFerrin sender, receiver;
    auto [a, b] = connectedPair(Transport::Tcp);
    ASSERT_EQ(sender.Start(a, &senderSink), 0);
    ASSERT_EQ(receiver.Start(b, &receiverSink), 0);
    ASSERT_EQ(receiver.Save(1, int64_t(content.size()), (dir / "dst").c_str()), 0);
    ASSERT_EQ(sender.Add(1, int64_t(content.size()), (dir / "src").c_str()), 0);
    // Start, Save and Add return before the transfer is done. The target is compared after the
    // receiver reports file 1 complete, since until then it may be unfinished.
    ASSERT_TRUE(receiverSink.waitFor([&] { return receiverSink.complete[1] == 1; }));
    EXPECT_TRUE(readFile(dir / "dst") == content);
    sender.Stop();
    receiver.Stop();
}

} // namespace
