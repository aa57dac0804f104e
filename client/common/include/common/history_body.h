// A stored chat record's body ("historymessage" document) as the views of
// the history read it: its envelope taken apart from the body's own UTF-8
// bytes, and a text run of megabytes (a peer may send 16 MiB in one line)
// bounded to what a view shows, with the line that says how much was left
// out. The history manager and the conversation windows' history pane both
// read bodies this way, so a huge body is shown alike in both.
#pragma once

#include "common/font_record.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace history_body {

// The characters of one text run a view shows; the export keeps all.
inline constexpr size_t kShownChars = 65536;

// The envelope of a stored chat body.
struct ChatBody {
    std::wstring type; // the root's type attribute ("TEXT_MSG", "FILE_MSG", ...; may be empty)
    FontRecord font;
    uint32_t color = 0; // COLORREF (0x00BBGGRR)
    // The body element's text, UTF-8 (rich format markup or plain text).
    std::string text;
};

// Parses the body where it lies and hands its text on in the body's own
// bytes, without a copy and without widening it, so a body of megabytes is
// held once. Nullopt when it is no "historymessage" document with a body.
std::optional<ChatBody> TakeChatBody(std::string&& body);

// The text beneath a node, UTF-8: the one text it holds as it lies in the
// tree, or its texts joined into `joined`.
std::string_view NodeTextUtf8(pugi::xml_node node, std::string& joined);

// The first `limit` characters of a UTF-8 text, wide (0: all); `leftOut`
// gets how many characters follow them (0 when the text is whole). Only
// the shown part is widened; the rest is counted a bounded piece at a
// time, and no character's bytes are split.
std::wstring ShownText(std::string_view utf8, size_t limit, size_t& leftOut);

// The line shown after a text run of which `leftOut` characters are not
// shown, its line break first. It names where the whole text is read: the
// history pane (消息记录) when `wholeInPane` (its bound, kShownChars a text
// run, holds every run of the message), else the export.
std::wstring LeftOutNotice(size_t leftOut, bool wholeInPane = false);

} // namespace history_body
