#pragma once

#include <cstdint>

// Replaces the GUI font of a slot by one of the same face and weight whose
// height is `height` - 4; nothing for an empty slot or when no font of that
// height can be made (the old font stays).
void ResizeGlobalFont(int32_t height, int32_t index);

// Lets the library's font size rebuild the library fonts (slots 10 and 11).
void InstallLibraryFontResizer();
