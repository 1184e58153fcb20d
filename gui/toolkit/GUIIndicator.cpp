/*
 * Shows one image from a list of surfaces that SetAttributes builds from skin image names. The
 * owner changes m_current; Update marks the element dirty when it differs from m_drawn, and Draw
 * brings the two back in line.
 */
#include "gui/toolkit/GUIIndicator.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"

CGUIIndicator::CGUIIndicator() = default;
CGUIIndicator::~CGUIIndicator() = default;

void CGUIIndicator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    std::u16string list;
    bool hasList = false;
    uint32_t tint = 0;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"bitmap_list") {
            list = value;
            hasList = true;
        } else if (name == u"background") {
            tint = GetColorManager().ParseColor(value);
        }
    });
    // Without a list the surfaces built earlier stay in place.
    if (!hasList || list.empty())
        return;
    m_images.clear();
    for (const std::u16string& name : SplitAttributeList(list)) {
        const CSkinImage* image = FindSkinImage(name);
        if (!image) {
            // The null entry holds the position: if the second of three images isn't found, the
            // third still has index 2.
            m_images.push_back(nullptr);
            continue;
        }
        auto surface = std::make_unique<CGUISurface>();
        surface->CreateFromImage(image, 1, 0, tint, true, 1.0f);
        m_images.push_back(std::move(surface));
    }
    if (m_current >= 0 && m_current < GetCount() && m_images[m_current])
        m_rect = CBigRect(0, m_images[m_current]->GetFrameHeight(), 0, m_images[m_current]->GetFrameWidth());
}

void CGUIIndicator::Draw()
{
    if (m_current >= 0 && m_current < GetCount() && m_images[m_current])
        m_images[m_current]->DrawAt(m_rect.left, m_rect.top);
    // Recorded even when the index is out of range or its entry is null, so Update doesn't request
    // a redraw on every pass.
    m_drawn = m_current;
    m_dirty = false;
}

void CGUIIndicator::Update()
{
    if (m_current != m_drawn)
        m_dirty = true;
}
