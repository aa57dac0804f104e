// The mail address list rule; see mail_rule.h.
#include "cards/mail_rule.h"

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L',' || c == L';';
}

} // namespace

bool CheckEmailValid(std::wstring_view text)
{
    // The text ends at its first NUL, as a C string would.
    if (const size_t nul = text.find(L'\0'); nul != std::wstring_view::npos)
        text = text.substr(0, nul);
    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
        // One address. Spaces in front of it are skipped.
        while (i < n && text[i] == L' ')
            ++i;
        const size_t start = i;
        bool seenAt = false;
        // The part up to the first ".": the text may not end here.
        for (;; ++i) {
            if (i >= n)
                return false;
            const wchar_t c = text[i];
            if (c > 127 || c == L' ')
                return false;
            if (c == L'.')
                break;
            if (c == L'@') {
                if (i == start || seenAt)
                    return false;
                if (i + 1 < n && text[i + 1] == L'.')
                    return false;
                seenAt = true;
            }
            // A separator here is skipped and does not end the address.
        }
        if (i == start)
            return false;
        ++i;
        // The character after the first "." must be an ordinary one.
        if (i >= n)
            return false;
        {
            const wchar_t c = text[i];
            if (c > 127 || c == L' ' || c == L'.' || c == L'@' || IsSeparator(c))
                return false;
        }
        ++i;
        // The rest of the address: any ASCII up to its end.
        bool next = false;
        while (!next) {
            if (i >= n)
                return true;
            const wchar_t c = text[i];
            if (c > 127)
                return false;
            if (c == L' ') {
                // Only spaces may follow, up to the end or a separator.
                while (i < n && text[i] == L' ')
                    ++i;
                if (i >= n)
                    return true;
                if (!IsSeparator(text[i]))
                    return false;
            }
            if (IsSeparator(text[i])) {
                ++i;
                if (i >= n)
                    return true;
                next = true;
                continue;
            }
            ++i;
        }
    }
}
