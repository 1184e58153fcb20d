/*
 * Draws skin images from a surface built out of an image record, a tint and an opacity, and opens
 * web addresses for clickable images. SetAttributes or the record constructor builds the surface;
 * Update compares the generation counters to decide whether Draw is due. A kUpdateColors message
 * rebuilds the surface with the current colour and image record. Shared pictures live in slots
 * filled on first use by AcquireSharedImage, which adds a reference on every successful call.
 */
#include "gui/toolkit/GUIImage.h"

#include "core/Lock.h"
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"

#include <cctype>
#include <mutex>

CGUIImage::CGUIImage()
{
    // The rectangle takes top, bottom, left, right, so this is a 1 x 1 placeholder until an image
    // is set.
    m_rect = CBigRect(0, 1, 0, 1);
}

CGUIImage::CGUIImage(const CSkinImage* image, uint32_t tint)
{
    m_surface = std::make_unique<CGUISurface>();
    m_surface->CreateFromImage(image, 1, 0, tint, true, 1.0f);
    m_rect = image ? CBigRect(0, image->height, 0, image->width) : CBigRect(0, 1, 0, 1);
    // Differs from m_drawnGeneration, which starts at 0, so the image counts as not yet drawn.
    m_generation = 1;
}

CGUIImage::~CGUIImage()
{
    if (m_colorsRegistered)
        UnregisterMessageReceiver(kUpdateColors, this);
}

void CGUIImage::RegisterColors()
{
    // Several paths call this for the same object; the flag keeps it to one registration, which
    // the destructor undoes.
    if (!m_colorsRegistered) {
        RegisterMessageReceiver(kUpdateColors, this);
        m_colorsRegistered = true;
    }
}

void CGUIImage::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    const CSkinImage* found = nullptr;
    uint32_t tint = 0;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"bitmap") {
            m_imageName = value;
            found = FindSkinImage(value);
        } else if (name == u"background") {
            tint = GetColorManager().ParseColor(value);
            // A negative index means the value names no colour slot; such a tint is fixed and
            // needs no colour messages.
            m_colorSlot = CColorManager::GetColorIndex(value);
            if (m_colorSlot >= 0)
                RegisterColors();
        } else if (name == u"num_images") {
            m_frameCount = AttributeInt(value.c_str());
        } else if (name == u"opacity") {
            m_opacity = AttributeFloat(value.c_str());
        }
    });
    // Built after the loop because the tint, frame count and opacity may follow the bitmap
    // attribute. When no image was found, the previous surface and rectangle stay.
    if (found) {
        m_surface = std::make_unique<CGUISurface>();
        m_surface->CreateFromImage(found, m_frameCount < 1 ? 1 : m_frameCount, 0, tint, true, m_opacity);
        m_rect = CBigRect(0, m_surface->GetFrameHeight(), 0, m_surface->GetFrameWidth());
        m_generation = 1;
    }
}

void CGUIImage::DrawOpaque(int32_t x, int32_t y)
{
    if (m_surface)
        m_surface->DrawAt(x, y);
    // Only the generation is noted here; m_drawn stays as it was, so Update keeps asking for a
    // redraw until Draw has run once.
    m_drawnGeneration = m_generation;
}

void CGUIImage::DrawBlended(int32_t x, int32_t y)
{
    if (m_surface)
        m_surface->DrawBlended(x, y);
}

void CGUIImage::Draw()
{
    if (!m_surface)
        return;
    if (m_surface->GetTint() == kNoColor)
        m_surface->DrawBlended(m_rect.left, m_rect.top);
    else
        m_surface->DrawAt(m_rect.left, m_rect.top);
    m_drawnGeneration = m_generation;
    m_drawn = true;
    m_dirty = false;
}

void CGUIImage::Update()
{
    if (!m_dirty && (m_generation != m_drawnGeneration || !m_drawn))
        m_dirty = true;
}

void CGUIImage::SetTintColor(uint32_t color)
{
    if (!m_surface)
        return;
    // Reuses the surface's own image, frame count and opacity, so only the tint changes. Neither
    // m_dirty nor m_generation is touched; a redraw has to be requested separately, as OnMessage
    // does.
    m_surface->CreateFromImage(m_surface->GetImage(), m_surface->GetFrameCount(), 0, color, true,
                               m_surface->GetOpacity());
}

bool CGUIImage::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    uint32_t tint = m_surface ? m_surface->GetTint() : kNoColor;
    if (m_colorSlot >= 0) {
        tint = GetColorManager().GetColor(m_colorSlot);
        SetTintColor(tint);
    }
    // The record is looked up again by name and the surface rebuilt with its former frame count;
    // m_rect is left alone. Shared images carry no name, so they skip this and change only through
    // their colour slot.
    if (!m_imageName.empty()) {
        if (const CSkinImage* image = FindSkinImage(m_imageName)) {
            const int32_t frames = m_surface ? m_surface->GetFrameCount() : m_frameCount;
            m_surface = std::make_unique<CGUISurface>();
            m_surface->CreateFromImage(image, frames < 1 ? 1 : frames, 0, tint, true, m_opacity);
        }
    }
    m_dirty = true;
    return false;
}

CGUIImage* CGUIImage::AcquireSharedImage(CGUIImage** slot, const CSkinImage* image, uint32_t tint, CLock* lock)
{
    // Without a lock the guard owns nothing. With one, it covers both the check and the creation,
    // so two callers can't each fill the slot.
    std::unique_lock<CLock> guard;
    if (lock)
        guard = std::unique_lock<CLock>(*lock);
    // A filled slot wins: the image and tint arguments are then ignored.
    if (*slot) {
        (*slot)->AddRef();
        return *slot;
    }
    if (!image)
        return nullptr;
    *slot = new CGUIImage(image, tint);
    (*slot)->RegisterColors();
    (*slot)->AddRef();
    return *slot;
}

namespace {
CGUIImage* g_tickImage = nullptr;
CGUIImage* g_defaultArt = nullptr;
constexpr int32_t kRGBDropdownMenuBGSlot = 62;
} // namespace

void CGUIImage::BindTickImageColor()
{
    // The binding holds one reference for as long as the program runs.
    CGUIImage* tick = AcquireSharedImage(&g_tickImage, FindSkinImage(u"iTick.png"), kNoColor, nullptr);
    if (!tick)
        return;
    // Storing the slot lets OnMessage fetch the colour again on later changes; the tint set below
    // covers the present one.
    tick->m_colorSlot = kRGBDropdownMenuBGSlot;
    tick->RegisterColors();
    tick->SetTintColor(GetColorManager().GetColor(kRGBDropdownMenuBGSlot));
}

// Null until BindTickImageColor has succeeded; no reference is added for the caller.
CGUIImage* CGUIImage::GetSharedTickImage() { return g_tickImage; }

void CGUIImage::DrawDefaultAlbumArt(const CBigRect& rect)
{
    if (!g_defaultArt)
        AcquireSharedImage(&g_defaultArt, FindSkinImage(u"gLibrary_DefaultArt.png"), kNoColor, nullptr);
    if (!g_defaultArt || !g_defaultArt->m_surface)
        return;
    CGUISurface* surface = g_defaultArt->m_surface.get();
    const int32_t w = surface->GetFrameWidth();
    const int32_t h = surface->GetFrameHeight();
    const int32_t W = rect.right - rect.left;
    const int32_t H = rect.bottom - rect.top;
    // Rules out the divisions by zero below as well as empty targets.
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return;
    int32_t drawW = W, drawH = H;
    // A 200 x 100 image in a 100 x 100 rectangle is drawn 100 wide and 100 * 100 / 200 = 50 high,
    // starting 25 below the top, with black above and below. The products are formed in 64 bits so
    // that large sizes don't overflow.
    if (w != h) {
        SetDrawColor(SRGB{0, 0, 0});
        FillRectCurrentColor(rect);
        if (w > h)
            drawH = static_cast<int32_t>(static_cast<int64_t>(h) * W / w);
        else
            drawW = static_cast<int32_t>(static_cast<int64_t>(w) * H / h);
    }
    surface->StretchDrawAt(rect.left + (W - drawW) / 2, rect.top + (H - drawH) / 2, drawW, drawH, w, h);
}

void CGUIImage::ReleaseSharedImagesForTesting()
{
    for (CGUIImage** slot : {&g_tickImage, &g_defaultArt}) {
        CGUIImage* image = *slot;
        *slot = nullptr;
        while (image) {
            // Read before Release, because the object may be gone after the last reference is
            // dropped. The loop drops all references, including those taken by other holders.
            const bool last = image->GetReferenceCount() <= 1;
            image->Release();
            if (last)
                image = nullptr;
        }
    }
}

// ---- link ----

namespace {
std::function<bool(const std::string&)>& LinkOpener()
{
    static std::function<bool(const std::string&)> opener;
    return opener;
}
} // namespace

void CGUILink::SetOpenerForTesting(std::function<bool(const std::string&)> opener)
{
    LinkOpener() = std::move(opener);
}

bool CGUILink::IsWebAddress(const std::u16string& address)
{
    auto startsWith = [&](const char* prefix) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (address.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = address[i];
            // Folds ASCII letters only, so the prefixes passed in must be lower case.
            const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
            if (lower != static_cast<char16_t>(prefix[i]))
                return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

void CGUILink::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIImage::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"url")
            m_url = value;
    });
}

bool CGUILink::MouseDown(const SGUIPoint*, uint32_t)
{
    // The address is checked at the click, not when the attribute is stored. The result is false
    // whether or not an address was opened.
    if (m_url.empty() || !IsWebAddress(m_url))
        return false;
    const std::string address = WideToUtf8(m_url);
    if (LinkOpener())
        LinkOpener()(address);
    else
        OpenUrlInBrowser(address);
    return false;
}
