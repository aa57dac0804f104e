// The animated picture control over GIF fixtures written by
// make_gif_fixtures.py: frames, delays, disposals, bad and truncated files,
// played with a manual clock; the widget's paint placement and screenshots.
#include "controls_support.h"

#include "controls/picture_ex.h"

#include <QBuffer>
#include <QFile>

using namespace controlstest;

namespace {

std::string Fixture(const char* name)
{
    QFile file(QStringLiteral(OVIK_CONTROLS_SOURCE "/gif/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 160, 0), kBlue = qRgb(0, 0, 255), kWhite = qRgb(255, 255, 255);

QRgb At(const PictureExPlayer& p, int x, int y) { return p.Memory().pixel(x, y) | 0xFF000000u; }

TEST(PictureExRules, WaitsBackgroundAndPlacement)
{
    struct { uint32_t delay, ms; } waits[] = {{0, 100}, {4, 100}, {5, 50}, {10, 100}, {0xFFFFFFFFu, 0xFFFFFFF6u}};
    for (auto w : waits)
        EXPECT_EQ(FrameWaitMs(w.delay), w.ms) << w.delay;

    EXPECT_EQ(GifBackgroundColour(Fixture("pic_bg_index.gif")), kWhite);   // index 200 of 2 entries
    std::string red = Fixture("pic_bg_index.gif");
    red[11] = 1;
    EXPECT_EQ(GifBackgroundColour(red), kRed);
    EXPECT_EQ(GifBackgroundColour(red.substr(0, 17)), kWhite);   // table cut short

    struct { QSize picture, client; QRect to; } places[] = {
        {{20, 10}, {100, 50}, {40, 20, 20, 10}},
        {{100, 50}, {100, 80}, {1, 15, 98, 50}},    // equal width: stretched with the margin
        {{200, 100}, {100, 80}, {1, 15, 98, 50}},
        {{50, 100}, {100, 80}, {30, 1, 40, 78}},
    };
    for (auto& c : places)
        EXPECT_EQ(PicturePlacement(c.picture, c.client), c.to) << c.picture.width();
}

TEST(PictureEx, StillAndSingleFrameGifsDrawAtOnce)
{
    platform::ManualClock clock;
    PictureExPlayer player(clock);
    ASSERT_TRUE(player.LoadData(Fixture("pic_one.gif")));
    EXPECT_FALSE(player.Animated());
    EXPECT_TRUE(player.Draw());
    EXPECT_EQ(At(player, 3, 3), kRed);

    // Of an animated GIF only one frame decodes: it shows as a still.
    ASSERT_TRUE(player.LoadData(Fixture("pic_one_good.gif")));
    EXPECT_FALSE(player.Animated());
    EXPECT_TRUE(player.Draw());
    EXPECT_EQ(At(player, 2, 2), kGreen);

    for (const char* bad : {"pic_truncated.gif", "pic_huge.gif"}) {
        EXPECT_FALSE(player.LoadData(Fixture(bad))) << bad;
        EXPECT_FALSE(player.Ready());
        EXPECT_FALSE(player.Draw());
    }
    // A still picture of another format.
    QImage png(30, 20, QImage::Format_RGB32);
    png.fill(QColor(kBlue));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    ASSERT_TRUE(player.LoadData(bytes.toStdString()));
    EXPECT_EQ(player.Memory().size(), QSize(30, 20));
    EXPECT_TRUE(player.Draw());
    EXPECT_EQ(At(player, 29, 19), kBlue);

    EXPECT_FALSE(player.LoadData("GIF8"));
    EXPECT_FALSE(player.LoadData("not a picture"));
}

TEST(PictureEx, FramesFollowTheirDelaysOnTheClock)
{
    platform::ManualClock clock;
    PictureExPlayer player(clock);
    ASSERT_TRUE(player.LoadData(Fixture("pic_three.gif")));
    ASSERT_EQ(player.FrameCount(), 3u);
    EXPECT_FALSE(player.Draw());   // starting an animation is not a still drawn
    EXPECT_EQ(At(player, 8, 8), kRed);
    clock.advance(99);
    EXPECT_FALSE(player.Tick());
    clock.advance(1);
    EXPECT_TRUE(player.Tick());
    EXPECT_EQ(At(player, 8, 8), kGreen);
    clock.advance(200);
    player.Tick();
    EXPECT_EQ(player.CurrentFrame(), 2);
    clock.advance(300);
    player.Tick();
    EXPECT_EQ(player.CurrentFrame(), 0);   // wraps
    EXPECT_EQ(At(player, 8, 8), kRed);

    // Stop keeps the frame; a second Draw restarts the one player from it.
    clock.advance(100);
    player.Tick();
    player.Stop();
    clock.advance(10000);
    EXPECT_FALSE(player.Tick());
    EXPECT_EQ(player.CurrentFrame(), 1);
    player.Draw();
    player.Draw();
    EXPECT_EQ(player.MsUntilNext(), 200);
    clock.advance(200);
    player.Tick();
    EXPECT_EQ(player.CurrentFrame(), 2);

    // Delays 0-4 wait 100 ms, 5 waits 50.
    ASSERT_TRUE(player.LoadData(Fixture("pic_delays.gif")));
    player.Draw();
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(player.MsUntilNext(), 100) << frame;
        clock.advance(100);
        player.Tick();
    }
    EXPECT_EQ(player.MsUntilNext(), 50);

    // Without graphic control extensions the first frame stays.
    ASSERT_TRUE(player.LoadData(Fixture("pic_no_gce.gif")));
    player.Draw();
    clock.advance(24LL * 3600 * 1000);
    EXPECT_FALSE(player.Tick());
    EXPECT_EQ(At(player, 1, 1), kRed);
}

TEST(PictureEx, DisposalsClearOrRestoreTheFrameArea)
{
    platform::ManualClock clock;
    PictureExPlayer player(clock);
    ASSERT_TRUE(player.LoadData(Fixture("pic_dispose.gif")));
    player.Draw();
    clock.advance(100);
    player.Tick();
    EXPECT_EQ(At(player, 10, 10), kRed);
    clock.advance(100);
    player.Tick();   // disposal 2: the red square goes back to the background
    EXPECT_EQ(At(player, 10, 10), kWhite);
    EXPECT_EQ(At(player, 1, 1), kGreen);
    EXPECT_EQ(At(player, 17, 17), kBlue);
    clock.advance(100);
    player.Tick();   // disposal 3: the ground under the green corner returns
    EXPECT_EQ(At(player, 1, 1), kBlue);
}

TEST(PictureEx, BadFrameIsSkippedAndTheRestPlay)
{
    platform::ManualClock clock;
    PictureExPlayer player(clock);
    ASSERT_TRUE(player.LoadData(Fixture("pic_bad_frame.gif")));
    EXPECT_EQ(player.FrameCount(), 2u);
    ASSERT_TRUE(player.LoadData(Fixture("pic_bg_index.gif")));
    EXPECT_EQ(player.background, QColor(Qt::white));
}

TEST(PictureEx, WidgetPlaysOnItsTimerAndPaintsCentred)
{
    platform::ManualClock clock;
    Owner owner;
    owner.resize(120, 80);
    auto* picture = new CPictureEx(&owner, clock);
    picture->setGeometry(10, 10, 60, 60);
    ShowAndActivate(&owner);
    ASSERT_TRUE(picture->Load(QStringLiteral(OVIK_CONTROLS_SOURCE "/gif/pic_dispose.gif")));
    EXPECT_FALSE(picture->Draw());
    QImage first = picture->grab().toImage();
    first.save(ArtifactPath(QStringLiteral("picture_ex_frame1.png")));
    EXPECT_EQ(first.pixel(30, 30) | 0xFF000000u, kBlue);   // 20 x 20 centred in 60 x 60
    EXPECT_EQ(first.pixel(5, 5) | 0xFF000000u, kWhite);
    EXPECT_EQ(first.pixel(0, 0) | 0xFF000000u, qRgb(0, 0, 0));
    clock.advance(100);
    picture->Tick();
    QImage second = picture->grab().toImage();
    second.save(ArtifactPath(QStringLiteral("picture_ex_frame2.png")));
    EXPECT_EQ(second.pixel(30, 30) | 0xFF000000u, kRed);
    picture->Stop();
    // A file that cannot be opened keeps the stopped picture on show.
    EXPECT_FALSE(picture->Load(QStringLiteral("/nonexistent.gif")));
    EXPECT_TRUE(picture->Player().Ready());
    EXPECT_EQ(picture->grab().toImage().pixel(30, 30) | 0xFF000000u, kRed);
}

} // namespace
