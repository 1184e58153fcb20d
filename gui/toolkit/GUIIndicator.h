#pragma once

#include "gui/toolkit/GUITaskElement.h"

#include <memory>
#include <vector>

class CGUISurface;

// CGUIIndicator: shows one image out of a list (bitmap_list); an owner sets
// the current entry and the per-tick update redraws it.
//
// Threads: GUI thread only.
class CGUIIndicator : public CGUITaskElement {
public:
    CGUIIndicator();
    ~CGUIIndicator() override;
    void Draw() override;
    void Update() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    int32_t GetCount() const { return static_cast<int32_t>(m_images.size()); }
    int32_t GetCurrent() const { return m_current; }
    void SetCurrent(int32_t index) { m_current = index; }

private:
    std::vector<std::unique_ptr<CGUISurface>> m_images;
    int32_t m_current = 0;
    int32_t m_drawn = 0;
};
