// The session's intake path against raw pugixml on the same stanza bodies.
// Intake: framed bytes arrive in reads of at most 4095 bytes into the
// receive buffer, the frame reader cuts each frame, the body goes into a
// CXmlDocument, the registry finds the handler by root element and id, and
// the handler reads the reply's type. Raw: pugixml parses each body and
// reads the root name, the id and the type. The mix is what a signed-in
// client receives: chat messages, presence changes and lists, group
// messages, and replies to its requests.
//
// After the ratio, a million frames pass through the intake and the
// process's resident memory before and after is printed: it must stay flat.
#include "ratio_reporter.h"

#include "common/frame.h"
#include "common/xml_document.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/log.h"
#include "platform/result_registry.h"
#include "resident_memory.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kMix[] = {
    "<message from=\"user007@example.org\" to=\"user001@example.org\" type=\"chat\" time=\"2026-12-12 13:50:14\">"
    "<body height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" italic=\"false\" underline=\"false\" "
    "strikeout=\"false\" charset=\"134\" facename=\"宋体\" color=\"0\">下午三点开会，请带上季度报告。 See you &amp; thanks!</body>"
    "<directpopup>0</directpopup></message>",
    "<presence><user from=\"user003@example.org\" awaytime=\"0\"><status>away</status><mood>开会中</mood>"
    "<avatar>d41d8cd98f00b204e9800998ecf8427e</avatar><vcard><name>员工3</name><gender>1</gender></vcard></user></presence>",
    "<iq type=\"ok\" id=\"1001\" method=\"vcard\"><vcard><uid>user009@example.org</uid><name>员工9</name><gender>0</gender>"
    "<avatar><md5>d41d8cd98f00b204e9800998ecf8427e</md5></avatar><department>研发部</department><realname>王九</realname>"
    "<duty>工程师</duty><email>user009@example.org</email><telephone>010-62000009</telephone><extension>809</extension>"
    "<mobilephone>13800000009</mobilephone></vcard></iq>",
    "<message from=\"user002@example.org\" to=\"user001@example.org\" type=\"event\"><x method=\"typing\"/></message>",
    "<cmessage room=\"12\" from=\"user005@example.org\" type=\"groupchat\"><body facename=\"宋体\" color=\"255\">大家好，周五聚餐</body></cmessage>",
    "<presence type=\"list\" id=\"1002\"><user from=\"user000@example.org\" awaytime=\"0\"><status>online</status><mood/>"
    "<avatar>d41d8cd98f00b204e9800998ecf8427e</avatar><vcard><name>员工0</name><gender>0</gender></vcard></user>"
    "<user from=\"user001@example.org\" awaytime=\"30\"><status>away</status><mood>忙碌中</mood><avatar/><vcard><name>员工1"
    "</name><gender>1</gender></vcard></user><user from=\"user004@example.org\" awaytime=\"0\"><status>dnd</status><mood/>"
    "<avatar/><vcard><name>员工4</name><gender>0</gender></vcard></user></presence>",
    "<iq type=\"ok\" id=\"1003\" method=\"avatar\"><md5>d41d8cd98f00b204e9800998ecf8427e</md5></iq>",
    "<message from=\"user011@example.org\" to=\"user001@example.org\" type=\"chat\" time=\"2026-12-12 13:52:40\">"
    "<body facename=\"微软雅黑\" color=\"0\">好的，收到</body></message>",
};

// Handlers read what a reply handler reads first: the reply's type.
bool OnStanza(CXmlDocument& doc)
{
    benchmark::DoNotOptimize(doc.Root().attribute("type").value());
    return true;
}

void RegisterRequestHandler(int id)
{
    // A reply handler is taken when its reply arrives; this one asks again,
    // as a request chain does.
    RegIQResult(id, [id](CXmlDocument& doc) {
        OnStanza(doc);
        RegisterRequestHandler(id);
        return true;
    });
}

void RegisterHandlers()
{
    platform::UnRegAllResult();
    RegMessageResult(ID_DEFAULT_MESSAGE, OnStanza);
    RegPresenceResult(ID_USER_PRESENCE, OnStanza);
    RegCMessageResult(OnStanza);
    RegisterRequestHandler(1001);
    RegisterRequestHandler(1003);
    RegPresenceResult(1002, [](CXmlDocument& doc) {
        OnStanza(doc);
        RegPresenceResult(1002, OnStanza);
        return true;
    });
}

std::vector<std::string> Bodies()
{
    return std::vector<std::string>(std::begin(kMix), std::end(kMix));
}

std::string Stream()
{
    std::string bytes;
    for (const std::string& body : Bodies())
        bytes += BuildFrame(body);
    return bytes;
}

// One pass of the intake over `stream`, in reads of at most 4095 bytes.
void Intake(ReceiveBuffer& buffer, CParseRecvStr& reader, const std::string& stream)
{
    for (size_t at = 0; at < stream.size(); at += 4095) {
        const size_t n = std::min<size_t>(4095, stream.size() - at);
        {
            std::lock_guard lock(buffer.lock);
            buffer.parser.Feed(stream.data() + at, n);
        }
        for (;;) {
            size_t before;
            {
                std::lock_guard lock(buffer.lock);
                before = buffer.parser.Buffered();
            }
            if (before < kFrameHeaderLength)
                break;
            reader.Run();
            std::lock_guard lock(buffer.lock);
            if (buffer.parser.Buffered() == before)
                break;
        }
    }
}

void BM_SessionIntake(benchmark::State& state)
{
    RegisterHandlers();
    const std::string stream = Stream();
    auto buffer = std::make_shared<ReceiveBuffer>();
    CParseRecvStr reader(buffer);
    for (auto _ : state)
        Intake(*buffer, reader, stream);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kMix)));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

// One pass of the raw side over the bodies.
void RawPass(const std::vector<std::string>& bodies)
{
    for (const std::string& body : bodies) {
        pugi::xml_document doc;
        doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
        pugi::xml_node root = doc.document_element();
        benchmark::DoNotOptimize(root.name());
        benchmark::DoNotOptimize(root.attribute("id").as_int());
        benchmark::DoNotOptimize(root.attribute("type").value());
    }
}

void BM_RawPugixml(benchmark::State& state)
{
    const std::vector<std::string> bodies = Bodies();
    size_t bytes = 0;
    for (const std::string& b : bodies)
        bytes += b.size() + kFrameHeaderLength;
    for (auto _ : state)
        RawPass(bodies);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bodies.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_SessionIntake)->Repetitions(5)->ReportAggregatesOnly(false)->ComputeStatistics("min", benchsupport::fastest);
BENCHMARK(BM_RawPugixml)->Repetitions(5)->ReportAggregatesOnly(false)->ComputeStatistics("min", benchsupport::fastest);

// The ratio printed: both sides in short slices taken in turn (see
// InterleavedRatio). The repetitions above run one side after the other, and
// on a loaded machine their fastest ones may meet different load.
double IntakeRatio()
{
    RegisterHandlers();
    const std::string stream = Stream();
    const std::vector<std::string> bodies = Bodies();
    auto buffer = std::make_shared<ReceiveBuffer>();
    CParseRecvStr reader(buffer);
    return benchsupport::InterleavedRatio([&] { Intake(*buffer, reader, stream); }, [&] { RawPass(bodies); }, 60, 200);
}

void MillionFrames()
{
    RegisterHandlers();
    const std::string stream = Stream();
    const size_t perPass = std::size(kMix);
    auto buffer = std::make_shared<ReceiveBuffer>();
    CParseRecvStr reader(buffer);
    // Warm up, so that pools and the buffer reach their working size.
    for (int i = 0; i < 1000; ++i)
        Intake(*buffer, reader, stream);
    const long before = benchsupport::ResidentKiB();
    size_t frames = 0;
    while (frames < 1000000) {
        Intake(*buffer, reader, stream);
        frames += perPass;
    }
    const long after = benchsupport::ResidentKiB();
    std::printf("intake memory over %zu frames: %ld KiB before, %ld KiB after (%+ld KiB)\n", frames, before, after,
                after - before);
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetLevel(1);
    benchsupport::RatioReporter reporter(false);
    if (!benchsupport::RunBenchmarks(argc, argv, reporter))
        return 1;
    // The figure of the repetitions, beside it for comparison with earlier runs.
    const auto intake = reporter.m_seconds.find("BM_SessionIntake");
    const auto raw = reporter.m_seconds.find("BM_RawPugixml");
    if (intake != reporter.m_seconds.end() && raw != reporter.m_seconds.end() && intake->second > 0)
        std::printf("fastest repetitions, one side after the other: %.2f\n", raw->second / intake->second);
    benchsupport::PrintRatio("session intake vs raw pugixml (stanzas per second)", IntakeRatio(), 0.70);
    MillionFrames();
    return benchsupport::ExitCode();
}
