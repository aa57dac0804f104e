// Feeds one pushed or received text to one of the add-contact readers: the
// first byte picks the reader (a contact request, an answer to an own
// request, a page of search results as received or read back from its
// cache file), the rest is the UTF-8 text. Every reader must take any text
// and keep the invariants of what it returns.
#include "../fuzz_check.h"
#include "addcontact/contact_stanzas.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        CXmlDocument document{std::string_view(text)};
        document.Load();
        if (const auto request = ReadContactRequest(document))
            Require(!request->from.empty());
        break;
    }
    case 1: {
        CXmlDocument document{std::string_view(text)};
        document.Load();
        if (const auto answer = ReadContactAnswer(document))
            Require(!answer->from.empty());
        break;
    }
    default: {
        const SearchReplyPage page = ParseSearchReplyText(text);
        Require(page.total >= 0);
        Require(!(page.parsed && page.error));
        Require(page.parsed || page.rows.empty());
        // What the cache keeps reads back as the same page.
        if (page.parsed) {
            const SearchReplyPage again = ParseSearchReplyText(page.xml);
            Require(again.parsed && again.rows.size() == page.rows.size() && again.total == page.total);
        }
        break;
    }
    }
    return 0;
}
