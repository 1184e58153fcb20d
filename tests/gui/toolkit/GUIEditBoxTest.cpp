// The edit box and password box: editing keys, characters, clipboard,
// number mode, scrolling, clicks, drawing and their place in the layout.
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "platform/KeyCodes.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <optional>

namespace {

constexpr uint32_t kShift = platform::kModifierShift;
constexpr uint32_t kAlt = platform::kModifierAlt;
constexpr uint32_t kCtrl = platform::kModifierCtrl;

// Gives each test a clipboard of its own and boxes that live until TearDown.
class GUIEditBoxTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // The box reaches the clipboard through these two functions, one that writes and one that
        // reads, so the tests do not touch the real one. Both capture the fixture.
        SetEditBoxClipboard({[this](const std::u16string& text) {
                                 m_clipboard = text;
                                 return true;
                             },
                             [this] { return m_clipboard.value_or(u""); }});
    }
    void TearDown() override
    {
        // The clipboard functions refer to this fixture and have to go before it does. The boxes
        // are destroyed before the base class takes down what its own SetUp made.
        SetEditBoxClipboard({});
        m_boxes.clear();
        GUIToolkitFixture::TearDown();
    }
    // The box stays owned by m_boxes, so the returned pointer is valid until TearDown. A box made
    // with a text starts with all of it selected, because SetText selects it; tests that want to
    // append press End first.
    template <class Box = CGUIEditBox>
    Box* MakeBox(const std::u16string& text = u"", int32_t width = 200)
    {
        SGUIAttributes attributes;
        attributes.Add(u"id", u"Box");
        attributes.Add(u"background", u"202020");
        auto box = std::make_unique<Box>(attributes.Count(), attributes.Names(), attributes.Values());
        box->SetBounds(20, 20, width, 20);
        if (!text.empty())
            box->SetText(text);
        Box* raw = box.get();
        m_boxes.push_back(std::move(box));
        return raw;
    }
    // Caret and anchor set by hand (a plain caret has no anchor).
    static void Place(CGUIEditBox& box, int32_t caret, int32_t anchor)
    {
        box.KeyDown(71, 0, nullptr); // Home
        for (int i = 0; i < anchor; ++i)
            box.KeyDown(77, 0, nullptr);
        if (anchor < 0) {
            for (int i = 0; i < caret; ++i)
                box.KeyDown(77, 0, nullptr);
            return;
        }
        while (box.GetCaret() < caret)
            box.KeyDown(77, kShift, nullptr);
        while (box.GetCaret() > caret)
            box.KeyDown(75, kShift, nullptr);
    }
    // Char returns true for refused characters as well, such as invalid ones or those beyond the
    // maximum length, so this can be used to test refusals.
    static void Type(CGUIEditBox& box, const std::u16string& text)
    {
        for (char16_t c : text)
            EXPECT_TRUE(box.Char(c, 0, nullptr));
    }
    // Pixels of the box after drawing it on the main layer.
    std::vector<uint32_t> Drawn(CGUIEditBox& box)
    {
        BeginLayerDraw();
        box.Draw();
        EndLayerDraw();
        std::vector<uint32_t> pixels;
        const CBigRect r = box.GetRect();
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                pixels.push_back(LayerPixel(x, y));
        return pixels;
    }

    // Stays without a value until something is copied, which keeps "an empty text was written"
    // apart from "nothing was written".
    std::optional<std::u16string> m_clipboard;
    std::vector<std::unique_ptr<CGUIEditBox>> m_boxes;
};

TEST_F(GUIEditBoxTest, EditingKeysTable)
{
    struct Case {
        const char* what;
        // An anchor of -1 stands for no selection, both at the start and in the expected result.
        int32_t caret, anchor; // start, on the text "abcdef"
        uint32_t key, modifiers;
        const char16_t* text;
        int32_t caretAfter, anchorAfter;
    };
    // With a selection, backspace and delete remove just that: caret 1 and anchor 4 take out "bcd"
    // and leave the caret at 1, the left end. Plain arrows then go to an end of the selection, not
    // one step on from the caret.
    const Case cases[] = {
        {"backspace before caret", 3, -1, 14, 0, u"abdef", 2, -1},
        {"backspace at 0", 0, -1, 14, 0, u"abcdef", 0, -1},
        {"backspace deletes selection", 1, 4, 14, 0, u"aef", 1, -1},
        {"delete at caret", 3, -1, 83, 0, u"abcef", 3, -1},
        {"delete at end", 6, -1, 83, 0, u"abcdef", 6, -1},
        {"delete selection", 4, 1, 83, 0, u"aef", 1, -1},
        {"home", 3, -1, 71, 0, u"abcdef", 0, -1},
        {"shift home", 3, -1, 71, kShift, u"abcdef", 0, 3},
        {"end", 3, -1, 79, 0, u"abcdef", 6, -1},
        {"shift end", 3, -1, 79, kShift, u"abcdef", 6, 3},
        {"shift left selects one", 3, -1, 75, kShift, u"abcdef", 2, 3},
        {"left collapses to left end", 2, 5, 75, 0, u"abcdef", 2, -1},
        {"right collapses to right end", 2, 5, 77, 0, u"abcdef", 5, -1},
        {"left at 0", 0, -1, 75, 0, u"abcdef", 0, -1},
        {"right at end", 6, -1, 77, 0, u"abcdef", 6, -1},
        {"up is home", 3, -1, 72, 0, u"abcdef", 0, -1},
        {"down is end", 3, -1, 80, 0, u"abcdef", 6, -1},
        {"select all", 3, -1, 260, 0, u"abcdef", 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGUIEditBox* box = MakeBox(u"abcdef");
        Place(*box, c.caret, c.anchor);
        // Checks the starting position, so a failure in Place is not mistaken for one of the key
        // under test.
        ASSERT_EQ(box->GetCaret(), c.caret);
        EXPECT_TRUE(box->KeyDown(c.key, c.modifiers, nullptr));
        EXPECT_EQ(box->Text(), c.text);
        EXPECT_EQ(box->GetCaret(), c.caretAfter);
        // The anchor is compared only while there is a selection; otherwise -1 takes its place to
        // match the table.
        EXPECT_EQ(box->HasSelection() ? box->GetAnchor() : -1, c.anchorAfter);
    }

    // Shift+Left from caret 3, then a plain Left: caret 2, no selection.
    CGUIEditBox* box = MakeBox(u"abcdef");
    Place(*box, 3, -1);
    box->KeyDown(75, kShift, nullptr);
    EXPECT_TRUE(box->HasSelection());
    // The plain key drops the selection at its left end, 2, instead of moving on to 1.
    box->KeyDown(75, 0, nullptr);
    EXPECT_EQ(box->GetCaret(), 2);
    EXPECT_FALSE(box->HasSelection());
}

// The result of KeyDown tells whether the box used the key. Enter and Tab return false so that
// others can still act on them.
TEST_F(GUIEditBoxTest, KeyResultsAndMessages)
{
    CRecordingReceiver messages({kEditBoxReturn, kEditBoxEscape, kChangedFocus});
    CGUIEditBox* box = MakeBox(u"x");
    EXPECT_FALSE(box->KeyDown(28, 0, nullptr)); // Enter goes on
    EXPECT_EQ(messages.Count(kEditBoxReturn), 1u);
    EXPECT_EQ(messages.Last(kEditBoxReturn)->sender, box);
    EXPECT_EQ(messages.Last(kEditBoxReturn)->data, box);
    EXPECT_FALSE(box->KeyDown(15, 0, nullptr)); // Tab goes on
    // Escape: the result of the send (the recorder leaves it unhandled).
    EXPECT_FALSE(box->KeyDown(1, 0, nullptr));
    EXPECT_EQ(messages.Count(kEditBoxEscape), 1u);
    // A receiver that returns true makes the send count as handled, and the box passes that on as
    // the result of Escape.
    struct Handler : CMessageReceiver {
        bool OnMessage(int32_t, void*, void*) override { return true; }
    } handler;
    RegisterMessageReceiver(kEditBoxEscape, &handler);
    EXPECT_TRUE(box->KeyDown(1, 0, nullptr));
    // The handler is a local variable, so it must be taken off the list before it goes out of
    // scope.
    UnregisterMessageReceiver(kEditBoxEscape, &handler);
    EXPECT_TRUE(box->KeyDown(59, 0, nullptr)); // F1: taken, nothing done
    // The text "x" is still selected from SetText, and the control character deletes the selection
    // without putting anything in its place.
    EXPECT_TRUE(box->Char(u'\u0007', 0, nullptr));
    EXPECT_EQ(box->Text(), u"");              // the selection went, the bell did not come
    box->SetFocused(false);
    // Repeating the same state sends no second message.
    box->SetFocused(false);
    EXPECT_EQ(messages.Count(kChangedFocus), 1u);
    // Leaving the box acts like Enter while saving on exit is on, and like Escape once it is
    // switched off.
    box->ReleaseInputFocus();
    EXPECT_EQ(messages.Count(kEditBoxReturn), 2u);
    box->SetSaveOnExit(false);
    box->ReleaseInputFocus();
    // Two presses of Escape and this release make three; the recorder also saw the press that the
    // handler took.
    EXPECT_EQ(messages.Count(kEditBoxEscape), 3u);
}

// Caret at the end and anchor at 0 mean that the whole text is selected, so the first typed
// character replaces it.
TEST_F(GUIEditBoxTest, SetTextSelectsAllSoTypingReplacesIt)
{
    CGUIEditBox* box = MakeBox(u"old text");
    EXPECT_EQ(box->GetCaret(), 8);
    EXPECT_EQ(box->GetAnchor(), 0);
    Type(*box, u"n");
    EXPECT_EQ(box->Text(), u"n");
    EXPECT_EQ(std::u16string(box->GetText()), u"n");
}

TEST_F(GUIEditBoxTest, ClipboardCopyCutAndPaste)
{
    CGUIEditBox* box = MakeBox(u"hello");
    // The commands used here are 257 for cut, 258 for copy and 259 for paste.
    EXPECT_TRUE(box->KeyDown(258, 0, nullptr)); // the whole text is selected
    EXPECT_EQ(m_clipboard, u"hello");
    box->KeyDown(79, 0, nullptr);
    // Copying without a selection still writes to the clipboard and so replaces what was there.
    box->KeyDown(258, 0, nullptr); // no selection: an empty text
    EXPECT_EQ(m_clipboard, u"");

    Place(*box, 4, 1);
    box->KeyDown(257, 0, nullptr); // cut
    EXPECT_EQ(m_clipboard, u"ell");
    EXPECT_EQ(box->Text(), u"ho");
    EXPECT_EQ(box->GetCaret(), 1);

    box->KeyDown(257, 0, nullptr); // cut without selection: empty text, nothing deleted
    EXPECT_EQ(m_clipboard, u"");
    EXPECT_EQ(box->Text(), u"ho");

    m_clipboard = u"a/b";
    box->SetInvalidCharacters(u"/");
    // Pasting turns each invalid character into a hyphen, while typing one is refused. "a-b" goes
    // in at position 1 between "h" and "o", and the caret ends behind it at 1 + 3 = 4.
    box->KeyDown(259, 0, nullptr);
    EXPECT_EQ(box->Text(), u"ha-bo");
    EXPECT_EQ(box->GetCaret(), 4);
    Type(*box, u"/");
    EXPECT_EQ(box->Text(), u"ha-bo"); // typed invalid characters are refused
}

TEST_F(GUIEditBoxTest, PasteDropsControlCharactersAndStopsAtTheMaximumLength)
{
    CGUIEditBox* box = MakeBox();
    box->SetInvalidCharacters(u"\\/:*?\"<>|");
    box->SetMaxLength(10);
    // Tab, newline and carriage return vanish, and the slash becomes a hyphen, which leaves six
    // characters.
    m_clipboard = u"a\tb\nc/d\re";
    box->KeyDown(259, 0, nullptr);
    EXPECT_EQ(box->Text(), u"abc-de");
    m_clipboard = std::u16string(100000, u'x');
    // Four places are left of ten, so four characters of the long text go in and the rest is cut
    // off.
    box->KeyDown(259, 0, nullptr);
    EXPECT_EQ(box->Text(), u"abc-dexxxx");
    EXPECT_EQ(box->GetCaret(), 10);
    Type(*box, u"y");
    EXPECT_EQ(box->Text(), u"abc-dexxxx");
}

TEST_F(GUIEditBoxTest, NumberMode)
{
    CGUIEditBox* box = MakeBox(u"12");
    box->SetInputType(CGUIEditBox::EInputType::kNumber);
    // End drops the selection, so the typed characters follow "12" instead of replacing it. Of
    // "a.5x" only ".5" is taken.
    box->KeyDown(79, 0, nullptr);
    Type(*box, u"a.5x");
    EXPECT_EQ(box->Text(), u"12.5");
    m_clipboard = u"1.5x";
    // In number mode a paste is taken whole or not at all: one wrong character, or a text that is
    // too long, leaves the box unchanged.
    box->KeyDown(259, 0, nullptr);
    EXPECT_EQ(box->Text(), u"12.5");
    m_clipboard = u"25";
    box->SetMaxLength(5);
    box->KeyDown(259, 0, nullptr); // 4 + 2 > 5: refused whole
    EXPECT_EQ(box->Text(), u"12.5");

    struct Case {
        const char16_t* text;
        uint32_t key;
        const char16_t* result;
    };
    // Alt with Up doubles and Alt with Down halves, written with two decimals: 120 becomes 240.00.
    // A result out of range leaves the value alone, so 320 does not become 640 nor 25 become 12.5,
    // but the text is still rewritten as 320.00 and 25.00.
    const Case cases[] = {{u"120", 72, u"240.00"}, {u"320", 72, u"320.00"}, {u"25", 80, u"25.00"}, {u"100", 80, u"50.00"}};
    for (const Case& c : cases) {
        CGUIEditBox* number = MakeBox(c.text);
        number->SetInputType(CGUIEditBox::EInputType::kNumber);
        EXPECT_TRUE(number->KeyDown(c.key, kAlt, nullptr));
        // Copies three units for the message. For "25" the third is the terminating zero, so the
        // texts need at least two characters.
        EXPECT_EQ(number->Text(), c.result) << std::string(c.text, c.text + 3);
    }
}

TEST_F(GUIEditBoxTest, TypingStopsAtTheMaximumLength)
{
    CGUIEditBox* box = MakeBox();
    box->SetMaxLength(3);
    Type(*box, u"abcd");
    EXPECT_EQ(box->Text(), u"abc");
}

TEST_F(GUIEditBoxTest, CaretStaysInsideTheTextArea)
{
    CGUIEditBox* box = MakeBox(u"", 80);
    const int32_t area = box->GetTextArea().right - box->GetTextArea().left;
    // The text has 53 characters, so the 60 steps to the left below are enough to reach its start.
    Type(*box, u"a rather long text that cannot fit into eighty pixels");
    for (int step = 0; step < 60; ++step) {
        // The caret's place within the visible area: the width of the text before it, less what
        // has been scrolled away.
        const int32_t caretX = box->TextWidth(box->GetCaret()) - box->GetScroll();
        // The caret keeps six pixels of text in view to its left, or all of it when there is less
        // than that. On the right it keeps four pixels free.
        EXPECT_GE(caretX, std::min(6, box->TextWidth(box->GetCaret()))) << step;
        EXPECT_LE(caretX, area - 4) << step;
        box->KeyDown(75, 0, nullptr);
    }
    // Back at the start nothing may remain scrolled away.
    EXPECT_EQ(box->GetScroll(), 0);
}

TEST_F(GUIEditBoxTest, ClickLeftOfTheTextPutsTheCaretAtZero)
{
    CGUIEditBox* box = MakeBox(u"abcdef");
    // One pixel inside the box is still left of the first character, so the position must be held
    // at 0.
    const SGUIPoint left{box->GetRect().left + 1, box->GetRect().top + 5};
    EXPECT_FALSE(box->MouseDown(&left, 0));
    EXPECT_EQ(box->GetCaret(), 0);
    const SGUIPoint far{box->GetRect().right - 2, box->GetRect().top + 5};
    // Moving with the button down extends the selection: the anchor stays where the press was and
    // the caret goes to the end.
    box->MouseMove(&far);
    box->MouseUp(&far, 0);
    EXPECT_EQ(box->GetCaret(), 6);
    EXPECT_EQ(box->GetAnchor(), 0);
}

TEST_F(GUIEditBoxTest, PasswordBoxDrawsBulletsAndKeepsTheClipboard)
{
    CGUIPasswordBox* password = MakeBox<CGUIPasswordBox>(u"secret");
    // Six bullets, as many as "secret" has letters, so a password box must draw exactly the same
    // pixels as a plain box with this text.
    CGUIEditBox* bullets = MakeBox(std::u16string(6, CGUIPasswordBox::kBullet));
    CGUIEditBox* plain = MakeBox(u"secret");
    EXPECT_EQ(password->DisplayText(u"abc"), u"\u25CF\u25CF\u25CF");
    const auto drawn = Drawn(*password);
    EXPECT_EQ(drawn, Drawn(*bullets));
    EXPECT_NE(drawn, Drawn(*plain));

    m_clipboard = u"before";
    // Copy and cut must not let the password out, so the clipboard keeps its text, and not even an
    // empty one is written. Pasting into the box still works.
    password->KeyDown(258, 0, nullptr);
    EXPECT_EQ(m_clipboard, u"before");
    password->KeyDown(257, 0, nullptr);
    EXPECT_EQ(m_clipboard, u"before");
    EXPECT_EQ(password->Text(), u""); // the cut still deletes
    password->KeyDown(259, 0, nullptr);
    EXPECT_EQ(password->Text(), u"before");
}

TEST_F(GUIEditBoxTest, CtrlLettersReachTheBoxAsCommands)
{
    struct Case {
        uint32_t scan, modifiers, code;
    };
    // Known letters become command codes while a control modifier is held; 0x100 counts as one
    // just like kCtrl. Without it, or for other keys such as 0x1F and the arrow key 75, the scan
    // code comes back unchanged.
    const Case cases[] = {{0x2D, kCtrl, 257}, {0x2E, kCtrl, 258}, {0x2F, kCtrl, 259}, {0x1E, kCtrl, 260},
                          {0x13, kCtrl, 262}, {0x12, kCtrl, 263}, {0x18, kCtrl, 266}, {0x19, kCtrl, 272},
                          {0x1E, 0x100, 260}, {0x1E, 0, 0x1E},    {0x1F, kCtrl, 0x1F}, {75, kCtrl, 75}};
    for (const Case& c : cases)
        EXPECT_EQ(CommandKeyCode(c.scan, c.modifiers), c.code) << c.scan;

    CGUIEditBox* box = MakeBox(u"abc");
    // End drops the selection, so the copy below yields "abc" only if the command to select
    // everything reached the box first.
    box->KeyDown(79, 0, nullptr);
    // This directs the router's keys to the box, as no focus manager or root is set up in this
    // test.
    m_router.SetActiveDragElement(box);
    m_router.KeyDown(0x1E, kCtrl, nullptr);
    m_router.KeyDown(0x2E, kCtrl, nullptr);
    m_router.SetActiveDragElement(nullptr);
    EXPECT_EQ(m_clipboard, u"abc");
}

TEST_F(GUIEditBoxTest, LayoutBoxesJoinTheFocusChainAndShowTheFocusedBackground)
{
    // Declared outside the inner block so that it outlives the elements, which the table and
    // loader release at the block's end. The global pointer is cleared after that and before the
    // manager itself goes.
    CKeyboardFocusManager focus;
    gKeyboardFocusManager = &focus;
    {
        CNameHashTable<CGUIElement> table;
        CGUILayoutLoader loader(table);
        ASSERT_TRUE(loader.LoadLayoutFromText(
            "<CGUIHorizontalFlowContainer id=\"Root\" min_width=\"300\" min_height=\"40\">"
            "<CGUIEditBox id=\"Edit\" min_width=\"120\" min_height=\"20\" background=\"112233\" "
            "focus_background=\"445566\" keyboard_tab_focus_item=\"true\"/>"
            "<CGUIPasswordBox id=\"Password\" min_width=\"120\" min_height=\"20\" keyboard_tab_focus_item=\"true\"/>"
            "</CGUIHorizontalFlowContainer>"));
        auto* root = dynamic_cast<CGUILayoutContainer*>(loader.GetRootElement());
        ASSERT_NE(root, nullptr);
        auto* edit = dynamic_cast<CGUIEditBox*>(table.Find(u"Edit"));
        ASSERT_NE(edit, nullptr);
        auto* password = dynamic_cast<CGUIPasswordBox*>(table.Find(u"Password"));
        ASSERT_NE(password, nullptr);
        m_router.SetRoot(root);
        root->AttachToParent(nullptr);
        root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
        root->RelayoutAndRedraw(true);
        // Both boxes ask for a place in the Tab order by their attribute, and neither has the
        // focus to begin with.
        EXPECT_EQ(focus.ItemCount(), 2u);
        EXPECT_FALSE(edit->IsFocused());
        // Drawing reaches the window through the ticks, so window pixels may be read only after
        // them.
        Ticks(2);
        const CBigRect r = edit->GetRect();
        // Near the right edge of an empty box, where neither text nor caret is drawn, so the plain
        // background shows.
        EXPECT_EQ(ScreenPixel(r.right - 3, r.top + 3), 0x112233u);
        focus.SetFocusTo(password);
        m_router.KeyDown(15, 0, nullptr); // Tab: the focus wraps round to the edit box
        EXPECT_TRUE(edit->IsFocused());
        EXPECT_FALSE(password->IsFocused());
        Ticks(2);
        EXPECT_EQ(ScreenPixel(r.right - 3, r.top + 3), 0x445566u);

        // Typing through the router reaches the focused box.
        for (char16_t c : std::u16string(u"abc"))
            m_router.Char(c, 0, nullptr);
        EXPECT_EQ(edit->Text(), u"abc");
        // The router must let go of the root before the block ends and the layout is released.
        m_router.SetRoot(nullptr);
    }
    gKeyboardFocusManager = nullptr;
}

TEST_F(GUIEditBoxTest, TheFocusWalkShowsFocusedBackgroundsAndFocusedButtonImages)
{
    // Solid skin images: each state its own colour.
    AddSkinImage(u"field_on.png", 120, 20, 0x00F00000);
    // The images differ in colour from state to state, so a single pixel tells which one was
    // drawn.
    AddSkinImage(u"field_off.png", 120, 20, 0x00008000);
    AddSkinImage(u"button_off.png", 40, 20, 0x00101010);
    AddSkinImage(u"button_on.png", 40, 20, 0x00202020);
    AddSkinImage(u"button_focus_off.png", 40, 20, 0x000000F0);
    AddSkinImage(u"button_focus_on.png", 40, 20, 0x000000E0);
    InstallSkinImages();
    CKeyboardFocusManager focus;
    gKeyboardFocusManager = &focus;
    {
        CNameHashTable<CGUIElement> table;
        CGUILayoutLoader loader(table);
        // The text area is 116 pixels wide at an offset of 2 in a box of 120, which leaves a frame
        // 2 pixels wide. The frame shows the active or inactive image, the text area the white
        // background.
        const std::string field = " min_width=\"120\" min_height=\"20\" background=\"FFFFFF\" focus_background=\"FFFFFF\""
                                  " active_bg=\"field_on.png\" inactive_bg=\"field_off.png\" text_width=\"116\""
                                  " text_height=\"16\" text_offset_h=\"2\" text_offset_v=\"2\""
                                  " border=\"off\" keyboard_tab_focus_item=\"true\"/>";
        ASSERT_TRUE(loader.LoadLayoutFromText(
            "<CGUIHorizontalFlowContainer id=\"Root\" min_width=\"400\" min_height=\"40\" hgap=\"4\">"
            "<CGUIEditBox id=\"One\"" + field + "<CGUIEditBox id=\"Two\"" + field +
            "<CGUIButton id=\"Button\" bitmap_off=\"button_off.png\" bitmap_on=\"button_on.png\""
            " bitmap_active_off=\"button_focus_off.png\" bitmap_active_on=\"button_focus_on.png\""
            " keyboard_tab_focus_item=\"true\"/>"
            "</CGUIHorizontalFlowContainer>"));
        auto* root = dynamic_cast<CGUILayoutContainer*>(loader.GetRootElement());
        ASSERT_NE(root, nullptr);
        auto* one = dynamic_cast<CGUIEditBox*>(table.Find(u"One"));
        auto* two = dynamic_cast<CGUIEditBox*>(table.Find(u"Two"));
        auto* button = dynamic_cast<CGUIButton*>(table.Find(u"Button"));
        ASSERT_TRUE(one && two && button);
        m_router.SetRoot(root);
        root->AttachToParent(nullptr);
        root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
        root->RelayoutAndRedraw(true);
        EXPECT_EQ(focus.ItemCount(), 3u);

        // Each field shows its frame (the image outside the text area) and
        // a white text area; the button its plain image.
        auto frame = [&](CGUIEditBox* box) { return ScreenPixel(box->GetRect().left, box->GetRect().top + 8); };
        // Column 116 of 120 still belongs to the text area, which runs from 2 to 117.
        auto inside = [&](CGUIEditBox* box) { return ScreenPixel(box->GetRect().right - 4, box->GetRect().top + 8); };
        // The button is never pressed here, so only its two "off" images are expected.
        auto face = [&] { return ScreenPixel(button->GetRect().left + 5, button->GetRect().top + 5); };
        struct Step {
            const char* what;
            uint32_t key, modifiers;
            uint32_t one, two, button;
        };
        // The first step has no key and checks the result of this call.
        focus.SetFocusTo(one);
        // The Tab order is One, Two, Button and then One again. At each step exactly one of the
        // three shows its focused look, so a field that fails to redraw on losing the focus is
        // noticed.
        const Step steps[] = {
            {"focus on the first field", 0, 0, 0xF00000, 0x008000, 0x101010},
            {"Tab into the second", 15, 0, 0x008000, 0xF00000, 0x101010},
            {"Tab onto the button", 15, 0, 0x008000, 0x008000, 0x0000F0},
            {"Tab wraps round", 15, 0, 0xF00000, 0x008000, 0x101010},
            {"Shift+Tab back to the button", 15, platform::kModifierShift, 0x008000, 0x008000, 0x0000F0},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.key != 0)
                m_router.KeyDown(step.key, step.modifiers, nullptr);
            Ticks(3);
            EXPECT_EQ(frame(one), step.one);
            EXPECT_EQ(frame(two), step.two);
            EXPECT_EQ(face(), step.button);
            // Both backgrounds are white, so the text area must look the same with and without the
            // focus; the change shows in the frame alone.
            EXPECT_EQ(inside(one), 0xFFFFFFu);
            EXPECT_EQ(inside(two), 0xFFFFFFu);
        }
        m_router.SetRoot(nullptr);
    }
    gKeyboardFocusManager = nullptr;
}

} // namespace
