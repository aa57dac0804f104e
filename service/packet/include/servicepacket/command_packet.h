// The fixed-size command packet of the service's local command port, and the
// ports and channel every local program uses to reach the service. Senders
// build packets with EncodeCommandPacket; the service reads them with
// DecodeCommandPacket. Thread-safe (plain functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovikservice {

// Wire layout, little-endian: int16 type, uint16 length (text bytes including
// the terminating zero), 512 bytes of zero-terminated text. Always sent whole.
constexpr size_t kPacketSize = 516;
constexpr size_t kPacketTextSize = 512;
constexpr size_t kPacketTextMax = kPacketTextSize - 1; // room for the zero

enum CommandType : int16_t {
    kOpenImCommand = 4,        // a login link from the HTTP server
    kRegisterCommand = 5,      // a client registers (connection kept open)
    kUnregisterCommand = 6,    // a client unregisters
    kChangeCfgPathCommand = 7, // copy the data folder, then restart the client
    kStopServiceCommand = -1001,
};

// The single-instance lock a running client holds. It only tells that a
// client runs (a second one may start all the same); the service starts no
// client for a login link while it is held.
constexpr char kClientInstanceLock[] = "ovikim";

struct ServiceCommandPacket {
    int16_t type = 0;
    uint16_t length = 0; // as sent; never trusted for sizes
    std::string text;    // the bytes before the first zero, at most 511
};

// A text longer than 511 bytes is cut there.
std::string EncodeCommandPacket(int16_t type, std::string_view text);
// Whatever arrived; missing bytes read as zero (a closed connection gives type 0).
ServiceCommandPacket DecodeCommandPacket(std::string_view bytes);

// A chat request pushed on a registered client's kept connection: the chat
// partner's id, its bytes alone, with no header and no terminating zero, in
// one write of at most kPushTextMax bytes. The client reads with a buffer of
// kPushReceiveSize (260) bytes, so one receive holds one whole push, and
// takes what one receive delivered as the pushed text.
constexpr size_t kPushTextMax = 258;
constexpr size_t kPushReceiveSize = 260;
// The text of the bytes one receive delivered: up to the first zero byte
// (a peer that ends its texts with one is read the same), at most
// kPushReceiveSize bytes. Empty: nothing to deliver.
std::string DecodeServicePush(std::string_view received);

// Type 7 text: destination folder, separator, source folder. The separator is
// a blank, this fixed marker and a blank: the service's command format has
// the blanks, although the folder page's own description of the command puts
// "b94364ff0fd3" between the folders with nothing between them. Sender and
// service are built from this one definition, so both agree.
constexpr std::string_view kChangeCfgPathMarker = "b94364ff0fd3";
std::string BuildChangeCfgPathText(std::string_view destination, std::string_view source);

// After a type-7 command the service answers on the same connection with one
// packet of type 7 whose text is one of these codes in decimal, so that the
// settings page learns whether its data was really copied.
enum ChangeCfgPathResult {
    kChangeCfgPathDone = 0,          // copied, client started again
    kChangeCfgPathCopyFailed = 1,    // some file or folder was not copied
    kChangeCfgPathRefused = 2,       // malformed text or folders outside the user's data
    kChangeCfgPathNoClient = 3,      // copied, but the client program was not found or not started
};
std::optional<int> ParseChangeCfgPathReply(std::string_view packetBytes);

// Loopback ports, from the "service" section of the program settings.
uint16_t CommandPort();  // key command_port, 8900
uint16_t HttpPort();     // key http_port, 8910

// The crash channel: a Unix socket in the user's 0700 runtime folder, in
// place of the Windows pipe "\\.\pipe\BreakpadCrashServices\OvikIMCrashServer".
std::string CrashChannelPath();
// Where dumps are written: "OvikIM/report/" below the user's temporary
// folder, where Windows joins "\report\".
std::string CrashDumpFolder();

} // namespace ovikservice
