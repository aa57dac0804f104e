// Renders the sample form and the client's skin chooser to PNG files in the
// build folder ("skin-screenshots/"), for a person to look at.
#include "support.h"

#include "testsupport/qt_app.h"

#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

// Both tests open a form in a host widget, fill or check its elements, show it, let pending events
// run and then grab the host into an image. The image is saved in the folder named here, and a
// count of its colours guards against a blank picture. How the picture looks is not compared with
// anything.
QString ScreenshotDir() { return testsupport::ArtefactDir(QStringLiteral("skin")); }

// Enough different colours that something was drawn.
size_t Colours(const QImage& image)
{
    // Reads every third pixel both ways, which is enough to tell a drawn form from a blank one:
    // 360 x 320 gives 120 x 107 samples.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

TEST(SkinScreenshot, SampleFormRendersToPng)
{
    std::unique_ptr<ISkinEngine> engine = OpenSampleEngine();
    ASSERT_NE(engine, nullptr);
    QWidget host;
    ISkinForm* form = engine->OpenForm(L"DUISample", &host);
    ASSERT_NE(form, nullptr);
    ISkinElement* list = form->FindChild(L"ListFriends");
    const wchar_t* people[][2] = {{L"张三", L"联机"}, {L"李四", L"忙碌"}, {L"王五", L"离开"}};
    for (const auto& person : people) {
        // The count is the index of the next row. SetItemText with true adds that row, and only
        // then can SetCellText fill its second cell.
        const int row = list->GetCount();
        list->SetItemText(row, person[0], true);
        list->SetCellText(row, 1, person[1], false);
    }
    // Applies to rows added from now on; the three above keep their template.
    list->SetItemTemplate(form->FindChild(L"RowPlain"));
    list->SetItemText(list->GetCount(), L"（无模板的行）", true);
    form->FindChild(L"CbkSavePass")->SetCheck(1);
    form->FindChild(L"ComEmail")->SetText(L"alice@ovik.example");
    host.show();
    PumpEvents();

    const QImage image = host.grab().toImage();
    const QString file = ScreenshotDir() + "/sample_form.png";
    ASSERT_TRUE(image.save(file));
    EXPECT_EQ(image.size(), QSize(360, 320));
    EXPECT_GT(Colours(image), 20u);
    std::printf("sample form: %s\n", file.toUtf8().constData());
}

TEST(SkinScreenshot, SkinChooserOfTheClientSkinRendersToPng)
{
    // The application object must exist before the host widget is made.
    TestApp();
    std::unique_ptr<ISkinEngine> engine(
        OpenSkinW(BuiltSkinDir() + L"OvikIm.dui", BuiltSkinDir() + L"BlueIce.skn", 0, 0, 1));
    ASSERT_NE(engine, nullptr);
    QWidget host;
    ISkinForm* form = engine->OpenForm(L"DUIColor", &host);
    ASSERT_NE(form, nullptr);
    for (int n = 1; n <= 15; ++n)
        EXPECT_NE(form->FindChild(L"ColorMainSkn" + std::to_wstring(n)), nullptr) << n;
    for (int n = 1; n <= 10; ++n)
        EXPECT_NE(form->FindChild(L"ColorPureSkn" + std::to_wstring(n)), nullptr) << n;
    EXPECT_NE(form->FindChild(L"ColorBtnClose"), nullptr);
    host.show();
    PumpEvents();
    const QImage image = host.grab().toImage();
    ASSERT_TRUE(image.save(ScreenshotDir() + "/skin_chooser.png"));
    EXPECT_GT(Colours(image), 20u);
}

} // namespace
