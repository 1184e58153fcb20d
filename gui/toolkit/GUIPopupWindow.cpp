/*
 * Shows a content element on the popup layer and builds a modal yes/no box on top of that. The box
 * opens on a bus message: it takes two text lines, centres itself, registers its rectangle through
 * its CGUIPopupWindow member, and becomes drag element and keyboard focus so that input reaches
 * it. A press outside, a release over a button or a key then ends in Answer, which closes the
 * popup, hands input and focus back and sends the owner's message. Clipping follows the registered
 * popup rectangles, so a rectangle has to be registered while its popup is open and given up
 * before the place beneath is restored.
 */
#include "gui/toolkit/GUIPopupWindow.h"

#include "core/ControllerInput.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/TextRenderer.h"

#include <algorithm>

namespace {
void SetToolTipsAllowed(bool allowed)
{
    if (CControllerInput* controller = GetControllerInput())
        controller->SetTooltipsAllowed(allowed);
}

// The popup's place goes back to the main layer. The popup layer gets the
// main layer's pixels there too, so that a drawing of the popup made
// earlier in this tick and still waiting to be copied does not come back.
void RestoreMainLayerAt(const CBigRect& rect)
{
    CGUISurface* previous = GetCurrentLayer();
    CGUISurface* main = GetMainLayer();
    SetCurrentLayer(GetPopupLayer());
    if (main != nullptr && GetPopupLayer() != nullptr && BeginLayerDraw() != nullptr) {
        // The popup layer's clip still leaves out the rectangle just given
        // up; only the popups still open are kept out now.
        ApplyClipping();
        main->DrawPart(0, 0, rect);
        EndLayerDraw();
    }
    // The rectangle is marked with the main layer current; the caller's layer comes back
    // afterwards, so Close may be called whichever layer is selected.
    SetCurrentLayer(main);
    AddDirtyRect(&rect);
    SetCurrentLayer(previous);
}
} // namespace

// ---- popup window ----

CGUIPopupWindow::~CGUIPopupWindow()
{
    // An owner may go away while its popup is open. The rectangle is registered under this
    // pointer, so it has to be given up here. Unlike Close, this neither redraws the place nor
    // touches the content, which may already be gone.
    if (m_open) {
        SetPopupRect(nullptr, this);
        if (!HasPopupRects())
            SetToolTipsAllowed(true);
    }
}

// The content updates before the popup counts as open, so IsOpen still gives false during that
// Update. m_rect keeps the registered rectangle because Close restores exactly that place later.
void CGUIPopupWindow::Open(const CBigRect& rect)
{
    if (m_content)
        m_content->Update();
    SetPopupRect(&rect, this);
    SetToolTipsAllowed(false);
    m_open = true;
    m_rect = rect;
}

void CGUIPopupWindow::Close()
{
    if (m_open) {
        // HasPopupRects is asked after this popup's own rectangle is gone: with two popups open,
        // closing one leaves tool tips off and closing the other allows them again.
        // RestoreMainLayerAt also depends on this order, since its ApplyClipping would otherwise
        // still count this popup.
        SetPopupRect(nullptr, this);
        if (!HasPopupRects())
            SetToolTipsAllowed(true);
        m_open = false;
        RestoreMainLayerAt(m_rect);
    }
    if (m_content)
        m_content->Update();
}

// The caller's layer and context are kept in single fields, so calls must come in pairs and must
// not be nested on the same popup: a second Enter would overwrite the saved context.
void CGUIPopupWindow::EnterPopupLayer()
{
    m_savedLayer = GetCurrentLayer();
    m_savedContext = GetCurrentDrawContext();
    SetCurrentLayer(GetPopupLayer());
    if (CGUISurface* layer = GetPopupLayer())
        SetCurrentDrawContext(layer->GetContext());
    SelectClipContext(this);
}

void CGUIPopupWindow::LeavePopupLayer(const CBigRect* dirty)
{
    SelectClipContext(nullptr);
    // Marked while the popup layer is still current. Without a rectangle from the caller, the
    // whole popup counts as changed.
    AddDirtyRect(dirty ? dirty : &m_rect);
    SetCurrentLayer(GetMainLayer());
    SetCurrentDrawContext(m_savedContext);
    m_savedContext = nullptr;
    m_savedLayer = nullptr;
}

// Two fills, the second over the first. CBigRect takes top, bottom, left, right, so a box of
// 0..100 by 0..300 gets its panel at 2..98 by 2..298 and keeps a 2-pixel frame.
void CGUIPopupWindow::FillDialogBox(const CBigRect& rect, uint32_t borderColor, uint32_t panelColor)
{
    SetDrawColor(ToRGB(borderColor));
    FillRectCurrentColor(rect);
    SetDrawColor(ToRGB(panelColor));
    FillRectCurrentColor(CBigRect(rect.top + 2, rect.bottom - 2, rect.left + 2, rect.right - 2));
}

void CGUIPopupWindow::Draw()
{
    if (m_content)
        m_content->Draw();
}

void CGUIPopupWindow::Update()
{
    if (m_content)
        m_content->Update();
}

// Turns input the content has handled into its bus message, with the content as sender. A content
// whose event is kUnknown stays silent.
void CGUIPopupWindow::ForwardEvent(bool handled, void* data)
{
    if (!handled || !m_content)
        return;
    const int32_t event = m_content->GetEvent(0);
    if (event != kUnknown)
        SendInternalMessage(event, data, m_content);
}

bool CGUIPopupWindow::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // The modifier bits travel inside the data pointer itself; a receiver must convert the value
    // back and not dereference it.
    if (m_content)
        ForwardEvent(m_content->MouseDown(point, modifiers), reinterpret_cast<void*>(static_cast<uintptr_t>(modifiers)));
    return false;
}

bool CGUIPopupWindow::MouseMove(const SGUIPoint* point)
{
    if (m_content)
        ForwardEvent(m_content->MouseMove(point), nullptr);
    return false;
}

bool CGUIPopupWindow::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    if (m_content)
        ForwardEvent(m_content->MouseUp(point, modifiers), nullptr);
    return false;
}

// The content first gets a press at (-1, -1), a point outside it, and then the key, so whatever it
// does on an outside press happens before it sees the key.
bool CGUIPopupWindow::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    const SGUIPoint outside{-1, -1};
    MouseDown(&outside, 0);
    return m_content ? m_content->KeyDown(key, modifiers, typed) : false;
}

// The character goes on as the key value, so the content's KeyDown receives both kinds of input.
bool CGUIPopupWindow::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    return KeyDown(character, modifiers, typed);
}

// ---- confirmation box ----

CGUIConfirmationPopupWindow::CGUIConfirmationPopupWindow()
    : m_no(std::make_unique<CGUIButton>(u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png", nullptr,
                                        u"kRGBPanelBackground")),
      m_yes(std::make_unique<CGUIButton>(u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png", nullptr,
                                         u"kRGBPanelBackground"))
{
    m_no->SetMomentary(true);
    m_yes->SetMomentary(true);
    // The popup keeps a plain pointer back to this box, its owner. ClosePopup takes it out for a
    // moment and puts it back.
    m_popup.SetContent(this);
    // The size matters here, 300 wide and 100 high; OnMessage reads it back when it centres the
    // box.
    m_rect = CBigRect(0, 100, 0, 300);
    m_visible = false;
    ReadColors();
    for (int32_t id : {kPopupLibraryEditConfirmation, kPopupLibraryEditConfirmationIsPoppedUp, kUpdateColors})
        RegisterMessageReceiver(id, this);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddKeyboardFocusElement(this, false);
}

CGUIConfirmationPopupWindow::~CGUIConfirmationPopupWindow()
{
    // Bus, focus manager and router all hold this pointer and have to drop it here. A popup still
    // open gives up its rectangle in m_popup's own destructor, which runs after this body.
    for (int32_t id : {kPopupLibraryEditConfirmation, kPopupLibraryEditConfirmationIsPoppedUp, kUpdateColors})
        UnregisterMessageReceiver(id, this);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
    if (CGUIInputRouter* router = GetGUIInputRouter())
        router->Forget(this);
}

void CGUIConfirmationPopupWindow::ReadColors()
{
    m_panelColor = NamedColor(u"kRGBPanelBackground");
    m_borderColor = NamedColor(u"kRGBBackground");
    m_textColor = NamedColor(u"kRGBText");
}

void CGUIConfirmationPopupWindow::SetLine(const char16_t* text, int line)
{
    m_lines[line & 1] = text ? std::u16string(text) : std::u16string();
}

bool CGUIConfirmationPopupWindow::OnMessage(int32_t id, void* data, void*)
{
    if (id == kPopupLibraryEditConfirmationIsPoppedUp) {
        if (!data)
            return false;
        *static_cast<bool*>(data) = m_popup.IsOpen();
        return true;
    }
    if (id == kUpdateColors) {
        ReadColors();
        m_dirty = true;
        return false;
    }
    if (id != kPopupLibraryEditConfirmation)
        return false;
    // A request while the box is open counts as handled but changes nothing, so the question on
    // screen keeps its text.
    if (m_popup.IsOpen())
        return true;
    CBigRect area;
    if (!GetLayoutArea(area))
        return false;
    // With null data the lines stay as they are, so texts given through SetLine or by an earlier
    // request are shown.
    if (data) {
        // Each buffer holds at most 254 characters and a terminator; a
        // buffer without one is cut there, never read past.
        const char16_t* buffers = static_cast<const char16_t*>(data);
        for (int line = 0; line < 2; ++line) {
            const char16_t* text = buffers + line * kTextBufferLength;
            const size_t length = std::find(text, text + kMaxLineLength, u'\0') - text;
            m_lines[static_cast<size_t>(line)] = std::u16string(text, length);
        }
    }
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    // In an area 800 wide and 600 high the centre is (400, 300), which puts the 300 by 100 box at
    // 250..550 across and 250..350 down.
    const int32_t centreX = area.left + (area.right - area.left) / 2;
    const int32_t centreY = area.top + (area.bottom - area.top) / 2;
    // PlaceAt has to come before Open, because it sets the m_rect that Open registers.
    PlaceAt(CBigRect(centreY - height / 2, centreY + height / 2, centreX - width / 2, centreX + width / 2));
    m_popup.Open(m_rect);
    DrawNow();
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        router->SetActiveDragElement(this);
    }
    m_no->SetOn(false);
    m_yes->SetOn(false);
    DrawNow();
    AttachToParent(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(this);
    return true;
}

// The buttons sit 8 pixels either side of the middle, centred on three quarters of the height; the
// yes button's size serves for both. For a box at left 250, top 250, 300 by 100, and buttons 40 by
// 20, y is 250 + 75 - 10 = 315, yes starts at 352 and no at 408.
void CGUIConfirmationPopupWindow::PlaceAt(const CBigRect& rect)
{
    m_rect = rect;
    const int32_t buttonWidth = m_yes->GetRect().right - m_yes->GetRect().left;
    const int32_t buttonHeight = m_yes->GetRect().bottom - m_yes->GetRect().top;
    const int32_t half = (rect.right - rect.left) / 2;
    const int32_t y = rect.top + (3 * (rect.bottom - rect.top)) / 4 - buttonHeight / 2;
    m_yes->MoveTo(rect.left + half - buttonWidth - 8, y);
    m_no->MoveTo(rect.left + half + 8, y);
    SetVisible(true);
}

void CGUIConfirmationPopupWindow::ClosePopup()
{
    // Closing clears the popup rectangle; the content update below is ours.
    m_popup.SetContent(nullptr);
    // With the content taken out, Close skips its own content update and the Update below runs
    // just once, whether or not the popup was open.
    m_popup.Close();
    m_popup.SetContent(this);
    Update();
}

// The popup is closed and input handed back before the message goes out, so a receiver finds the
// box no longer open.
void CGUIConfirmationPopupWindow::Answer(bool yes)
{
    ClosePopup();
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (router->GetDragElement() == this)
            router->SetActiveDragElement(nullptr);
        else if (router->GetMouseTarget() == this)
            router->SetMouseTarget(nullptr);
    }
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->MoveFocus(true);
    const int32_t message = yes ? m_yesMessage : m_noMessage;
    if (message != kUnknown)
        SendInternalMessage(message, nullptr, this);
    // The base version is called on purpose: the override would run ClosePopup and the focus steps
    // a second time.
    CGUIElement::SetVisible(false);
    DetachFromParent(nullptr);
}

// Hiding the box this way closes the popup without sending any answer. Input and focus are handed
// on just when this box holds the keyboard focus, so another element's focus stays put.
void CGUIConfirmationPopupWindow::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    m_rememberedVisible = visible;
    m_dirty = true;
    if (!visible) {
        ClosePopup();
        if (gKeyboardFocusManager && gKeyboardFocusManager->GetCurrentItem() &&
            gKeyboardFocusManager->GetCurrentItem()->element == this) {
            if (CGUIInputRouter* router = GetGUIInputRouter()) {
                if (router->GetDragElement() == this)
                    router->SetActiveDragElement(nullptr);
                else if (router->GetMouseTarget() == this)
                    router->SetMouseTarget(nullptr);
            }
            gKeyboardFocusManager->MoveFocus(true);
        }
    }
    DrawNow();
}

void CGUIConfirmationPopupWindow::DrawNow()
{
    if (m_popup.IsOpen())
        Draw();
}

void CGUIConfirmationPopupWindow::Draw()
{
    if (!m_popup.IsOpen())
        return;
    m_popup.EnterPopupLayer();
    CGUIPopupWindow::FillDialogBox(m_rect, m_borderColor, m_panelColor);
    SelectFontByIndex(1);
    SetTextColors(ToRGB(m_textColor), nullptr);
    SetTextBackgroundTransparent(true);
    for (int i = 0; i < 2; ++i) {
        const std::u16string& line = m_lines[static_cast<size_t>(i)];
        if (line.empty())
            continue;
        const int32_t width = GetTextWidth(line);
        // Lines are 17 pixels apart, starting 8 above a third of the height: in a box 100 high the
        // tops are 25 and 42 below its top edge. An empty line keeps its place.
        const int32_t top = m_rect.top + (m_rect.bottom - m_rect.top) / 3 - 8 + 17 * i;
        const int32_t left = m_rect.left + (m_rect.right - m_rect.left) / 2 - width / 2;
        DrawTextInRect(line, CBigRect(top, top + 17, left, left + width),
                       platform::kTextSingleLine | platform::kTextVCenter);
    }
    m_no->Draw();
    m_yes->Draw();
    m_popup.LeavePopupLayer(&m_rect);
    m_dirty = false;
}

bool CGUIConfirmationPopupWindow::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // An outside press answers at once, while a press on a button just shows it pressed; the
    // answer waits for MouseUp.
    if (!HitTestRect(point)) {
        Answer(false);
        return false;
    }
    if (m_no->HitTest(point))
        m_no->MouseDown(point, modifiers);
    else if (m_yes->HitTest(point))
        m_yes->MouseDown(point, modifiers);
    else
        return false;
    DrawNow();
    return false;
}

// Where the press began is not checked; the button under the release decides. A release elsewhere
// leaves the box open.
bool CGUIConfirmationPopupWindow::MouseUp(const SGUIPoint* point, uint32_t)
{
    if (m_no->HitTest(point))
        Answer(false);
    else if (m_yes->HitTest(point))
        Answer(true);
    return false;
}

bool CGUIConfirmationPopupWindow::KeyDown(uint32_t key, uint32_t, const std::u16string*)
{
    Answer(key == 28);
    DrawNow();
    return true;
}

// Each typed character closes the box: anything but "y" or "Y" counts as no.
bool CGUIConfirmationPopupWindow::Char(char16_t character, uint32_t, const std::u16string*)
{
    Answer(character == u'y' || character == u'Y');
    DrawNow();
    return true;
}
