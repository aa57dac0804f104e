// The sound profile as the sound layer reads it: whatever the file holds,
// every event gets a file (the profile's, at most 259 characters, or the
// default one in the program's Sound folder) and a switch from 0 to 9, and a
// profile that cannot be read as text is moved aside, never read half.
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "utility/sound.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The folder's files of the last run (the profile, a copy moved aside) go.
void Clean(const std::filesystem::path& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.is_regular_file(ignored))
            std::filesystem::remove(entry.path(), ignored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path made = fuzzsupport::RunFolder("sound-profile-fuzz");
        platform::SetAppPath(platform::UTF82W(made.string() + "/"));
        return made;
    }();
    const std::filesystem::path profile = folder / "sound.ini";
    {
        std::ofstream out(profile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    LoadSoundSettings(platform::UTF82W(profile.string()));

    const std::wstring defaults = platform::UTF82W(folder.string()) + L"/Sound/";
    const SoundSettings settings = GetSoundSettings();
    for (int i = 0; i < SOUND_EVENT_COUNT; ++i) {
        const std::wstring& file = settings.files[i];
        Require(!file.empty());
        Require(file.size() <= 259 || file.rfind(defaults, 0) == 0);
        Require(settings.flags[i] >= 0 && settings.flags[i] <= 9);
    }
    Clean(folder);
    return 0;
}
