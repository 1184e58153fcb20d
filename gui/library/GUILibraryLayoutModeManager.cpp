/*
 * Turns bus messages into changes of the library's layout mode, font size and album art size. A
 * mode message stores the mode in an atomic, posts the change and scrolls the current track list;
 * a slider message reads the slider, cuts its value to a whole number and hands it to a size
 * setter. The sizes live outside the object, so the messages about their change come back here
 * only to bring both sliders into line. The object is registered from construction until the start
 * of destruction, and the destructor then stores the font size.
 */
#include "gui/library/GUILibraryLayoutModeManager.h"

#include "core/LibraryDisplaySettings.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "deck/SongListSource.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <cmath>

namespace {

// In the order the manager registers them.
constexpr int32_t kManagerMessages[] = {kLibraryLayoutMode_Classic,
                                        kLibraryLayoutMode_List,
                                        kLibraryLayoutMode_List_Grid,
                                        kLibraryLayoutMode_Grid,
                                        kLibraryLayoutMode_Classic_With_Art,
                                        kGetLibraryLayoutMode,
                                        kLibraryAlbumArtSizeSlider,
                                        kLibraryFontSizeSlider,
                                        kLibraryFontSizeChanged,
                                        kLibraryAlbumArtSizeChanged,
                                        kLoadPreferences};

constexpr const char16_t* kFontSizeSlider = u"Library Font Size Slider";
constexpr const char16_t* kArtSizeSlider = u"Library Album Art Size Slider";

CGUISlider* FindSlider(const char16_t* name)
{
    return dynamic_cast<CGUISlider*>(FindLayoutElement(name));
}

// A slider's value cut toward zero; values beyond the 32-bit range (and
// NaN) are held at its ends so the size setters can clamp them.
int32_t TruncatedValue(const CGUISlider& slider)
{
    const double value = slider.GetValue();
    // NaN would fail both range tests below and reach the cast, which is undefined for it, so it
    // becomes 0 first.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    // The value is in range here, so the cast is defined; it drops the fraction: 12.9 gives 12 and
    // -3.9 gives -3.
    return static_cast<int32_t>(value);
}

void SyncSlider(const char16_t* name, int32_t stored)
{
    CGUISlider* slider = FindSlider(name);
    // A slider that already shows the size gets no SetValue call.
    if (slider && slider->GetValue() != static_cast<float>(stored))
        slider->SetValue(static_cast<float>(stored));
}

// The mode number itself travels in the pointer: a receiver casts it back and must not dereference
// it. With kGetLibraryLayoutMode, by contrast, data is the address of an int32_t to fill.
void* ModeData(int32_t mode)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(mode));
}

} // namespace

CGUILibraryLayoutModeManager::CGUILibraryLayoutModeManager()
{
    for (int32_t id : kManagerMessages)
        RegisterMessageReceiver(id, this);
}

CGUILibraryLayoutModeManager::~CGUILibraryLayoutModeManager()
{
    // The receiver leaves the bus before the rest of the teardown, so that the bus keeps no
    // pointer to a destroyed object.
    for (int32_t id : kManagerMessages)
        UnregisterMessageReceiver(id, this);
    WriteLibraryFontSize();
}

void CGUILibraryLayoutModeManager::ReadLibraryFontSize()
{
    uint32_t stored = 0;
    if (ReadSettingDword(kFontSizeSetting, stored))
        SetLibraryFontSize(static_cast<int32_t>(stored));
}

void CGUILibraryLayoutModeManager::WriteLibraryFontSize()
{
    // A failed write at shutdown is not reported: the next start keeps the
    // size stored before.
    WriteSettingDword(kFontSizeSetting, static_cast<uint32_t>(GetLibraryFontSize()));
}

void CGUILibraryLayoutModeManager::SyncLibrarySliders()
{
    SyncSlider(kFontSizeSlider, GetLibraryFontSize());
    SyncSlider(kArtSizeSlider, GetLibraryAlbumArtSize());
}

void CGUILibraryLayoutModeManager::SelectMode(int32_t mode)
{
    m_mode.store(mode, std::memory_order_relaxed);
    PostInternalMessage(kChangedLibraryLayoutMode, ModeData(mode), this);
    // The views change their drawing when the post arrives; the current one
    // keeps its current row in sight from now on.
    auto* area = dynamic_cast<CLibrarySongLists*>(FindLayoutElement(u"Main Library"));
    if (!area)
        return;
    if (auto* view = dynamic_cast<CGUIEntryDataTable*>(area->GetCurrentSongContainer()))
        view->ScrollToRowIfNeeded(view->GetCurrentIndex());
}

bool CGUILibraryLayoutModeManager::SetModeFromController(int32_t mode)
{
    if (mode < 0 || mode >= kModeCount)
        return false;
    // A refused value has returned by now, so it neither changes the mode nor posts. Relaxed order
    // is enough because the atomic carries only the mode itself.
    m_mode.store(mode, std::memory_order_relaxed);
    PostInternalMessage(kChangedLibraryLayoutMode, ModeData(mode), this);
    return true;
}

bool CGUILibraryLayoutModeManager::OnMessage(int32_t id, void* data, void* /*sender*/)
{
    switch (id) {
    case kLibraryLayoutMode_Classic:
    case kLibraryLayoutMode_List:
    case kLibraryLayoutMode_List_Grid:
    case kLibraryLayoutMode_Grid:
    case kLibraryLayoutMode_Classic_With_Art:
        // The subtraction gives modes 0 to 4 only while the five ids are consecutive and in this
        // order; a new id between them would shift the modes.
        SelectMode(id - kLibraryLayoutMode_Classic);
        return true;
    case kGetLibraryLayoutMode:
        if (!data)
            return false;
        *static_cast<int32_t*>(data) = GetMode();
        return true;
    case kLibraryFontSizeSlider: {
        CGUISlider* slider = FindSlider(kFontSizeSlider);
        if (!slider)
            return false;
        SetLibraryFontSize(TruncatedValue(*slider));
        return true;
    }
    case kLibraryAlbumArtSizeSlider: {
        CGUISlider* slider = FindSlider(kArtSizeSlider);
        if (!slider)
            return false;
        SetLibraryAlbumArtSize(TruncatedValue(*slider));
        return true;
    }
    case kLibraryFontSizeChanged:
    case kLibraryAlbumArtSizeChanged:
        SyncLibrarySliders();
        return true;
    case kLoadPreferences:
        // Reading comes first so that the sliders then show the loaded size.
        ReadLibraryFontSize();
        SyncLibrarySliders();
        return true;
    default:
        return false;
    }
}
