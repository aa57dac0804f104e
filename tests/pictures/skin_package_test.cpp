// The skin package the client opens at start-up, in its program folder: the
// shipped one is taken; one of the same images made blank 5000 x 5000
// pictures (a few megabytes packed, well within the package's limit on
// bytes) would decode to gigabytes, and is refused from its images' headers
// for the built-in images, with the notice the start-up shows.
#include "signed_in_fixture.h"

#include "blank_png.h"

#include "platform/zip.h"
#include "skin/skin_engine.h"
#include "skinres/skin_res.h"

#include <filesystem>

using namespace mwtest;

namespace {

class SkinPackageTest : public ProgramFolderTest {};

TEST_F(SkinPackageTest, APackageOfLargeBlankImagesGivesWayToTheBuiltInImages)
{
    EXPECT_TRUE(resources.PackageRefusal().empty()) << "the shipped skin is taken";

    const std::string package = (m_folder / "skin" / "BlueIce.skn").string();
    platform::ZipReader shipped;
    ASSERT_TRUE(shipped.open(package));
    const std::string large = picturetest::BlankPng(5000, 5000);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const platform::ZipEntryInfo& entry : shipped.entries())
        if (!entry.isDirectory)
            entries.emplace_back(entry.name, large);
    shipped.close();
    ASSERT_GT(entries.size(), 2u);
    std::filesystem::remove(package);
    ASSERT_TRUE(platform::WriteZip(package, entries));
    ASSERT_LT(std::filesystem::file_size(package), kMaxSkinPackageBytes) << "within the bound on packed bytes";

    CSkinRes opened;
    ASSERT_EQ(opened.Open(), 0) << "the client starts";
    EXPECT_NE(opened.PackageRefusal().find(L"已改用内置皮肤"), std::wstring::npos)
        << platform::W2UTF8(opened.PackageRefusal());
    for (const auto& [name, bytes] : entries) {
        auto* image = static_cast<ISkinImage*>(
            opened.GetEngine()->FindObject(SKIN_KIND_IMAGE, platform::UTF82W(name), nullptr));
        if (!image)
            continue;
        EXPECT_LT(image->GetHBitmap().width(), 5000) << name << " is the built-in image";
    }
    auto* busy = static_cast<ISkinImage*>(opened.GetEngine()->FindObject(SKIN_KIND_IMAGE, L"state_busy.spp", nullptr));
    ASSERT_NE(busy, nullptr) << "the built-in images";
    EXPECT_EQ(busy->GetHBitmap().size(), QSize(16, 16));
}

} // namespace
