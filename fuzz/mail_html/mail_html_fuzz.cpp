// A mail body (which may hold conversation text from other users) through
// the picture embedding, and a recipient list through the address splitter,
// as the mail library runs them before a send.
#include "ovikmail/mail_html.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ovikmail::InlinePicture> pictures;
    const std::string html = ovikmail::EmbedLocalPictures(text, pictures);
    for (const auto& picture : pictures)
        if (html.find("cid:" + picture.contentId) == std::string::npos)
            __builtin_trap();
    (void)ovikmail::SplitAddresses(text);
    return 0;
}
