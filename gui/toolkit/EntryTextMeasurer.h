#pragma once

#include "library/songs/Entry.h"

// The library entries' text widths (CEntry::GetTextWidth) in the current
// GUI font: the current drawing layer's context is made current for the
// measurement and the previous context restored; with no layer yet, the
// text is measured in GUI font 1; with no fonts yet, the width is 0.
//
// Threads: GUI thread (the browser measures while it lays out its columns).
class CGUIEntryTextMeasurer : public ITextWidthMeasurer {
public:
    int32_t MeasureTextWidth(const char16_t* text, size_t length) override;
};

// Installs the toolkit's measurer as the entries' one (the program does this
// at start-up through InstallToolkitHooks).
void InstallEntryTextMeasurer();
