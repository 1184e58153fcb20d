#pragma once

#include "platform/Surface32.h"

#include <cstdint>
#include <vector>

namespace platform {
class CFont;
}

// A drawing context: what the toolkit's drawing helpers draw into. It
// targets the pixels of one surface (a layer, an image surface, or the
// window's framebuffer) and carries the state that drawing reads: the clip
// region, the selected font, the text colours and background mode, and the
// current line position. SaveState/RestoreState keep a stack of it.
//
// Threads: GUI thread only, like all drawing.
class CDrawContext {
public:
    CDrawContext() = default;
    explicit CDrawContext(const platform::SurfaceView& target) : m_target(target) {}

    void SetTarget(const platform::SurfaceView& target) { m_target = target; }
    const platform::SurfaceView& Target() const { return m_target; }

    // The clip region in the target's coordinates (unbounded: none).
    platform::CClipRegion& Clip() { return m_state.clip; }
    const platform::CClipRegion& Clip() const { return m_state.clip; }
    // The region to hand to drawing operations: null when unbounded.
    const platform::CClipRegion* ClipForDrawing() const
    {
        return m_state.clip.IsUnbounded() ? nullptr : &m_state.clip;
    }
    void RemoveClip() { m_state.clip.Reset(); }

    platform::CFont* GetFont() const { return m_state.font; }
    void SetFont(platform::CFont* font) { m_state.font = font; }

    // Colours are 0x00RRGGBB pixels. The text background is painted behind
    // text unless the background mode is transparent (opaque by default,
    // white, as a fresh system context).
    uint32_t GetTextColor() const { return m_state.textColor; }
    void SetTextColor(uint32_t color) { m_state.textColor = color; }
    uint32_t GetTextBackground() const { return m_state.textBackground; }
    void SetTextBackground(uint32_t color) { m_state.textBackground = color; }
    bool IsTextBackgroundTransparent() const { return m_state.transparentText; }
    void SetTextBackgroundTransparent(bool transparent) { m_state.transparentText = transparent; }

    int32_t PositionX() const { return m_state.x; }
    int32_t PositionY() const { return m_state.y; }
    void MoveTo(int32_t x, int32_t y)
    {
        m_state.x = x;
        m_state.y = y;
    }

    void SaveState() { m_saved.push_back(m_state); }
    // Back to the last saved state; nothing when none is saved.
    void RestoreState()
    {
        if (m_saved.empty())
            return;
        m_state = m_saved.back();
        m_saved.pop_back();
    }

private:
    struct State {
        platform::CClipRegion clip;
        platform::CFont* font = nullptr;
        uint32_t textColor = 0x000000;
        uint32_t textBackground = 0xFFFFFF;
        bool transparentText = false;
        int32_t x = 0;
        int32_t y = 0;
    };

    platform::SurfaceView m_target;
    State m_state;
    std::vector<State> m_saved;
};
