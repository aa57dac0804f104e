// immst.mst as the mail page and the composer read it from the personal
// folder: whatever the file holds, the six values come back whole (or not at
// all), the password is decoded without harm, and what is written back reads
// again as the same values in a file only its owner can read.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "mail/mail_files.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& Home()
{
    static const fs::path home = [] {
        const std::string pattern = fuzzsupport::RunFolder("ovik-mail-fuzz").string();
        ::setenv("OVIK_HOME", pattern.c_str(), 1);
        Require(platform::CreateIMDirs(L"me"));
        return fs::path(platform::W2UTF8(platform::GetPersonalDir()));
    }();
    return home;
}

bool Same(const MailSettings& a, const MailSettings& b)
{
    return a.t == b.t && a.orset == b.orset && a.s == b.s && a.pt == b.pt && a.u == b.u && a.p == b.p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& home = Home();
    const std::wstring path = MailSettingsPath();
    {
        std::ofstream out(platform::W2UTF8(path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::optional<MailSettings> settings = ReadMailSettings(path);
    if (settings) {
        (void)MailPassword(*settings, L"me@example.com", L"secret");
        (void)MailSwitchOn(settings->t);
        // What the mail page writes back is what it read.
        const std::wstring copy = platform::UTF82W((home / "copy.mst").string());
        fs::remove(platform::W2UTF8(copy));
        if (WriteMailSettings(copy, *settings)) {
            struct stat info {};
            Require(::stat(platform::W2UTF8(copy).c_str(), &info) == 0 && (info.st_mode & 077) == 0);
            const std::optional<MailSettings> again = ReadMailSettings(copy);
            Require(again && Same(*again, *settings));
        }
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(home, ignored))
        if (entry.is_regular_file(ignored))
            fs::remove(entry.path(), ignored);
    return 0;
}
