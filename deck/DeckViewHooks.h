#pragma once

#include <string>

class CLibrarySongLists;

// What the deck and the deck manager ask of the screen: the buffer size
// slider's setting, the buttons they turn on or off or read, and the library
// area's song lists. The GUI layer implements it and installs it at start-up; while
// none is installed the deck uses its defaults (no slider, no buttons, no
// library lists).
//
// Threads: GUI thread only.
class CDeckViewHooks {
public:
    virtual ~CDeckViewHooks() = default;
    // The "Buffer Size Slider": its value and range (seconds). False when the
    // screen has none.
    virtual bool ReadBufferSizeSlider(float& value, float& low, float& high) = 0;
    // Sets the named button ("Scroll Modifier", "Jump to Start Button") on or
    // off and broadcasts its message; nothing when the screen has none.
    virtual void SetButtonAndBroadcast(const std::u16string& name, bool on) = 0;
    // Whether the named check box ("Drop to Abs", "Adjust Loops With Vinyl")
    // is on; false when the screen has none.
    virtual bool IsButtonOn(const std::u16string& name) = 0;
    // The song lists of the screen's "Main Library", or null.
    virtual CLibrarySongLists* MainLibrary() = 0;
};

void SetDeckViewHooks(CDeckViewHooks* hooks);
CDeckViewHooks* GetDeckViewHooks();
