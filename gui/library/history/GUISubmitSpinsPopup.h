#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "library/SongReviewSubmission.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CGUIButton;

// CGUISubmitSpinsPopup: the warning shown before play history goes to the
// online playlist service. kSubmitVoDorizPopup opens it, 400 by 175 pixels,
// centred in the layout, modal, with four lines of text, Yes, No and a "do
// not ask again" check box. Yes (a release over it, Enter, "y") sends the
// owner's yes message, anything else (a press outside it included) the no
// message; the data is 1 while the box is off (ask again) and 0 when it is
// on. The history manager owns it through its screen part and sets the two
// messages before each opening.
//
// Threads: GUI thread only.
class CGUISubmitSpinsPopup : public CMessageReceiver, public CGUIElement {
public:
    static constexpr int32_t kWidth = 400;
    static constexpr int32_t kHeight = 175;
    static const std::array<std::u16string, 4>& Lines();

    CGUISubmitSpinsPopup();
    ~CGUISubmitSpinsPopup() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    // Places the buttons in the rectangle and makes the popup visible.
    virtual void PlaceAt(const CBigRect& rect);

    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    void SetVisible(bool visible) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool HasInputFocus() const override { return m_popup.IsOpen(); }

    void Answer(bool yes);
    void SetMessages(int32_t yes, int32_t no)
    {
        m_yesMessage = yes;
        m_noMessage = no;
    }
    int32_t GetYesMessage() const { return m_yesMessage; }
    int32_t GetNoMessage() const { return m_noMessage; }
    bool IsOpen() const { return m_popup.IsOpen(); }
    CGUIButton* GetYesButton() const { return m_yes.get(); }
    CGUIButton* GetNoButton() const { return m_no.get(); }
    CGUIButton* GetCheckBox() const { return m_checkBox.get(); }

private:
    void ClosePopup();
    // The input router no longer sends the pointer here.
    void LetGoOfPointer();
    void DrawNow();

    CGUIPopupWindow m_popup;
    uint32_t m_background = 0;
    int32_t m_yesMessage = kUnknown;
    int32_t m_noMessage = kUnknown;
    std::unique_ptr<CGUIButton> m_yes;
    std::unique_ptr<CGUIButton> m_no;
    std::unique_ptr<CGUIButton> m_checkBox;
};

// The history manager's screen part: the popup above and the history
// panel's buttons found by their layout names.
class CGUISongReviewScreen : public ISongReviewScreen {
public:
    void SetSubmitPopupAnswers(int32_t yesMessage, int32_t noMessage) override;
    bool IsButtonOn(const char16_t* name) override;
    void SetButtonOn(const char16_t* name, bool on) override;
    void SetButtonEnabled(const char16_t* name, bool enabled) override;
    void MarkDirty(const char16_t* name) override;
    void Relayout(const char16_t* name) override;
    CGUISubmitSpinsPopup& GetPopup() { return m_popup; }

private:
    CGUISubmitSpinsPopup m_popup;
};

// Plugs the screen part into the history managers made from now on.
void InstallSongReviewScreen();
