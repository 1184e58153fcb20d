#pragma once

#include "core/MessageBus.h"
#include "core/ReferenceCounter.h"
#include "gui/toolkit/GUIElement.h"

#include <functional>
#include <memory>
#include <string>

struct CSkinImage;
class CLock;

// CGUIImage: draws one skin image (the first frame of a strip, with a tint
// and an opacity); also the reference-counted picture that widgets share.
// Never hit by the pointer.
//
// Threads: GUI thread only.
class CGUIImage : public CGUIElement, public CReferenceCounter, public CMessageReceiver {
public:
    CGUIImage();
    CGUIImage(const CSkinImage* image, uint32_t tint);
    ~CGUIImage() override;

    void Draw() override;
    void Update() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    void DrawOpaque(int32_t x, int32_t y);
    void DrawBlended(int32_t x, int32_t y);
    void SetTintColor(uint32_t color);
    CGUISurface* GetSurface() const { return m_surface.get(); }

    // The shared image of a slot: one more reference to the image already
    // there, else a new one from the record (null record: null).
    static CGUIImage* AcquireSharedImage(CGUIImage** slot, const CSkinImage* image, uint32_t tint, CLock* lock);
    // The shared tick image "iTick.png" of the popup menus takes the colour
    // of slot 62 (kRGBDropdownMenuBG) and follows profile changes.
    static void BindTickImageColor();
    static CGUIImage* GetSharedTickImage();
    // The shared default album art "gLibrary_DefaultArt.png" fitted into the
    // rectangle: a wide or tall image on black, a square one stretched.
    static void DrawDefaultAlbumArt(const CBigRect& rect);
    // Tests: releases the shared images.
    static void ReleaseSharedImagesForTesting();

protected:
    void RegisterColors();

    bool m_drawn = false;
    std::unique_ptr<CGUISurface> m_surface;
    uint32_t m_generation = 0;
    uint32_t m_drawnGeneration = 0;
    int32_t m_colorSlot = -1;
    float m_opacity = 1.0f;
    std::u16string m_imageName;
    int32_t m_frameCount = 1;
    bool m_colorsRegistered = false;
};

// CGUILink: an image that opens its web address when clicked. Only http
// and https addresses are opened, with the desktop's opener and the
// address as its single argument (never through a shell).
//
// Threads: GUI thread only.
class CGUILink : public CGUIImage {
public:
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    const std::u16string& GetUrl() const { return m_url; }

    // True for an address that starts with http:// or https:// (any case).
    static bool IsWebAddress(const std::u16string& address);
    // Tests: replaces the opener (null: the desktop's browser opener).
    static void SetOpenerForTesting(std::function<bool(const std::string& utf8Address)> opener);

private:
    std::u16string m_url;
};
