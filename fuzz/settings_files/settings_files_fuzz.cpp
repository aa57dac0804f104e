// The INI files the client reads through the INI helper, each read by its own
// reader from where the program keeps it: the first byte picks the file
// (imset.ini, userset.ini, the contact-card cache, classes.ini), the rest is
// its text. Whatever the file holds, a reader gives bounded values and a
// damaged file is moved aside, never read half.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "cards/card_cache.h"
#include "imagectl/class_table.h"
#include "imagectl/image_animation.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A private folder for every file of the run, below OVIK_HOME; the program's
// own folder points there too.
const std::filesystem::path& Home()
{
    static const std::filesystem::path home = [] {
        const std::string pattern = fuzzsupport::RunFolder("ovik-settings-fuzz").string();
        ::setenv("OVIK_HOME", pattern.c_str(), 1);
        platform::SetAppPath(platform::UTF82W(pattern + "/app/"));
        std::filesystem::create_directories(pattern + "/app");
        return std::filesystem::path(pattern);
    }();
    return home;
}

void Write(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file a run left (the file itself, a damaged copy moved aside) goes.
void Clean(const std::filesystem::path& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file(ignored))
            std::filesystem::remove(entry.path(), ignored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::filesystem::path& home = Home();
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        Write(platform::W2UTF8(CIMSet::FilePath()), text);
        CIMSet set;
        set.Load();
        break;
    }
    case 1: {
        Write(platform::W2UTF8(CUserSet::FilePath()), text);
        CUserSet set;
        set.Load(L"alice");
        for (const auto& [name, item] : set.PermissionItems())
            Require(!name.empty());
        break;
    }
    case 2: {
        const std::string path = (home / "cardcache.ini").string();
        Write(path, text);
        for (const wchar_t* uid : {L"alice", L"bob"}) {
            if (auto entry = ReadCardCacheEntry(platform::UTF82W(path), uid)) {
                for (const std::wstring* value : {&entry->name, &entry->department, &entry->duty, &entry->email,
                                                  &entry->telphone, &entry->extension, &entry->mobphone})
                    Require(value->size() <= kCardValueMax);
                IsCardFresh(*entry, 1700000000000);
            }
        }
        break;
    }
    case 3: {
        Write(pictel::ClassTablePath(), text);
        pictel::ReadClassSection(std::string("CLSID\\") + pictel::kClsidImageAnimation);
        break;
    }
    }
    Clean(home);
    return 0;
}
