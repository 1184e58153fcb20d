// The confirmation box: opened by message 99 on the popup layer, modal,
// answered by the mouse and keys, and the popup window under it.
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "tests/gui/toolkit/GUITestFixture.h"

namespace {

// Sends the box two lines of text in one message, feeds it keys and clicks through the router, and
// checks its place, its pixels and the answer that comes back. Opening makes the box the router's
// drag element, which is how it gets input ahead of the widgets below; an answer goes out as a Yes
// or No message, closes the box and clears that element. The box is centred in the area that SetUp
// installs as the layout source, so the source has to be in place before a test opens it.
class GUIConfirmationPopupTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        for (const char16_t* name : {u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png",
                                     u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png"})
            AddSkinImage(name, 60, 22, 0x00808080);
        InstallSkinImages();
        SetLayoutAreaSource([](CBigRect& area) {
            // The order is top, bottom, left, right: an area 600 wide and 400 high.
            area = CBigRect(0, 400, 0, 600);
            return true;
        });
        m_box = std::make_unique<CGUIConfirmationPopupWindow>();
        m_box->SetMessages(kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo);
    }
    void TearDown() override
    {
        // Destroyed here because the member would otherwise outlive TearDown and still exist after
        // the fixture has been taken down.
        m_box.reset();
        SetLayoutAreaSource({});
        GUIToolkitFixture::TearDown();
    }
    // Two 255-character buffers, as the library area sends them.
    static std::vector<char16_t> Buffers(const std::u16string& first, const std::u16string& second)
    {
        // Zero-filled, so a short text ends in a terminator: the 15 characters of "Change the
        // tags" leave 240 zeros before the second text starts at index 255. The cap of 255 keeps a
        // long first text from spilling into the second.
        std::vector<char16_t> data(2 * CGUIConfirmationPopupWindow::kTextBufferLength, u'\0');
        std::copy(first.begin(), first.begin() + std::min<size_t>(first.size(), 255), data.begin());
        std::copy(second.begin(), second.begin() + std::min<size_t>(second.size(), 255), data.begin() + 255);
        return data;
    }
    bool Open(const std::u16string& first = u"Change the tags", const std::u16string& second = u"of 12 tracks?")
    {
        // The vector dies when this returns, yet tests read GetLine afterwards, so the box has to
        // keep its own copy of the text.
        auto data = Buffers(first, second);
        return SendInternalMessage(kPopupLibraryEditConfirmation, data.data(), nullptr);
    }
    SGUIPoint Centre(const CGUIElement& element) const
    {
        const CBigRect r = element.GetRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    std::unique_ptr<CGUIConfirmationPopupWindow> m_box;
};

TEST_F(GUIConfirmationPopupTest, OpensCentredModalAndOnThePopupLayer)
{
    ASSERT_TRUE(Open());
    EXPECT_TRUE(m_box->IsOpen());
    // The box is 300 by 100, so it starts (400 - 100) / 2 = 150 down and (600 - 300) / 2 = 150
    // across.
    EXPECT_EQ(m_box->GetRect(), CBigRect(150, 250, 150, 450));
    EXPECT_EQ(m_router.GetDragElement(), m_box.get());
    EXPECT_EQ(m_box->GetLine(0), u"Change the tags");
    bool open = false;
    // The receiver writes its answer through the first pointer; with a null pointer there is
    // nowhere to write, and the message counts as not handled.
    EXPECT_TRUE(SendInternalMessage(kPopupLibraryEditConfirmationIsPoppedUp, &open, nullptr));
    EXPECT_TRUE(open);
    EXPECT_FALSE(SendInternalMessage(kPopupLibraryEditConfirmationIsPoppedUp, nullptr, nullptr));

    // The box lies on the popup layer; a main-layer paint under it leaves it
    // on the window.
    Tick();
    const uint32_t border = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBBackground"));
    const uint32_t panel = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBPanelBackground"));
    EXPECT_EQ(ScreenPixel(151, 151), border);
    EXPECT_EQ(ScreenPixel(155, 155), panel);
    // The painted area encloses the whole box: (155, 155) lies in both and must keep the panel
    // colour, while (120, 120) lies outside the box and shows that the paint really happened.
    PaintRectColor(CBigRect(100, 300, 100, 500), 0x0000FE);
    Tick();
    EXPECT_EQ(ScreenPixel(155, 155), panel);
    EXPECT_EQ(ScreenPixel(120, 120), 0x0000FEu);

    // A second message 99 changes neither text nor place.
    EXPECT_TRUE(Open(u"other", u"text"));
    EXPECT_EQ(m_box->GetLine(0), u"Change the tags");
    EXPECT_EQ(m_box->GetRect(), CBigRect(150, 250, 150, 450));
}

TEST_F(GUIConfirmationPopupTest, AnswersByMouseAndKeys)
{
    // Listens for both answers, so a wrong or a second one shows up in the count as well.
    CRecordingReceiver answers({kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo});
    struct Case {
        const char* what;
        std::function<void()> act;
        int32_t answer; // kUnknown: none, the box stays open
    };
    const Case cases[] = {
        {"enter", [&] { m_router.KeyDown(28, 0, nullptr); }, kPopupLibraryEditConfirmationYes},
        {"escape", [&] { m_router.KeyDown(1, 0, nullptr); }, kPopupLibraryEditConfirmationNo},
        {"tab", [&] { m_router.KeyDown(15, 0, nullptr); }, kPopupLibraryEditConfirmationNo},
        {"y", [&] { m_router.Char(u'y', 0, nullptr); }, kPopupLibraryEditConfirmationYes},
        {"Y", [&] { m_router.Char(u'Y', 0, nullptr); }, kPopupLibraryEditConfirmationYes},
        {"n", [&] { m_router.Char(u'n', 0, nullptr); }, kPopupLibraryEditConfirmationNo},
        {"yes clicked", [&] { const SGUIPoint p = Centre(*m_box->GetYesButton()); Click(p.x, p.y); },
         kPopupLibraryEditConfirmationYes},
        {"no clicked", [&] { const SGUIPoint p = Centre(*m_box->GetNoButton()); Click(p.x, p.y); },
         kPopupLibraryEditConfirmationNo},
        {"press outside", [&] { Click(5, 5); }, kPopupLibraryEditConfirmationNo},
        {"yes pressed, released outside both", [&] {
             // The release at (5, 5) is outside the box too, but only a press out there means No.
             // This case leaves the box open, unlike the others.
             const SGUIPoint p = Centre(*m_box->GetYesButton());
             Press(p.x, p.y);
             Release(5, 5);
         }, kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An answered case closes the box, so the next one has to open it again.
        if (!m_box->IsOpen()) {
            ASSERT_TRUE(Open());
        }
        answers.records.clear();
        c.act();
        if (c.answer == kUnknown) {
            EXPECT_TRUE(answers.records.empty());
            EXPECT_TRUE(m_box->IsOpen());
        } else {
            // Stops the test on a wrong count, since the lines below index the first record.
            ASSERT_EQ(answers.records.size(), 1u);
            EXPECT_EQ(answers.records[0].id, c.answer);
            EXPECT_EQ(answers.records[0].sender, static_cast<CMessageReceiver*>(m_box.get()));
            EXPECT_FALSE(m_box->IsOpen());
            EXPECT_EQ(m_router.GetDragElement(), nullptr);
        }
    }
}

TEST_F(GUIConfirmationPopupTest, APressOutsideReachesNoOtherWidget)
{
    // A 40 by 20 button in a container loaded at (0, 0), far from the box that starts at (150,
    // 150). The click at (10, 10) is aimed at the button but must be used up as a No.
    Load("<CGUIHorizontalFlowContainer id=\"Root\" min_width=\"100\" min_height=\"40\">"
         "<CGUIButton id=\"Button\" width=\"40\" height=\"20\" event=\"kPlayPauseA\"/></CGUIHorizontalFlowContainer>",
         0, 0);
    CRecordingReceiver events({kPlayPauseA, kPopupLibraryEditConfirmationNo});
    ASSERT_TRUE(Open());
    Click(10, 10);
    EXPECT_EQ(events.Count(kPlayPauseA), 0u);
    EXPECT_EQ(events.Count(kPopupLibraryEditConfirmationNo), 1u);
}

TEST_F(GUIConfirmationPopupTest, LongAndUnterminatedTextsAreCutAt254Characters)
{
    std::vector<char16_t> data(2 * CGUIConfirmationPopupWindow::kTextBufferLength, u'a');
    // The first 255 characters hold no terminator, so the box has to stop by length and keeps 254.
    // The zero at index 258 ends the second text after indices 255 to 257, giving "aaa".
    data[255 + 3] = u'\0';
    ASSERT_TRUE(SendInternalMessage(kPopupLibraryEditConfirmation, data.data(), nullptr));
    EXPECT_EQ(m_box->GetLine(0), std::u16string(254, u'a'));
    EXPECT_EQ(m_box->GetLine(1), u"aaa");
}

TEST_F(GUIConfirmationPopupTest, WithoutALayoutManagerNothingOpens)
{
    // Replaces the source from SetUp with an empty one, leaving no area to centre in; the message
    // must then report failure rather than open the box somewhere.
    SetLayoutAreaSource({});
    EXPECT_FALSE(Open());
    EXPECT_FALSE(m_box->IsOpen());
}

} // namespace
