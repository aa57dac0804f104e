// What a peer's file offer decides here: the offered name (which must never
// lead outside the folder it is joined to) and the offered size (which the
// size, progress and percent texts must take whatever it is). The input is
// "name\nsize\nbytes so far" as UTF-8.
#include "chatfile/chat_file_logic.h"

#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t first = input.find('\n');
    const std::string nameText = input.substr(0, first);
    std::string rest = first == std::string::npos ? std::string() : input.substr(first + 1);
    size_t second = rest.find('\n');
    const int64_t offered = std::strtoll(rest.substr(0, second).c_str(), nullptr, 10);
    const int64_t bytes = second == std::string::npos ? 0 : std::strtoll(rest.substr(second + 1).c_str(), nullptr, 10);

    const std::wstring name = platform::UTF82W(nameText);
    if (std::optional<std::string> safe = chatfile::SafeOfferedName(name)) {
        if (safe->empty() || *safe == "." || *safe == ".." || safe->find('/') != std::string::npos
            || safe->find('\0') != std::string::npos)
            std::abort();
    }
    (void)chatfile::RowDisplayName(name);
    (void)chatfile::OfflineShownName(name);
    (void)chatfile::SizeText(offered);
    (void)chatfile::ProgressText(bytes, offered);
    const int percent = chatfile::ProgressPercent(bytes, offered);
    if (percent < 0 || percent > 100)
        std::abort();
    return 0;
}
