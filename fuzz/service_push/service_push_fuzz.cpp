// The client's reader of the service's pushes: the bytes of the kept
// connection, as any local program that took the command port could write
// them, cut into receives the way the client's receive loop takes them
// (the first byte of the input chooses the receive size). Each text handed
// on is a prefix of its receive, holds no zero byte and fits the buffer the
// main window gets.
#include "platform/text.h"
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
    if (size == 0)
        return 0;
    const size_t receiveSize = 1 + data[0] % kPushReceiveSize;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!bytes.empty()) {
        const std::string_view received = bytes.substr(0, receiveSize);
        bytes.remove_prefix(received.size());
        const std::string text = DecodeServicePush(received);
        check(text.size() <= kPushReceiveSize);
        check(text.find('\0') == std::string::npos);
        check(received.substr(0, text.size()) == text);
        check(text.size() == received.size() || received[text.size()] == '\0');
        // What the main window gets: at most 259 wide characters and a zero.
        std::wstring uid = platform::Ansi2Wide(text);
        if (uid.size() > kPushTextMax + 1)
            uid.resize(kPushTextMax + 1);
    }
    return 0;
}
