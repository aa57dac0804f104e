/*
 * Drives a CVarn and its tip application against the relay at the fixture's port, then checks the
 * icon helpers without a relay. The main path is Init, StartNet, AddToSockApp, StartTipApp; a
 * second client then sends a tip through the relay into the tip application's core. A Tap placed
 * in the link between relay and core tells the test thread when a document has been handled. The
 * link sits in a slot shared by the whole process, so it is reset after each Varn test.
 */
#include "qt_env.h"
#include "trayext_support.h"

#include "icon_table.h"
#include "tip_app_parts.h"
#include "trayext/varn.h"

#include "common/xml_document.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

using namespace trayexttest;

namespace {

[[maybe_unused]] auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment("trayext_tests"));

// Counts the tips the library's link hands to its tip application.
struct Tap : TipSink {
    explicit Tap(TipSink* next) : m_next(next) {}
    void OnTipDocument(const CXmlDocument& document) override
    {
        // Forward first and count afterwards: once waitCount returns, the wrapped sink has
        // finished with the document and its state can be read.
        m_next->OnTipDocument(document);
        handled.notify();
    }
    // Borrowed, and the link in turn borrows the Tap, so the test must put the former sink back
    // before the Tap goes out of scope.
    TipSink* m_next;
    Waiter handled;
};

class Varn : public RelayFixture {
protected:
    void TearDown() override
    {
        // The slot outlives the test object, so it is reset by hand; otherwise a link left by a
        // test that stopped at a failed ASSERT would reach the next one.
        varn.reset();
        RelayLinkSlot::Library().Reset();
        RelayFixture::TearDown();
    }
    bool init() { return varn->Init(L"user@corp", L"hunter2", L"127.0.0.1", port); }

    std::unique_ptr<CVarn> varn = std::make_unique<CVarn>();
};

TEST_F(Varn, InitWithANullStringKeepsTheEarlierValues)
{
    EXPECT_FALSE(varn->StartNet()) << "no host yet";
    EXPECT_TRUE(varn->IsNetStart()) << "a failed connection still counts as started";
    ASSERT_TRUE(init());
    // Each call passes one null string beside valid ones. Had port 1 been stored from either, the
    // StartNet below could not reach the relay.
    EXPECT_FALSE(varn->Init(L"a", L"b", nullptr, 1));
    EXPECT_FALSE(varn->Init(nullptr, L"b", L"h", 1));
    EXPECT_TRUE(varn->StartNet()) << "the earlier host and port are still used";
    EXPECT_TRUE(varn->StopNet());
    EXPECT_FALSE(varn->IsNetStart());
    EXPECT_TRUE(varn->StopNet()) << "no link: nothing to do";
}

TEST_F(Varn, TheClientsOrderOfCallsDeliversTips)
{
    CVARNTipApp* app = varn->CreateTipApp(0, 11, 12, false, 0x0400 + 100, L"OvikIM");
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->AddToSockApp()) << "before StartNet";
    ASSERT_TRUE(init());
    ASSERT_TRUE(varn->StartNet());
    ASSERT_TRUE(varn->StartNet()) << "a second start replaces the link";
    EXPECT_TRUE(app->AddToSockApp());
    // A new name gives 1. The same name again gives 0 and leaves icon 13 in place, as IconOf shows
    // further down. A null name or icon 0 is turned down, while an empty name is accepted.
    EXPECT_EQ(app->RegDefaultIcon(L"im_sysmsg", 13), 1);
    EXPECT_EQ(app->RegDefaultIcon(L"im_sysmsg", 14), 0);
    EXPECT_EQ(app->RegDefaultIcon(nullptr, 14), 0);
    EXPECT_EQ(app->RegDefaultIcon(L"x", 0), 0);
    EXPECT_EQ(app->RegDefaultIcon(L"", 15), 1);

    Tap tap(&app->Parts()->core);
    RelayLinkSlot::Library().With([&](RelayLink& link) {
        link.SetSink(&tap);
        return true;
    });
    ASSERT_TRUE(varn->StartTipApp());
    // The relay has the login once a tip to ourselves comes back.
    RelayLinkSlot::Library().With([](RelayLink& link) { return link.SendBody(BuildTranslateBody(L"<tip method=\"sync\"/>")); });
    // Count 1 is our own sync tip, so the sender's tip below is count 2.
    ASSERT_TRUE(tap.handled.waitCount(1));

    FrameClient sender(port);
    sender.login("none", "zqsender");
    ASSERT_TRUE(sender.send(Translate("<tip method=\"add\" client_type=\"im\" id=\"sysmessage\" default_icon=\"im_sysmsg\" tipstr=\"x\"/>")));
    ASSERT_TRUE(tap.handled.waitCount(2));
    EXPECT_TRUE(app->IsFlicking());
    // The key is client_type and id joined: "im" + "sysmessage".
    EXPECT_EQ(app->Parts()->core.Store().IconOf(L"imsysmessage"), 13);
    EXPECT_EQ(app->GetOldFlickerIcon(), 13) << "flickers with the tip's default icon";

    RelayLinkSlot::Library().With([&](RelayLink& link) {
        link.SetSink(&app->Parts()->core);
        return true;
    });
    varn->StopTipApp();
    EXPECT_TRUE(varn->IsNetStart());
    RelayLinkSlot::Library().With([](RelayLink& link) {
        EXPECT_EQ(link.Sink(), nullptr) << "the freed tip application is detached";
        return true;
    });
    EXPECT_TRUE(varn->StopNet());
}

TEST_F(Varn, AFailedLoginFreesTheTipApplication)
{
    varn->CreateTipApp(0, 1, 2, true, 0, L"t");
    EXPECT_FALSE(varn->StartTipApp()) << "no relay link";
    // The tip application is gone: a new one must be created.
    EXPECT_FALSE(varn->StartTipApp());
    CVARNTipApp* app = varn->CreateTipApp(0, 1, 2, true, 0, L"t");
    EXPECT_TRUE(app->IsFlicking());
    EXPECT_EQ(app->GetOldIcon(), 1);
    EXPECT_EQ(app->GetOldFlickerIcon(), 2);
    EXPECT_STREQ(app->GetToolTipText(), L"t");
}

TEST(IconTable, HandlesNameIconsUntilDestroyed)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    IconHandle a = clientext::CreateIconHandle(QIcon(pixmap));
    IconHandle b = clientext::CreateIconHandle(QIcon(pixmap));
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    EXPECT_FALSE(clientext::IconFromHandle(a).isNull());
    clientext::DestroyIconHandle(a);
    EXPECT_TRUE(clientext::IconFromHandle(a).isNull());
    EXPECT_TRUE(clientext::IconFromHandle(0).isNull());
    EXPECT_TRUE(clientext::IconFromHandle(123456789).isNull()) << "an unknown number is no icon";
    clientext::DestroyIconHandle(b);
}

TEST(IconTable, TipsLoadOnlyBitmapFiles)
{
    QTemporaryDir dir;
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.filePath("tip.bmp"), "BMP"));
    ASSERT_TRUE(image.save(dir.filePath("tip.png"), "PNG"));
    // PNG data under a .bmp name: the extension alone must not be enough for the loader.
    ASSERT_TRUE(image.save(dir.filePath("png-named.bmp"), "PNG"));
    TableIconOps& ops = TableIconOps::Instance();
    const IconHandle bitmap = ops.LoadBitmapFile(dir.filePath("tip.bmp").toStdWString());
    EXPECT_NE(bitmap, 0);
    ops.Destroy(bitmap);
    for (const char* name : {"tip.png", "png-named.bmp", "missing.bmp"})
        EXPECT_EQ(ops.LoadBitmapFile(dir.filePath(QString::fromLatin1(name)).toStdWString()), 0) << name;
}

} // namespace
