#include "mapped_pixels.h"
#include "pictel_core.h"
#include "support.h"

#include <QPainter>

#include <memory>

#include <gtest/gtest.h>

using namespace pictel;
using namespace pictel::test;

namespace {

class Owner : public IPictelOwner {
public:
    IAnimationHost* host = nullptr;
    IAnimationHost* ownerHost() const override { return host; }
};

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        setTimerService(&timers);
    }
    void TearDown() override { setTimerService(nullptr); }

    void load(CPictelCore& core, const char* file)
    {
        core.SetHostWindow(&host);
        ASSERT_TRUE(core.LoadFile(fixturePath(file))) << file;
        owner.host = &host;
        core.SetOwner(&owner);
    }

    QRgb pixel(const CPictelCore& core, int x, int y) { return core.pixel(x, y) | 0xFF000000u; }

    ManualTimers timers;
    FakeHost host;
    Owner owner;
};

constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

} // namespace

TEST_F(Playback, FramesCycleOnePerTickWhateverTheirDelays)
{
    CPictelCore core;
    load(core, "three.gif");
    ASSERT_EQ(core.frameCount(), 3u);
    EXPECT_EQ(pixel(core, 0, 0), CPictelCore::kBackgroundColour) << "loaded, nothing drawn yet";

    ASSERT_TRUE(core.DoPlay());
    EXPECT_EQ(timers.live(), 1u);
    EXPECT_EQ(CPictelCore::timerTableSize(), 1u);
    const QRgb expected[] = {kRed, kGreen, kBlue, kRed, kGreen};
    for (int step = 0; step < 5; ++step) {
        EXPECT_EQ(core.currentFrame(), static_cast<uint32_t>(step % 3)) << step;
        EXPECT_EQ(pixel(core, 4, 4), expected[step]) << step;
        timers.tickAll();
    }
}

TEST_F(Playback, VisibleObjectIsInvalidatedOnlyWhenItsLineShows)
{
    struct Row {
        const char* what;
        bool visible;
        int32_t line;
        size_t invalidations;
    } rows[] = {
        {"visible and in view", true, 5, 1},
        {"visible, scrolled above", true, -1, 0},
        {"visible, scrolled below", true, 11, 0},
        {"hidden window", false, 5, 0},
    };
    for (const auto& row : rows) {
        CPictelCore core;
        host = FakeHost();
        host.visible = row.visible;
        host.objectLine = row.line;
        load(core, "three.gif");
        core.DoPlay();
        EXPECT_EQ(host.invalidated.size(), row.invalidations) << row.what;
        if (row.invalidations) {
            // Position from the host, size from the picture.
            EXPECT_EQ(host.invalidated[0].left, 3);
            EXPECT_EQ(host.invalidated[0].top, 7);
            EXPECT_EQ(host.invalidated[0].right, 3 + 8);
            EXPECT_EQ(host.invalidated[0].bottom, 7 + 8);
        }
        // The back buffer advances either way.
        EXPECT_EQ(pixel(core, 0, 0), kRed) << row.what;
    }
}

TEST_F(Playback, DisposalTwoClearsAndWrapClearsEverythingToWhite)
{
    CPictelCore core;
    load(core, "offset.gif");
    core.DoPlay();
    EXPECT_EQ(pixel(core, 0, 0), kBlue);
    timers.tickAll(); // frame 1: red 4x4 at (10, 20)
    EXPECT_EQ(pixel(core, 11, 21), kRed);
    EXPECT_EQ(pixel(core, 0, 0), kBlue);
    timers.tickAll(); // leaving frame 1 (disposal 2) then wrapping: white, then frame 0
    EXPECT_EQ(core.currentFrame(), 0u);
    EXPECT_EQ(pixel(core, 11, 21), kBlue);
}

TEST_F(Playback, DisposalThreeRestoresWhatTheFrameCovered)
{
    CPictelCore core;
    load(core, "dispose3.gif");
    core.DoPlay();
    timers.tickAll(); // frame 1 (disposal 3) covers (4,4)-(8,8) in red
    EXPECT_EQ(pixel(core, 5, 5), kRed);
    timers.tickAll(); // leaving it restores the blue beneath
    EXPECT_EQ(pixel(core, 5, 5), kBlue);
    EXPECT_EQ(pixel(core, 0, 0), kGreen);
}

TEST_F(Playback, RemoveTimerStopsEveryPictureOfThatHost)
{
    CPictelCore a, b;
    load(a, "three.gif");
    load(b, "three.gif");
    a.DoPlay();
    b.DoPlay();
    EXPECT_EQ(CPictelCore::timerTableSize(), 2u);
    CPictelCore::RemoveTimer(&host);
    EXPECT_EQ(CPictelCore::timerTableSize(), 0u);
    timers.tickAll();
    EXPECT_EQ(a.currentFrame(), 0u);
    a.DoPlay(); // re-arms its timer, but stays out of the table and so stays still
    timers.tickAll();
    EXPECT_EQ(a.currentFrame(), 0u);
}

TEST_F(Playback, FlushStopsAndEmpties)
{
    CPictelCore core;
    load(core, "three.gif");
    core.DoPlay();
    core.Flush();
    EXPECT_EQ(timers.live(), 0u);
    EXPECT_EQ(CPictelCore::timerTableSize(), 0u);
    int armsBefore = timers.arms();
    EXPECT_TRUE(core.DoPlay());
    EXPECT_EQ(timers.arms(), armsBefore) << "nothing to play, no timer";
    QImage target(8, 8, QImage::Format_ARGB32);
    QPainter painter(&target);
    EXPECT_FALSE(core.DrawBackBuffer(painter, Rect32{0, 0, 8, 8}));
}

TEST_F(Playback, SecondPlayDoesNotStartASecondTimer)
{
    CPictelCore core;
    load(core, "three.gif");
    core.DoPlay();
    core.DoPlay();
    EXPECT_EQ(timers.live(), 1u);
    EXPECT_EQ(CPictelCore::timerTableSize(), 1u);
}

TEST_F(Playback, StillPicturesDrawOnceWithoutTimer)
{
    for (const char* file : {"one.gif"}) {
        CPictelCore core;
        load(core, file);
        EXPECT_EQ(core.frameCount(), 0u);
        core.DoPlay();
        EXPECT_EQ(timers.live(), 0u);
        EXPECT_EQ(pixel(core, 1, 1), kRed);
        QImage target(6, 6, QImage::Format_ARGB32);
        target.fill(Qt::black);
        QPainter painter(&target);
        EXPECT_TRUE(core.DrawBackBuffer(painter, Rect32{2, 2, 6, 6}));
        painter.end();
        EXPECT_EQ(target.pixel(3, 3), kRed);
        EXPECT_EQ(target.pixel(1, 1), 0xFF000000u);
    }

    // A PNG goes the PNG way.
    QImage png(3, 2, QImage::Format_ARGB32);
    png.fill(Qt::green);
    std::string path = std::string(GIF_DIR) + "/still.png";
    ASSERT_TRUE(png.save(QString::fromStdString(path), "PNG"));
    CPictelCore core;
    ASSERT_TRUE(core.LoadFile(std::wstring(path.begin(), path.end())));
    EXPECT_TRUE(core.isPng());
    EXPECT_EQ(core.width(), 3);
    core.DoPlay();
    EXPECT_EQ(pixel(core, 2, 1), kGreen);
}

TEST_F(Playback, LocalTablesAndTransparency)
{
    CPictelCore tables;
    load(tables, "local_tables.gif");
    tables.DoPlay();
    EXPECT_EQ(pixel(tables, 0, 0), kGreen);
    timers.tickAll();
    EXPECT_EQ(pixel(tables, 0, 0), kBlue);

    CPictelCore transparent;
    load(transparent, "transparent.gif");
    transparent.DoPlay();
    timers.tickAll(); // frame 1 is green in column 0, transparent elsewhere
    EXPECT_EQ(pixel(transparent, 0, 0), kGreen);
    EXPECT_EQ(pixel(transparent, 2, 0), kRed);
}

TEST_F(Playback, BadFilesFailToLoad)
{
    CPictelCore core;
    EXPECT_FALSE(core.LoadFile(L"/nonexistent/picture.gif"));
    std::string empty = std::string(GIF_DIR) + "/empty.gif";
    { std::ofstream(empty, std::ios::binary); }
    EXPECT_FALSE(core.LoadFile(std::wstring(empty.begin(), empty.end())));
    EXPECT_FALSE(core.LoadFromMemory("not a picture at all"));
    // A truncated animation plays what it holds or fails; it never crashes.
    core.LoadFile(fixturePath("truncated.gif"));
}

// A frame claiming 65535 x 65535 on a 4 x 4 screen, with disposal 3 and data
// for no row of it, is left
// out; a frame reaching past the screen keeps only what lies on it, and
// disposal 3 saves and restores only that part.
TEST_F(Playback, FramesLargerThanTheScreenAreLeftOutAndOthersClipped)
{
    CPictelCore core;
    load(core, "huge_frame.gif");
    ASSERT_EQ(core.frameCount(), 3u);
    for (const GifFrame& frame : core.frames())
        EXPECT_TRUE(QRect(0, 0, 4, 4).contains(QRect(frame.left, frame.top, frame.width, frame.height)));
    EXPECT_EQ(core.frames()[1].picture.size(), QSize(2, 2));

    core.DoPlay();
    EXPECT_EQ(pixel(core, 3, 3), kBlue);
    timers.tickAll(); // green over (2,2)-(3,3), disposal 3
    EXPECT_EQ(pixel(core, 3, 3), kGreen);
    EXPECT_EQ(pixel(core, 1, 1), kBlue);
    timers.tickAll(); // the blue beneath comes back; red at (0,0)
    EXPECT_EQ(pixel(core, 3, 3), kBlue);
    EXPECT_EQ(pixel(core, 2, 2), kBlue);
    EXPECT_EQ(pixel(core, 0, 0), kRed);
    for (int tick = 0; tick < 6; ++tick)
        timers.tickAll();
    EXPECT_EQ(core.drawnRect(), QRect(0, 0, 4, 4));
}

// A frame larger than the screen whose data fills it is kept, clipped to
// the screen as a frame reaching past it is.
TEST_F(Playback, AFrameLargerThanTheScreenIsClippedToIt)
{
    CPictelCore core;
    load(core, "oversized_frame.gif");
    ASSERT_EQ(core.frameCount(), 2u);
    const GifFrame& clipped = core.frames()[1];
    EXPECT_EQ(QRect(clipped.left, clipped.top, clipped.width, clipped.height), QRect(2, 2, 2, 2));
    core.DoPlay();
    EXPECT_EQ(pixel(core, 3, 3), kBlue);
    timers.tickAll();
    EXPECT_EQ(pixel(core, 3, 3), kGreen);
    EXPECT_EQ(pixel(core, 2, 2), kGreen);
    EXPECT_EQ(pixel(core, 1, 1), kBlue);
}

// Every frame decodes to its own rectangle, so the frames an animation may
// decode are bounded by a pixel budget counting the frames' pixels; those
// past it are left out.
TEST_F(Playback, FramesPastTheDecodeBudgetAreLeftOut)
{
    struct Row {
        const char* file;
        int64_t budget;
        size_t frames;
        bool loads;
    };
    const Row rows[] = {
        // An 8 x 8 screen, three 8 x 8 frames.
        {"three.gif", 3 * 64, 3, true}, {"three.gif", 3 * 64 - 1, 2, true},
        // One frame left is a still picture, drawn once.
        {"three.gif", 64, 0, true}, {"three.gif", 63, 0, false},
        // A 32 x 32 screen: a whole-screen frame and a 4 x 4 one.
        {"offset.gif", 1024 + 16, 2, true}, {"offset.gif", 1024 + 15, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " " + std::to_string(row.budget));
        CPictelCore core;
        core.SetDecodeBudget(row.budget);
        EXPECT_EQ(core.LoadFile(fixturePath(row.file)), row.loads);
        EXPECT_EQ(core.frameCount(), row.frames);
        if (row.loads) {
            core.DoPlay();
            EXPECT_NE(pixel(core, 0, 0), CPictelCore::kBackgroundColour) << "what is left is drawn";
        }
    }
    EXPECT_GE(CPictelCore::kDecodeBudgetPixels, int64_t(480) * 360 * 30) << "thirty chat-sized frames still play";
    EXPECT_LE(CPictelCore::kDecodeBudgetPixels * 4, int64_t(32) << 20) << "an animation keeps 32 MiB at most";
}

// A huge screen is shown scaled to fit the box a conversation shows pictures
// in; small frames on it keep only their own pixels at that scale, and the
// rest of the picture shows the background, which turns white like
// everything else when the animation starts over.
TEST_F(Playback, SmallFramesOnAHugeScreenCostTheirOwnPixels)
{
    CPictelCore core;
    load(core, "small_frames_huge_screen.gif");
    ASSERT_EQ(core.frameCount(), 2u);
    EXPECT_EQ(core.sourceWidth(), 16000);
    EXPECT_EQ(QSize(core.width(), core.height()), QSize(800, 600));
    // (100, 200) and (102, 202) on the file's screen both fall on (5, 10).
    EXPECT_EQ(core.drawnRect(), QRect(5, 10, 1, 1));
    EXPECT_EQ(core.backBuffer().pixelCount(), 1);

    core.DoPlay();
    EXPECT_EQ(pixel(core, 5, 10), kRed);
    EXPECT_EQ(pixel(core, 0, 0), CPictelCore::kBackgroundColour);
    EXPECT_EQ(pixel(core, 799, 599), CPictelCore::kBackgroundColour);
    timers.tickAll(); // green over it
    EXPECT_EQ(pixel(core, 5, 10), kGreen);
    timers.tickAll(); // wrap: white, then the red frame
    EXPECT_EQ(pixel(core, 5, 10), kRed);
    EXPECT_EQ(pixel(core, 0, 0), kWhite);

    // Drawn with (5, 10) of the picture at the target's corner: the frames'
    // part comes from the back buffer, the rest is the outside colour.
    QImage target(8, 8, QImage::Format_ARGB32);
    target.fill(Qt::black);
    {
        QPainter painter(&target);
        EXPECT_TRUE(core.DrawBackBuffer(painter, Rect32{-5, -10, 8, 8}));
    }
    EXPECT_EQ(target.pixel(0, 0), kRed);
    EXPECT_EQ(target.pixel(1, 0), kWhite);
    EXPECT_EQ(target.pixel(7, 7), kWhite);
}

TEST_F(Playback, ALoneSmallFrameOnAHugeScreenIsAStillOfItsOwnSize)
{
    CPictelCore core;
    load(core, "small_still_huge_screen.gif");
    EXPECT_EQ(core.frameCount(), 0u);
    EXPECT_EQ(core.width(), 800);
    EXPECT_EQ(core.drawnRect(), QRect(0, 0, 1, 1));
    EXPECT_EQ(core.backBuffer().pixelCount(), 1);
    core.DoPlay();
    EXPECT_EQ(timers.live(), 0u);
    EXPECT_EQ(pixel(core, 0, 0), kBlue);
    EXPECT_EQ(pixel(core, 1, 1), CPictelCore::kBackgroundColour);
}

// A frame is decoded only as far as its data can reach: sixteen pixels of
// data cannot fill the 64 x 64 the frame claims.
TEST_F(Playback, AFrameIsDecodedAsFarAsItsDataReaches)
{
    CPictelCore core;
    load(core, "short_data.gif");
    ASSERT_EQ(core.frameCount(), 2u);
    const GifFrame& first = core.frames()[0];
    EXPECT_EQ(first.width, 64);
    EXPECT_GE(first.height, 1);
    EXPECT_LT(first.height, 16);
    core.DoPlay();
    EXPECT_EQ(pixel(core, 3, 0), kRed);
    EXPECT_LT(core.drawnRect().height(), 16);
}

// Small frames at the corners and the middle of a huge screen keep only their
// own pixels at the size shown, however far apart they lie; each disposal and the wrap to white
// act on them as on any animation, and the screen between them shows the
// background.
TEST_F(Playback, FramesFarApartKeepOnlyTheirOwnPixels)
{
    for (const char* file : {"far_apart_frames.gif", "far_apart_frames_in_budget.gif"}) {
        SCOPED_TRACE(file);
        CPictelCore core;
        load(core, file);
        ASSERT_EQ(core.frameCount(), 4u);
        const int w = core.width(), h = core.height();
        EXPECT_EQ(core.drawnRect(), QRect(0, 0, w, h));
        EXPECT_EQ(core.backBuffer().pixelCount(), 4) << "each frame one pixel at the size shown";

        core.DoPlay(); // red at the top left
        EXPECT_EQ(pixel(core, 0, 0), kRed);
        EXPECT_EQ(pixel(core, w - 1, h - 1), CPictelCore::kBackgroundColour);
        timers.tickAll(); // green at the bottom right, disposal 3
        EXPECT_EQ(pixel(core, w - 1, h - 1), kGreen);
        EXPECT_EQ(pixel(core, 1, 1), CPictelCore::kBackgroundColour);
        timers.tickAll(); // its background back; blue in the middle, disposal 2
        EXPECT_EQ(pixel(core, w - 1, h - 1), CPictelCore::kBackgroundColour);
        EXPECT_EQ(pixel(core, w / 2, h / 2), kBlue);
        timers.tickAll(); // the middle white; red at the top right
        EXPECT_EQ(pixel(core, w / 2, h / 2), kWhite);
        EXPECT_EQ(pixel(core, w - 1, 0), kRed);
        EXPECT_EQ(pixel(core, 0, 0), kRed);
        timers.tickAll(); // wrap: white, then red at the top left again
        EXPECT_EQ(pixel(core, w - 1, 0), kWhite);
        EXPECT_EQ(pixel(core, 0, 0), kRed);
        EXPECT_EQ(pixel(core, 100, 100), kWhite);

        // The bottom right corner drawn at a target's corner: the kept pixels
        // from the back buffer, the rest in the outside colour.
        QImage target(8, 8, QImage::Format_ARGB32);
        target.fill(Qt::black);
        {
            QPainter painter(&target);
            EXPECT_TRUE(core.DrawBackBuffer(painter, Rect32{-(w - 8), -(h - 8), 8, 8}));
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(target.pixel(x, y), kWhite) << x << "," << y;
    }
}

// Whatever a peer's GIF claims, the control keeps it at the size shown: a
// huge screen scaled to fit the box, many frames held to the budget, the
// back buffer no larger than the picture shown, and the colours as drawn.
TEST_F(Playback, HugeAndManyFrameAnimationsAreKeptAtTheSizeShown)
{
    struct Row {
        const char* what;
        int width, height, frames;
        QSize shown;
        size_t kept;
    };
    const int64_t largest = int64_t(CPictelCore::kShownSide) * CPictelCore::kShownSide;
    const Row rows[] = {
        {"5000 x 5000, one frame: a still", 5000, 5000, 1, QSize(800, 800), 0},
        {"5000 x 5000, three frames: the third past the decode work", 5000, 5000, 3, QSize(800, 800), 2},
        {"4000 x 4000, two frames", 4000, 4000, 2, QSize(800, 800), 2},
        {"wide, three frames", 6000, 1500, 3, QSize(800, 200), 3},
        {"800 x 800, a hundred frames", 800, 800, 100, QSize(800, 800),
         size_t(CPictelCore::kDecodeBudgetPixels / largest)},
        {"small, many frames", 40, 30, 60, QSize(40, 30), 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CPictelCore core;
        core.SetHostWindow(&host);
        ASSERT_TRUE(core.LoadFromMemory(uniformGif(row.width, row.height, row.frames)));
        EXPECT_EQ(QSize(core.width(), core.height()), row.shown);
        EXPECT_EQ(core.frameCount(), row.kept);
        for (const GifFrame& frame : core.frames())
            EXPECT_TRUE(QRect(QPoint(0, 0), row.shown).contains(frame.picture.rect().translated(frame.left, frame.top)));
        EXPECT_LE(core.backBuffer().pixelCount(), int64_t(row.shown.width()) * row.shown.height());
        EXPECT_LE(core.heldBytes(), (CPictelCore::kDecodeBudgetPixels + largest) * 4);
        core.DoPlay();
        EXPECT_EQ(pixel(core, row.shown.width() - 1, row.shown.height() - 1), kRed);
        timers.tickAll();
        EXPECT_EQ(pixel(core, 0, 0), row.kept > 1 ? kGreen : kRed);
    }
}

// What an animation holds is its own: it goes back to the system when the
// picture is flushed or its control goes, not when the heap sees fit.
TEST_F(Playback, FramesAreGivenBackWhenThePictureGoes)
{
    const int64_t before = MappedPixelBytes();
    auto core = std::make_unique<CPictelCore>();
    ASSERT_TRUE(core->LoadFromMemory(uniformGif(800, 800, 20)));
    core->DoPlay();
    EXPECT_EQ(MappedPixelBytes() - before, core->heldBytes())
        << "the frames and the back buffer lie in mappings of their own";
    core->Flush();
    EXPECT_EQ(core->heldBytes(), 0);
    EXPECT_EQ(MappedPixelBytes(), before);

    ASSERT_TRUE(core->LoadFromMemory(uniformGif(4000, 4000, 3)));
    EXPECT_GT(MappedPixelBytes(), before);
    core.reset();
    EXPECT_EQ(MappedPixelBytes(), before);
}
