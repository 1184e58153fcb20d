#pragma once

#include "gui/toolkit/GUIElement.h"

// CGUISamplePlayerManager: the sample player panel ("GUI Sample Player
// Manager"). The layout manager creates it and adds it to the element
// table; the library area asks it to update, draw and take drops. For now
// it draws nothing and takes no drops.
//
// Threads: GUI thread only.
class CGUISamplePlayerManager : public CGUIElement {
public:
    CGUISamplePlayerManager() = default;

    void DrawWindow() {}
};
