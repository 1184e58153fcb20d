#pragma once

// The album-art decoding of the image manager (libjpeg or libpng into its
// surface, then the row conversion) on bytes held in memory. One element
// serves every input, as the album-art manager's hidden one does; after
// each decode its surface must be the picture's size or the 64 x 64 error
// surface, and every pixel must have an empty top byte.
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/PictureDecoder.h"

#include <cstdint>
#include <cstdlib>

class CPictureFuzzElement : public CGUIImageManager {
public:
    enum class EKind { kPng, kJpeg };

    void Decode(EKind kind, const uint8_t* data, size_t size)
    {
        platform::CPictureFile file;
        if (!file.OpenMemory(data, size))
            return;
        m_corrupt = false;
        ResizeSurface(kInitialSize, kInitialSize);
        const bool done = kind == EKind::kPng ? DecodePng(file) : DecodeJpeg(file);
        CGUISurface* surface = GetSurface();
        if (!done)
            return;
        if (!surface || !surface->GetPixels())
            std::abort();
        const int32_t width = surface->GetFrameWidth();
        const int32_t height = surface->GetFrameHeight();
        if (width <= 0 || height <= 0 || width > platform::kMaxPictureSide || height > platform::kMaxPictureSide)
            std::abort();
        if (m_corrupt && (width != kErrorSize || height != kErrorSize))
            std::abort();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (surface->GetPixels()[int64_t(y) * surface->GetStride() + x] >> 24)
                    std::abort();
    }
};

inline CPictureFuzzElement& PictureFuzzElement()
{
    static CPictureFuzzElement* element = new CPictureFuzzElement();
    return *element;
}
