/*
 * Builds and reads the fixed 516-byte command packets byte by byte, so the layout does not depend
 * on the host's byte order, and supplies the ports and paths where local programs meet the
 * service. Encoding and decoding both end the text at its first zero byte or at 511 bytes. The
 * answer to a copy command is an ordinary packet whose text is a decimal code, so its parser
 * builds on the decoder.
 */
#include "servicepacket/command_packet.h"

#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ovikservice {

std::string EncodeCommandPacket(int16_t type, std::string_view text)
{
    std::string packet(kPacketSize, '\0');
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    text = text.substr(0, std::min(text.size(), kPacketTextMax));
    const uint16_t utype = static_cast<uint16_t>(type);
    // The count includes the terminating zero: "abc" gives 4, an empty text 1, a text cut at 511
    // bytes 512.
    const uint16_t length = static_cast<uint16_t>(text.size() + 1);
    packet[0] = static_cast<char>(utype & 0xff);
    packet[1] = static_cast<char>(utype >> 8);
    packet[2] = static_cast<char>(length & 0xff);
    packet[3] = static_cast<char>(length >> 8);
    std::memcpy(packet.data() + 4, text.data(), text.size());
    return packet;
}

ServiceCommandPacket DecodeCommandPacket(std::string_view bytes)
{
    unsigned char raw[kPacketSize] = {};
    std::memcpy(raw, bytes.data(), std::min(bytes.size(), kPacketSize));
    ServiceCommandPacket packet;
    packet.type = static_cast<int16_t>(static_cast<uint16_t>(raw[0] | (raw[1] << 8)));
    packet.length = static_cast<uint16_t>(raw[2] | (raw[3] << 8));
    const char* text = reinterpret_cast<const char*>(raw + 4);
    // A peer may fill all 512 text bytes without a zero, so the search is bounded.
    packet.text.assign(text, strnlen(text, kPacketTextMax));
    return packet;
}

std::string DecodeServicePush(std::string_view received)
{
    received = received.substr(0, std::min(received.size(), kPushReceiveSize));
    return std::string(received.substr(0, received.find('\0')));
}

std::string BuildChangeCfgPathText(std::string_view destination, std::string_view source)
{
    std::string text(destination);
    text += ' ';
    text += kChangeCfgPathMarker;
    text += ' ';
    text += source;
    return text;
}

std::optional<int> ParseChangeCfgPathReply(std::string_view packetBytes)
{
    // Decoding would fill a short answer up with zeros, so it is rejected beforehand.
    if (packetBytes.size() < kPacketSize)
        return std::nullopt;
    ServiceCommandPacket packet = DecodeCommandPacket(packetBytes);
    if (packet.type != kChangeCfgPathCommand)
        return std::nullopt;
    int code = 0;
    auto [end, ec] = std::from_chars(packet.text.data(), packet.text.data() + packet.text.size(), code);
    // The whole text must be a number: "1" gives 1, while "1x" and an empty text give nothing.
    if (ec != std::errc() || end != packet.text.data() + packet.text.size())
        return std::nullopt;
    return code;
}

uint16_t CommandPort() { return platform::GetSettingPort("service", "command_port", 8900); }
uint16_t HttpPort() { return platform::GetSettingPort("service", "http_port", 8910); }

std::string CrashChannelPath() { return platform::W2UTF8(platform::GetRuntimeDir()) + "OvikIMCrashServer"; }

std::string CrashDumpFolder() { return platform::W2UTF8(platform::GetTempDir()) + "OvikIM/report/"; }

} // namespace ovikservice
