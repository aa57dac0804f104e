// The close question: what the close button does for the sign-in and the two
// bits, what OK stores (nothing when the form lacks the radio or the check
// box), and the dialog with real clicks: OK stores the choice, Cancel and
// the close button store nothing, the radio shows the stored choice.
#include "mainwnd_fixture.h"

#include "mainwnd/close_question.h"
#include "mainwnd/main_presence.h"
#include "utility/user_set.h"

#include <QTimer>

using namespace mwtest;
using mainwnd::CloseAction;
using mainwnd::OnCloseRequest;

TEST(CloseQuestionLogicTest, CloseButtonAndStoredBits)
{
    // The close button as the main window decides it (state 0: signed out).
    EXPECT_EQ(OnCloseRequest(0, true, true), CloseAction::Quit);
    EXPECT_EQ(OnCloseRequest(1, true, false), CloseAction::AskQuestion);
    EXPECT_EQ(OnCloseRequest(1, false, true), CloseAction::Minimise);
    EXPECT_EQ(OnCloseRequest(1, false, false), CloseAction::Quit);

    EXPECT_EQ(closeq::OkBits(true, true), (closeq::CloseBits{true, false}));
    EXPECT_EQ(closeq::OkBits(false, false), (closeq::CloseBits{false, true}));
    EXPECT_FALSE(closeq::OkBits(std::nullopt, true));
    EXPECT_FALSE(closeq::OkBits(true, std::nullopt));
}

namespace {

class CloseQuestionTest : public SkinFolderTest {
protected:
    // Runs the question; `act` clicks inside it once it shows.
    int RunWith(CTipCloseDialog& dialog, std::function<void()> act)
    {
        dialog.settings = [this] { return &settings; };
        QTimer::singleShot(0, [&dialog, act] {
            PumpUntil([&] { return dialog.isVisible(); });
            act();
        });
        return dialog.Run();
    }
    bool Checked(CTipCloseDialog& dialog, const wchar_t* name)
    {
        return dialog.FrontEnd()->Element(name)->GetCheck() == 1;
    }

    CUserSet settings;
};

} // namespace

TEST_F(CloseQuestionTest, OkWithMinimiseAndDontAskStoresBothBits)
{
    settings.bCloseSetMin = false;
    settings.bShowTipClose = true;
    CTipCloseDialog dialog;
    bool quitRadio = false;
    const int answer = RunWith(dialog, [&] {
        quitRadio = Checked(dialog, L"Radio_TipClose") && !Checked(dialog, L"Radio_TipCloseMin");
        ClickElement(*dialog.FrontEnd(), L"Radio_TipCloseMin");
        ClickElement(*dialog.FrontEnd(), L"CheckBtnTipClose_unshow");
        Pump();
        SaveScreenshot(dialog, "close_question");
        ClickElement(*dialog.FrontEnd(), L"BtnTipClose_OK");
    });
    EXPECT_TRUE(quitRadio);   // the stored choice was "end the program"
    EXPECT_EQ(answer, QDialog::Accepted);
    EXPECT_TRUE(settings.bCloseSetMin);
    EXPECT_FALSE(settings.bShowTipClose);
    // The next close hides without asking.
    EXPECT_EQ(OnCloseRequest(1, settings.bShowTipClose, settings.bCloseSetMin), CloseAction::Minimise);
}

TEST_F(CloseQuestionTest, CancelAndCloseButtonStoreNothing)
{
    for (const wchar_t* button : {L"BtnTipClose_Cancel", L"BtnTipClose"}) {
        settings.bCloseSetMin = true;
        settings.bShowTipClose = true;
        CTipCloseDialog dialog;
        bool minRadio = false;
        const int answer = RunWith(dialog, [&] {
            minRadio = Checked(dialog, L"Radio_TipCloseMin");
            ClickElement(*dialog.FrontEnd(), L"Radio_TipClose");
            ClickElement(*dialog.FrontEnd(), L"CheckBtnTipClose_unshow");
            ClickElement(*dialog.FrontEnd(), button);
        });
        EXPECT_TRUE(minRadio);
        EXPECT_EQ(answer, QDialog::Rejected);
        EXPECT_TRUE(settings.bCloseSetMin);
        EXPECT_TRUE(settings.bShowTipClose);
    }
}

namespace {

// A skin whose question lacks the radio or the check box: the answer cannot
// be read, so OK ends the question and stores nothing.
class CloseQuestionFormTest : public CloseQuestionTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        const std::string name = std::string("name=\"") + GetParam() + "\"";
        EditForms([name](std::string& forms) {
            const size_t at = forms.find(name);
            ASSERT_NE(at, std::string::npos) << name;
            forms.replace(at, name.size(), "name=\"ElementNotKnown\"");
        });
        CloseQuestionTest::SetUp();
    }
};

} // namespace

TEST_P(CloseQuestionFormTest, OkWithoutTheRadioOrTheCheckBoxStoresNothing)
{
    settings.bCloseSetMin = false;
    settings.bShowTipClose = true;
    const std::string missing = GetParam();
    const wchar_t* present = missing == "Radio_TipCloseMin" ? L"CheckBtnTipClose_unshow" : L"Radio_TipCloseMin";
    CTipCloseDialog dialog;
    const int answer = RunWith(dialog, [&] {
        ClickElement(*dialog.FrontEnd(), present);
        ClickElement(*dialog.FrontEnd(), L"BtnTipClose_OK");
    });
    EXPECT_EQ(answer, QDialog::Accepted);
    EXPECT_FALSE(settings.bCloseSetMin);
    EXPECT_TRUE(settings.bShowTipClose);
}

INSTANTIATE_TEST_SUITE_P(MissingElement, CloseQuestionFormTest,
                         ::testing::Values("Radio_TipCloseMin", "CheckBtnTipClose_unshow"));
