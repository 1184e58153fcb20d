#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/NameHashTable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGUIElement;
class CGUILayoutContainer;
class CGUILayoutLoader;
class CGUILibraryContainer;
class CGUIRecordingManager;
class CGUISamplePlayerManager;
class CTask;
class CGUIViewControllerZarno;

// CGUILayoutManager: the one global GUI controller. It builds the GUI (the
// elements code provides, then the layout document through the loader),
// keeps every named element in its table, attaches the root "Base Panel",
// and from then on answers every lookup of an element by name. On the
// application bus it switches screens, the controller mode, the side
// panels, the waveform orientation, the colour profile and a group of setup
// buttons. The top bar's "Clock" follows the time. InitSetupControls puts the setup screen's controls into their
// start state from the stored settings.
//
// Every step that needs an element looks it up by name and is skipped when
// the element is missing or of another class.
//
// Threads: GUI thread only (posted messages arrive in the GUI tick).
class CGUILayoutManager : public CMessageReceiver {
public:
    static constexpr int kPanelCount = 5;
    // Screen indices: message id - 897 (kMainScreen 1 .. kBetaWarningScreen 7).
    static constexpr int32_t kInitialScreen = 4;

    // Builds everything; the layout is the built-in document unless a
    // document text is given (tests).
    explicit CGUILayoutManager(const CBigRect& windowRect, const std::string* document = nullptr);
    ~CGUILayoutManager() override;
    CGUILayoutManager(const CGUILayoutManager&) = delete;
    CGUILayoutManager& operator=(const CGUILayoutManager&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The element under a mouse press: the root's input focus follows it.
    virtual void OnMouseTarget(CGUIElement* element);

    // The element registered under the id, or null.
    CGUIElement* FindElement(std::u16string_view id) const;
    template <class T>
    T* FindElementAs(std::u16string_view id) const
    {
        return dynamic_cast<T*>(FindElement(id));
    }

    // A button's on state; a visible and shown button is drawn at once.
    void SetButtonState(const std::u16string& id, bool on);
    // Draws a visible and shown element at once into the main layer.
    void RedrawElementByName(const std::u16string& id);
    void ShowElementByName(const std::u16string& id);
    void HideElementByName(const std::u16string& id);
    // The root marked dirty and drawn into the main layer.
    void RedrawAll();
    // The whole main layer painted with the window background and the root
    // drawn over it: the screen as a first frame would show it.
    void RepaintWindow();
    // The root measured afresh and laid out in the window rectangle; the
    // window is repainted (with onlyWhenMoved, only when an element moved
    // or changed size).
    void RelayoutWindow(bool onlyWhenMoved = false);
    void SetWindowRect(const CBigRect& rect);
    const CBigRect& GetWindowRect() const { return m_windowRect; }
    bool IsWindowRectSet() const { return m_rectSet; }
    void SetSamplePlayerPanelEnabled(bool on);
    // Start state of the setup controls; run once by the application
    // controller.
    void InitSetupControls();

    // The controller mode: mode message id - kConnectedMode; -1 before the first.
    int32_t GetHardwareId() const { return m_controllerMode; }
    int32_t GetPlatterFlag() const { return m_platterFlag; }
    int32_t GetCurrentScreen() const { return m_currentScreen; }
    int32_t GetPreviousScreen() const { return m_previousScreen; }
    int32_t GetOpenPanel() const { return m_openPanel; }
    bool IsPanelEnabled(int index) const { return index >= 0 && index < kPanelCount && m_panelEnabled[index]; }
    bool IsHorizontalWaveforms() const { return m_horizontalWaveforms; }
    CGUIElement* GetRoot() const { return m_root; }
    CGUILayoutContainer* GetDeckBufferPanel() const { return m_deckBufferPanel; }
    CGUILibraryContainer* GetLibrary() const { return m_library; }
    CGUIRecordingManager* GetRecordingManager() const { return m_recording; }
    CGUISamplePlayerManager* GetSamplePlayerPanel() const { return m_samplePlayer.get(); }
    CNameHashTable<CGUIElement>* GetElementTable() const { return m_table.get(); }
    // Called when the colour profile changes, before kUpdateColors.
    void SetColorCallback(std::function<void()> callback) { m_colorCallback = std::move(callback); }

    // One line per named element, sorted by id: the id, a tab, then left,
    // top, right, bottom and 1 or 0 for visible and shown.
    std::string DescribeElementRects() const;

private:
    // Every named element's rectangle, in the name table's order.
    std::vector<CBigRect> ElementRects() const;
    void RegisterKeyboardFocusManager();
    void ChangeScreen(int32_t id);
    void ChangeControllerMode(int32_t modeId);
    void ChangeColorProfile();
    void SidePanelRequest(int index, bool open);
    void VinylMode(int deck, int32_t id, uint32_t data);
    void DrawNow(CGUIElement* element);
    void SetOnAndRefresh(const std::u16string& id, bool on);
    void ApplyStoredButtonSetting(const std::u16string& id, const char16_t* setting);
    bool IsButtonOn(const std::u16string& id) const;

    std::unique_ptr<CGUIViewControllerZarno> m_viewController;
    std::unique_ptr<CNameHashTable<CGUIElement>> m_table;
    std::unique_ptr<CGUILayoutLoader> m_loader;
    CGUIRecordingManager* m_recording = nullptr; // the layout's once placed
    std::unique_ptr<CGUISamplePlayerManager> m_samplePlayer;
    CGUILibraryContainer* m_library = nullptr;
    CBigRect m_windowRect;
    int32_t m_controllerMode = -1;
    int32_t m_platterFlag = 0;
    int32_t m_currentScreen = kInitialScreen;
    int32_t m_previousScreen = kInitialScreen;
    CGUIElement* m_root = nullptr;
    CGUILayoutContainer* m_deckBufferPanel = nullptr;
    bool m_horizontalWaveforms = false;
    bool m_rectSet = false;
    int m_openPanel = -1;
    std::array<bool, kPanelCount> m_panelEnabled{{true, true, true, false, false}};
    std::function<void()> m_colorCallback;
    std::unique_ptr<CTask> m_clock; // keeps the top bar's "Clock" at the current time
};

// The global layout manager (null before start-up and after shutdown).
extern CGUILayoutManager* gGUILayoutManager;

// The global layout manager's element registered under the id, as a T; null
// without the manager, for an unknown id or an element of another type.
template <class T>
T* LayoutElement(std::u16string_view id)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<T>(id) : nullptr;
}

// What the layout manager asks of the application controller on a screen or
// controller mode change. The controller registers itself while it exists;
// without one these steps are skipped.
//
// Threads: GUI thread only.
class CLayoutControllerLink {
public:
    virtual ~CLayoutControllerLink() = default;
    // The repeat of the fine-slider steps, per screen.
    virtual void StopFineSliderRepeat(int32_t screen) = 0;
    virtual void SetFineSliderRepeatActive(int32_t screen, bool on) = 0;
    // The value last sent with kDisplayOSButtons.
    virtual bool SystemButtonsShown() const = 0;
};
void SetLayoutControllerLink(CLayoutControllerLink* link);
CLayoutControllerLink* GetLayoutControllerLink();

// Plugs the layout manager's creation and deletion into the start-up and
// shutdown order (EGlobalStep::GUILayoutManager).
void InstallGUILayoutManagerHooks();
