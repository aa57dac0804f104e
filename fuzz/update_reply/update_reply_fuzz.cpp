// The update check's HTTP reply as the web server sends it: the bytes arrive
// in reads of a size the first byte picks, the reply is judged complete or
// not after each read as the check does, and what was received is then
// evaluated (status, redirect, the client element and its entries) and the
// versions compared.
#include "../fuzz_check.h"
#include "utility/http_update.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = size_t(data[0]) * 16 + 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string received, head, body;
    for (size_t pos = 0; pos < input.size(); pos += step) {
        received.append(input, pos, step);
        if (HttpReplyComplete(received, head, body)) {
            // A complete reply stays complete with the same parts.
            std::string again, againBody;
            Require(HttpReplyComplete(received, again, againBody) && again == head && againBody == body);
            break;
        }
    }
    const std::string text = UpdateReplyText(received);
    Require(text.find('\0') == std::string::npos);

    CHttpUpDate check;
    check.SetCurrentVersion(L"3.1.2.100");
    const int result = check.EvaluateReply(text);
    Require(result >= CHttpUpDate::REQUEST_OK && result <= CHttpUpDate::REQUEST_FAILED);
    if (result == CHttpUpDate::REQUEST_REDIRECT) {
        // Only a path on the same server is followed.
        const std::wstring& path = check.Path();
        Require(!path.empty() && path[0] == L'/' && path.rfind(L"//", 0) != 0);
        Require(path.find(L"://") == std::wstring::npos);
    }
    if (result == CHttpUpDate::REQUEST_OK && check.HasNewerVersion() == 1)
        Require(!check.Entries().empty());
    return 0;
}
