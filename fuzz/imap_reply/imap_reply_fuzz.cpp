// Server bytes through the response splitter, the response reader and the
// envelope and encoded-word decoding, as the receive thread runs them.
#include "imapFile/CCodeConvert.h"
#include "imapFile/ImapNotice.h"
#include "imapFile/ImapReply.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Consume(vortel::ImapReplyParser& parser)
{
    std::string raw;
    while (parser.Next(raw) == vortel::ImapReplyParser::Status::Complete) {
        vortel::ImapResponse response;
        if (!vortel::ParseImapResponse(raw, response))
            continue;
        vortel::ImapMailInfo info;
        if (vortel::ParseEnvelope(response, info))
            (void)vortel::BuildMailNotice(info, 1);
        (void)vortel::FindFetchItem(response, "UID");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte picks where the stream is cut into two reads.
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    vortel::ImapReplyParser parser(1 << 16);
    parser.Feed(input.substr(0, cut));
    Consume(parser);
    parser.Feed(input.substr(cut));
    Consume(parser);

    (void)vortel::DecodeMimeWords(input);
    (void)vortel::CCodeConvert::Utf8ToAnsi(input.data(), input.size());
    return 0;
}
