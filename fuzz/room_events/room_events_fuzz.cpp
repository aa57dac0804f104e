// A room's events as the server sends them, one a line: "from|to|role|muc|type|subject".
// The roster must keep its member list, row positions and room number sane
// whatever the server says.
#include "groupchat/room_roster.h"

#include "message/records.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Always returns six fields, so the caller can index 0 to 5 unchecked: "a|b" gives "a", "b" and
// four empty strings.
std::vector<std::wstring> Split(const std::wstring& line)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    // Runs one step past the last character, so the end of the line closes the last field as a bar
    // would.
    for (size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == L'|') {
            parts.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    // Pads a short line with empty fields and drops those after the sixth.
    parts.resize(6);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Widens each byte to one character without decoding UTF-8.
    const std::wstring text(data, data + size);
    // One roster takes all the lines, so each event meets the state earlier ones left.
    groupchat::CRoomRoster roster;
    size_t start = 0;
    // The end of the text also ends a line; empty input still applies one event with empty fields.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i != text.size() && text[i] != L'\n')
            continue;
        const std::vector<std::wstring> parts = Split(text.substr(start, i - start));
        start = i + 1;
        RoomEventRecord event;
        event.from = parts[0];
        event.to = parts[1];
        event.role = parts[2];
        event.muc = parts[3];
        event.type = parts[4];
        event.subject = parts[5];
        const groupchat::EventSteps steps = roster.Apply(event, L"me");
        // A reported removal must come with a row, never a negative one.
        if (steps.removed && steps.removedRow < 0)
            std::abort();
        if (roster.Number() < 0 || roster.Members().size() != roster.HistoryMembers().size())
            std::abort();
        for (size_t row = 0; row < roster.Members().size(); ++row)
            if (roster.MemberAt(static_cast<int>(row)) != roster.Members()[row])
                std::abort();
        (void)roster.JoinMemberIds();
        (void)roster.Title();
    }
    return 0;
}
