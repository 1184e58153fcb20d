/*
 * Resets a marker and replaces the label and extra bytes it owns.
 */
#include "library/songs/SongMarker.h"

void CSongMarker::Clear()
{
    start = -1;
    end = -1;
    colour = 0;
    kind = kNone;
    flag = 0;
    storedFlag = 0;
    secondStart = -1;
    secondEnd = -1;
    locked = 0;
    spareFlag = 0;
    FreeData();
}

void CSongMarker::SetLabel(const char16_t* text)
{
    // Empty non-null text still makes a label, which stays distinct from having none.
    if (text == nullptr)
        label.reset();
    else
        label = std::u16string(text);
}

void CSongMarker::SetExtraData(const void* bytes, size_t n)
{
    extraData.clear();
    if (bytes == nullptr || n == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    extraData.assign(p, p + n);
}

void CSongMarker::FreeData()
{
    label.reset();
    extraData.clear();
    // clear() alone keeps the capacity; this asks for the memory back.
    extraData.shrink_to_fit();
}
