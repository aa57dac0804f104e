// The plain records the stanza readers fill and the message layer hands to
// windows and modules. Every text is a wide string; a new record has every
// text empty and every number 0. Whoever holds a record owns it; none of
// them is shared between threads while it is being filled.
#pragma once

#include "common/font_record.h"
#include "platform/text_in_flight.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Records of a fixed number of texts whose meaning each use gives.
struct FourStringRecord {
    std::wstring s1, s2, s3, s4;
};

struct FiveStringRecord {
    std::wstring s1, s2, s3, s4, s5;
};

struct SevenStringRecord {
    std::wstring s1, s2, s3, s4, s5, s6, s7;
};

// Bodies of more UTF-8 bytes than this are read from a stanza as they came
// when the reader is asked to (see UnPackChatMessage): as many bytes as the
// conversation view takes in one turn of the window thread.
constexpr size_t kUtf8BodyBytes = 256 * 1024;

// A one-to-one chat message.
struct ChatMessageRecord {
    std::wstring from;
    std::wstring time; // the stanza's time attribute, as received
    std::wstring directpopup;
    std::wstring body;
    // A long body as it came, UTF-8, in place of `body` (then empty): the
    // dispatcher reads it so on the session's thread, and the window thread
    // hands it to the view or the held store without decoding or narrowing
    // megabytes itself.
    std::string utf8Body;
    FontRecord font;
    uint32_t color = 0; // a Windows colour value (0x00BBGGRR)
    std::wstring subject;
    uint32_t offline = 0;   // 1: delivered from the server's offline store
    uint32_t autoreply = 0; // 1: the peer's automatic reply
    // When it reached this client's chat window, seconds since the epoch (0:
    // not yet): a message laid out later is headed with it, not the moment
    // its window was first shown.
    int64_t arrived = 0;
    // The body's share of the client's budget of peer text in flight, held
    // from the session's thread until the record is destroyed (a copy holds
    // none).
    platform::TextTicket inFlight;
};

// A chat event (nudge, typing, ...).
struct ChatEventRecord {
    std::wstring from;
    std::wstring method;
};

// A chat message the server refused instead of passing it on: the receiver
// the message named and the server's code (-1 when it gave none).
struct MessageErrorRecord {
    std::wstring to;
    int32_t code = -1;
};

// A peer's answer to a file offer.
struct FileResultRecord {
    std::wstring from;
    std::wstring id;
    std::wstring hash;
    std::wstring result;
    std::wstring type; // "result" or "cancel"
    std::wstring text; // the file element's text; empty when type is "ok"
};

// A peer's answer to a UDP file-transfer address exchange.
struct StunResponseRecord {
    std::wstring from;
    std::wstring style;
    std::wstring eIP;
    std::wstring ePort;
    std::wstring lIP;
    std::wstring lPort;
    std::wstring nNatType;
    std::wstring unique;
};

// A group-chat message.
struct RoomMessageRecord {
    std::wstring from;
    std::wstring to; // the room id
    std::wstring type;
    std::wstring time; // as received
    std::wstring body;
    FontRecord font;
    uint32_t color = 0;
    // When the client received it, seconds since the epoch (0: unknown):
    // the history record's time, and the header of a message without a time
    // of its own, however late the window lays it out.
    int64_t arrived = 0;
    platform::TextTicket inFlight; // as ChatMessageRecord's
};

// A group-chat presence (join, leave, role changes, ...).
struct RoomEventRecord {
    std::wstring from;
    std::wstring to;
    std::wstring role;
    std::wstring muc; // the room id
    std::wstring type;
    std::wstring name;
    std::wstring status;
    std::wstring mood;
    std::wstring subject;
};

// One contact's presence. `present` tells which of the optional children the
// stanza carried (an empty child counts as present).
struct PresenceRecord {
    enum PresentBits : uint32_t {
        kStatus = 0x01,
        kMood = 0x02,
        kAvatar = 0x04,
        kVcardName = 0x08,
        kVcardGender = 0x10,
    };

    std::wstring from;
    std::wstring status;
    std::wstring mood;
    std::wstring avatar; // the avatar id (MD5 text of the picture file)
    FiveStringRecord vcard; // s1 name, s5 gender; the others stay empty
    uint32_t present = 0;
    int32_t awaytime = 0;
};

// A contact's social-network summary.
struct SnsInfoRecord {
    uint8_t hasBlog = 0;
    uint8_t hasPhoto = 0;
    std::wstring blogSubject;
    std::wstring blogPreface;
    std::wstring blogLink;
    std::vector<std::wstring> photoLinks;
    std::vector<std::wstring> photoImages; // parallel to photoLinks
};

// One vote as the server describes it.
struct VoteRecord {
    std::wstring id;
    std::wstring title;
    std::wstring owner;
    std::wstring createTime; // as received
    std::wstring expireTime; // decimal seconds since 1970-01-01 UTC
    std::vector<int32_t> optionTotals; // one per option text, or none
    std::vector<std::wstring> optionTexts;
    int32_t total = 0;
    int32_t single = 0; // 1 single choice, 0 multiple choice
};

// One user found by a search.
struct SearchResultRecord {
    std::wstring uid;
    std::wstring name;
    std::wstring realname;
    std::wstring department;
    std::wstring status;
    std::wstring gender;
    std::wstring birthday;
};

// The result of one search: `itemCount` always equals the number of records
// in `items`.
struct SearchResultHolder {
    int32_t itemCount = 0;
    std::vector<std::unique_ptr<SearchResultRecord>> items;
};
