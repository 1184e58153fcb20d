#pragma once

#include "core/MessageBus.h"

#include <atomic>
#include <cstdint>

// CGUILibraryLayoutModeManager: the library's three layout settings behind
// its controls. It holds the layout mode (how every track list view draws
// its rows: 0 classic, 1 list, 2 list grid, 3 grid, 4 classic with art)
// and drives the library font size and the album art size step, which are
// process-wide values (core/LibraryDisplaySettings.h), from the sliders
// "Library Font Size Slider" and "Library Album Art Size Slider".
//
// - The mode buttons (kLibraryLayoutMode_Classic .. _Classic_With_Art) set
//   the mode, post kChangedLibraryLayoutMode (the mode as data) and scroll
//   the current track list to its current row at once.
// - The font size is kept in the setting "Library_Font_Size": read on
//   kLoadPreferences, written when the manager is destroyed (the clamped
//   size). The mode and the art step are not kept: every start shows mode 0
//   and step 3.
// - The sliders are brought back to the sizes in force whenever a size
//   changes, so a slider pulled beyond a limit shows the clamped value.
//
// The library area holds one and gives its mode to every view it makes.
//
// Threads: GUI thread (every message reaches it from the bus there), but
// SetModeFromController and GetMode may be called on a controller's thread.
class CGUILibraryLayoutModeManager : public CMessageReceiver {
public:
    static constexpr int32_t kModeCount = 5;
    static constexpr const char16_t* kFontSizeSetting = u"Library_Font_Size";

    CGUILibraryLayoutModeManager();
    ~CGUILibraryLayoutModeManager() override;
    CGUILibraryLayoutModeManager(const CGUILibraryLayoutModeManager&) = delete;
    CGUILibraryLayoutModeManager& operator=(const CGUILibraryLayoutModeManager&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    int32_t GetMode() const { return m_mode.load(std::memory_order_relaxed); }
    // The controller's layout mode input (any thread): a mode 0..4 is taken
    // and posted as kChangedLibraryLayoutMode (no scroll); any other value
    // is ignored (false), since the views would draw nothing in it.
    bool SetModeFromController(int32_t mode);

    // The font size from the settings store, through SetLibraryFontSize
    // (which clamps it); nothing when the value is absent or unreadable.
    static void ReadLibraryFontSize();
    // The font size in force into the settings store.
    static void WriteLibraryFontSize();
    // Both sliders to the sizes in force (a missing slider is skipped).
    static void SyncLibrarySliders();

private:
    void SelectMode(int32_t mode);

    // Written by the GUI thread and by the controller's delivering thread.
    std::atomic<int32_t> m_mode{0};
};
