/*
 * Runs the warning that comes before play history is sent: a modal box that opens on a bus
 * message, takes one answer by mouse or keyboard and sends the matching message back. OnMessage
 * centres and opens the box and takes the pointer and the keyboard focus; Answer closes it, gives
 * both up and sends the result. The buttons' on state carries the choice from press to release, so
 * it has to be cleared at each opening. The screen class at the end owns the popup and reaches the
 * panel's buttons by layout name, where a missing button counts as off.
 */
#include "gui/library/history/GUISubmitSpinsPopup.h"

#include "core/MessageBus.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/TextRenderer.h"

#include <algorithm>

namespace {

constexpr int32_t kLineHeight = 17;
constexpr uint32_t kKeyEnter = 28;

// Looks the colour up by name at each call. The popup's background is read once, at construction,
// while Draw reads the text colour anew.
uint32_t ProfileSlot(const char16_t* name)
{
    return GetColorManager().GetColor(CColorManager::GetColorIndex(name));
}

int32_t ImageHeight(const char16_t* name)
{
    // A skin without the image still gives a usable height of 16 for placing the check box.
    const CSkinImage* image = FindSkinImage(name);
    return image ? image->height : 16;
}

} // namespace

const std::array<std::u16string, 4>& CGUISubmitSpinsPopup::Lines()
{
    static const std::array<std::u16string, 4> lines = {
        u"Warning:  This feature will submit play data from your History to",
        u"               your online Tarvex Playlists and may affect sound card",
        u"               performance while sending.",
        u"               Do you wish to continue?",
    };
    return lines;
}

CGUISubmitSpinsPopup::CGUISubmitSpinsPopup()
    : m_background(ProfileSlot(u"kRGBBackground")),
      m_yes(std::make_unique<CGUIButton>(u"bExitScreen_Yes_OFF.png", u"bExitScreen_Yes_ON.png", nullptr,
                                         u"kRGBBackground")),
      m_no(std::make_unique<CGUIButton>(u"bExitScreen_No_OFF.png", u"bExitScreen_No_ON.png", nullptr,
                                        u"kRGBBackground")),
      m_checkBox(std::make_unique<CGUIButton>(u"cbLibrary_History_DisplayWarning_OFF.png",
                                              u"cbLibrary_History_DisplayWarning_ON.png", nullptr,
                                              u"kRGBBackground"))
{
    m_popup.SetContent(this);
    m_rect = CBigRect(0, kHeight, 0, kWidth);
    m_visible = false;
    RegisterMessageReceiver(kSubmitVoDorizPopup, this);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddKeyboardFocusElement(this, false);
}

CGUISubmitSpinsPopup::~CGUISubmitSpinsPopup()
{
    // Unregistering comes first, so that no message can open the popup again during the teardown.
    UnregisterMessageReceiver(kSubmitVoDorizPopup, this);
    if (m_popup.IsOpen())
        ClosePopup();
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
    if (CGUIInputRouter* router = GetGUIInputRouter())
        router->Forget(this);
}

bool CGUISubmitSpinsPopup::OnMessage(int32_t id, void*, void*)
{
    if (id != kSubmitVoDorizPopup || m_popup.IsOpen())
        return false;
    CBigRect area;
    // Without a layout area there is nothing to centre in, and the popup stays closed with no
    // answer sent.
    if (!GetLayoutArea(area))
        return false;
    m_checkBox->SetOn(false);
    // In an area of 1280 by 800 starting at 0, 0 the box gets left 440 and top 312 (625 / 2,
    // rounded down).
    const int32_t left = area.left + ((area.right - area.left) - kWidth) / 2;
    const int32_t top = area.top + ((area.bottom - area.top) - kHeight) / 2;
    // PlaceAt sets m_rect, which Open takes, so it has to run first. DrawNow has no effect until
    // the popup is open.
    PlaceAt(CBigRect(top, top + kHeight, left, left + kWidth));
    m_popup.Open(m_rect);
    DrawNow();
    if (CGUIInputRouter* router = GetGUIInputRouter())
        router->SetActiveDragElement(this);
    // Answer leaves the chosen button on. MouseUp reads that state, so a button still on from the
    // last time would answer at the next release, even one over the check box.
    m_yes->SetOn(false);
    m_no->SetOn(false);
    m_checkBox->SetOn(false);
    DrawNow();
    AttachToParent(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(this);
    return false;
}

void CGUISubmitSpinsPopup::PlaceAt(const CBigRect& rect)
{
    m_rect = rect;
    const int32_t w = m_yes->GetRect().right - m_yes->GetRect().left;
    const int32_t h = m_yes->GetRect().bottom - m_yes->GetRect().top;
    const int32_t c = rect.left + (rect.right - rect.left) / 2;
    const int32_t b = rect.bottom;
    // Yes and No stand 8 pixels either side of the centre. For a box from 440 to 840 with its
    // bottom at 487 and buttons of 60 by 20, Yes goes to 572, 450 and No to 648, 450.
    m_yes->MoveTo(c - w - 8, b - h - 17);
    m_no->MoveTo(c + 8, b - h - 17);
    // The check box sits 63 pixels left of Yes and above it: in the same example, with a tick
    // image 16 high, at 509, 417.
    m_checkBox->MoveTo((c - w - 8) - 63, b - ImageHeight(u"checkbox_tick_ON.png") - h - 34);
    SetVisible(true);
}

// Gives the pointer up where this element still holds it; a drag or target that has passed to
// another element is left alone.
void CGUISubmitSpinsPopup::LetGoOfPointer()
{
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (router->GetDragElement() == this)
            router->SetActiveDragElement(nullptr);
        else if (router->GetMouseTarget() == this)
            router->SetMouseTarget(nullptr);
    }
}

void CGUISubmitSpinsPopup::ClosePopup()
{
    // The content is taken off while Close runs, so closing finds no element to act on, and is put
    // back for the next opening.
    m_popup.SetContent(nullptr);
    m_popup.Close();
    m_popup.SetContent(this);
}

void CGUISubmitSpinsPopup::Answer(bool yes)
{
    // Closing before the message goes out lets its receiver find IsOpen false.
    if (m_popup.IsOpen())
        ClosePopup();
    LetGoOfPointer();
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->MoveFocus(true);
    const int32_t message = yes ? m_yesMessage : m_noMessage;
    // Until SetMessages has been called both messages are kUnknown, and an answer closes the box
    // without sending one.
    if (message != kUnknown)
        SendInternalMessage(message, MessageData(!m_checkBox->IsOn()), this);
    CGUIElement::SetVisible(false);
    DetachFromParent(nullptr);
}

void CGUISubmitSpinsPopup::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    m_dirty = true;
    // Hiding an open popup closes it without an answer, so neither message is sent. Showing, or
    // hiding a closed one, stops here.
    if (visible || !m_popup.IsOpen())
        return;
    ClosePopup();
    LetGoOfPointer();
    // Focus moves on only if this element has it, so hiding does not take it from another.
    if (gKeyboardFocusManager && gKeyboardFocusManager->GetCurrentItem() &&
        gKeyboardFocusManager->GetCurrentItem()->element == this)
        gKeyboardFocusManager->MoveFocus(true);
}

void CGUISubmitSpinsPopup::DrawNow()
{
    if (m_popup.IsOpen())
        Draw();
}

void CGUISubmitSpinsPopup::Draw()
{
    if (!m_popup.IsOpen())
        return;
    // From here to LeavePopupLayer drawing goes to the popup's layer; the two calls must stay
    // paired.
    m_popup.EnterPopupLayer();
    CGUIPopupWindow::FillDialogBox(m_rect, 0xFFFFFF, m_background);
    SelectFontByIndex(1);
    SetTextColors(ToRGB(ProfileSlot(u"kRGBText")), nullptr);
    SetTextBackgroundTransparent(true);
    const std::array<std::u16string, 4>& lines = Lines();
    const int32_t left = m_rect.left + (m_rect.right - m_rect.left) / 2 - GetTextWidth(lines[0]) / 2;
    // With the height of 175 the first line starts 21 pixels down (175 / 6 = 29, less 8). The next
    // two start at 38 and 55, and the question at 89 after the empty line.
    int32_t top = m_rect.top + (m_rect.bottom - m_rect.top) / 6 - 8;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 3)
            top += kLineHeight; // one empty line before the question
        DrawTextInRect(lines[i], CBigRect(top, top + kLineHeight, left, m_rect.right),
                       platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
        top += kLineHeight;
    }
    m_checkBox->Draw();
    m_yes->Draw();
    m_no->Draw();
    m_popup.LeavePopupLayer(&m_rect);
    m_dirty = false;
}

bool CGUISubmitSpinsPopup::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // A press outside the box counts as no and returns before the buttons are tried.
    if (!HitTestRect(point)) {
        Answer(false);
        return false;
    }
    for (CGUIButton* button : {m_yes.get(), m_no.get(), m_checkBox.get()}) {
        if (button->HitTest(point)) {
            button->MouseDown(point, modifiers);
            break;
        }
    }
    DrawNow();
    return false;
}

bool CGUISubmitSpinsPopup::MouseUp(const SGUIPoint*, uint32_t)
{
    if (!m_popup.IsOpen())
        return false;
    // The on state set by the press decides. With neither button on, as after a press on the check
    // box, the popup stays open.
    if (m_no->IsOn())
        Answer(false);
    else if (m_yes->IsOn())
        Answer(true);
    return false;
}

bool CGUISubmitSpinsPopup::KeyDown(uint32_t key, uint32_t, const std::u16string*)
{
    Answer(key == kKeyEnter);
    return true;
}

bool CGUISubmitSpinsPopup::Char(char16_t character, uint32_t, const std::u16string*)
{
    Answer(character == u'y' || character == u'Y');
    return true;
}

// ---- the history manager's screen part ----

void CGUISongReviewScreen::SetSubmitPopupAnswers(int32_t yesMessage, int32_t noMessage)
{
    m_popup.SetMessages(yesMessage, noMessage);
}

bool CGUISongReviewScreen::IsButtonOn(const char16_t* name)
{
    auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name));
    return button && button->IsOn();
}

void CGUISongReviewScreen::SetButtonOn(const char16_t* name, bool on)
{
    if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name))) {
        button->SetOn(on);
        button->SetDirty(true);
    }
}

void CGUISongReviewScreen::SetButtonEnabled(const char16_t* name, bool enabled)
{
    if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name)))
        button->SetDisabled(!enabled);
}

void CGUISongReviewScreen::MarkDirty(const char16_t* name)
{
    if (CGUIElement* element = FindLayoutElement(name))
        element->SetDirty(true);
}

void CGUISongReviewScreen::Relayout(const char16_t* name)
{
    if (CGUIElement* element = FindLayoutElement(name)) {
        const CBigRect rect = element->GetRect();
        // Setting the same bounds again makes the element lay itself out anew without moving it.
        // SetBounds takes a width and a height, hence the subtractions.
        element->SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    }
}

void InstallSongReviewScreen()
{
    // Each call makes a new screen with its own popup and hands ownership to the caller.
    SetSongReviewScreenFactory([]() -> std::unique_ptr<ISongReviewScreen> {
        return std::make_unique<CGUISongReviewScreen>();
    });
}
