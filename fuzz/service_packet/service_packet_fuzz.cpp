// The command port's packet reader and the readers of each command's text,
// plus the crash channel's hello: whatever arrives must be read within its
// bounds, and what is handed on must keep its promises.
#include "crash/crash_channel.h"
#include "service/commands.h"
#include "servicepacket/command_packet.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ovikservice;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ServiceCommandPacket packet = DecodeCommandPacket(bytes);
    check(packet.text.size() <= kPacketTextMax);
    check(packet.text.find('\0') == std::string::npos);
    // Encoding what was read gives back the same packet.
    ServiceCommandPacket again = DecodeCommandPacket(EncodeCommandPacket(packet.type, packet.text));
    check(again.type == packet.type && again.text == packet.text);

    if (auto reg = ParseRegisterText(packet.text))
        check(reg->id.size() <= 259 && reg->ip.size() <= 259 && reg->version.size() <= 259);
    if (auto paths = SplitChangeCfgPath(packet.text))
        check(paths->destination.size() <= 259 && paths->source.size() <= 259);
    for (const char* key : {"host=", "uid=", "chattoid="}) {
        std::string value;
        if (GetUrlParam(packet.text, key, value))
            check(value.size() <= 258 && value.find('&') == std::string::npos);
    }
    // The login link handed to the client holds only URL-safe bytes.
    std::string link = BuildLoginLink(packet.text);
    check(link.rfind("ovikim://interface/login?", 0) == 0);
    for (unsigned char c : link)
        check(c > 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '`' && c != '$' && c != '\\');

    std::vector<ovikcrash::CustomInfoEntry> entries;
    size_t consumed = 0;
    if (ovikcrash::DecodeHello(bytes, entries, consumed) == ovikcrash::DecodeStatus::Complete) {
        check(consumed <= size && entries.size() <= ovikcrash::kMaxInfoEntries);
        for (const auto& e : entries)
            check(e.name.size() <= ovikcrash::kMaxInfoBytes && e.value.size() <= ovikcrash::kMaxInfoBytes);
    }
    return 0;
}
