// A received body with far more faces than a view shows as pictures: every
// run of text still shows, in order, and the faces past the cap show as
// their placeholder text.
#include "richedit/vis_rich_edit.h"

#include "edit_support.h"

#include <QTextDocument>

#include <filesystem>

using namespace richedit;
using namespace richtest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return platform::UTF82W(s); }

// "<n>:" text runs, each followed by `facesPerRun` faces.
std::wstring BodyOf(int runs, int facesPerRun)
{
    std::wstring body = L"<OvikRichEditFormat>";
    for (int run = 0; run < runs; ++run) {
        body += L"<Object type=\"0\">" + std::to_wstring(run) + L":</Object>";
        for (int face = 0; face < facesPerRun; ++face)
            body += L"<Object type=\"1\" sysfaceindex=\"9003\"/>";
    }
    return body + L"</OvikRichEditFormat>";
}

class BigBodyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(RegisterPictel());
        fs::create_directories(m_dir.str() + "face");
        fs::copy_file(FACE_DIR "/face.gif", m_dir.str() + "face/3.gif");
    }
    TempDir m_dir;
};

TEST_F(BigBodyTest, FacesPastTheCapShowAsTextAndEveryRunShows)
{
    const int runs = 50;
    const int facesPerRun = 3 * kMaxObjectsPerBody / runs + 1; // three times the cap in all
    const std::wstring body = BodyOf(runs, facesPerRun);
    for (bool history : {false, true}) {
        SCOPED_TRACE(history ? "history reader" : "message reader");
        CVisRichEditCtrl view;
        view.resize(420, 260);
        view.SetReadOnlyMode();
        view.SetFaceFolder(W(m_dir.str() + "face/"));
        view.AppendText(L"before ");
        if (history)
            view.InsertHistoryXml(body, QTextCharFormat(), {}, L"");
        else
            view.InsertMessageXml(body, QTextCharFormat(), L"", L"", {});

        EXPECT_EQ(view.Pictures().Count(), static_cast<size_t>(kMaxObjectsPerBody));
        // What the view holds, objects as '#': the runs in order, the first
        // faces as pictures and the rest as placeholders.
        std::wstring shown;
        for (const ContentPiece& piece : view.Content())
            shown += piece.isObject ? L"#" : piece.text;
        std::wstring expected = L"before ";
        int faces = 0;
        for (int run = 0; run < runs; ++run) {
            expected += std::to_wstring(run) + L":";
            for (int face = 0; face < facesPerRun; ++face, ++faces)
                expected += faces < kMaxObjectsPerBody ? std::wstring(L"#") : std::wstring(kSystemFaceText);
        }
        EXPECT_EQ(shown, expected);
        // The caret ends after the body.
        EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1);
    }
}

TEST_F(BigBodyTest, PicturesPastTheCapAreNotStored)
{
    // Pictures of the picture folder carry their zipped bytes; the ones past
    // the cap must not be written out only to be shown as text.
    std::wstring body = L"<OvikRichEditFormat>";
    for (int face = 0; face < kMaxObjectsPerBody; ++face)
        body += L"<Object type=\"1\" sysfaceindex=\"9003\"/>";
    body += L"<Object type=\"6\" Data=\"UEsDBA==\" PicName=\"late.png\"/></OvikRichEditFormat>";
    const std::string pictures = m_dir.str() + "Picture/";
    CVisRichEditCtrl view;
    view.SetFaceFolder(W(m_dir.str() + "face/"));
    view.InsertMessageXml(body, QTextCharFormat(), W(pictures), W(m_dir.str()), {});
    EXPECT_FALSE(fs::exists(pictures + "late.png"));
    EXPECT_TRUE(view.toPlainText().endsWith(QString::fromWCharArray(kPictureText)));
}

} // namespace
