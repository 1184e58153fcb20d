#pragma once

#include <cstdint>
#include <string>

// CTimedTextBuffer: the keyboard's type-ahead text. Characters typed within
// a second of each other add up; a longer pause starts a new text, and the
// text is gone a second after the last character.
//
// Threads: GUI thread only.
class CTimedTextBuffer {
public:
    static constexpr size_t kCapacity = 255;
    static constexpr uint32_t kTimeoutMs = 1000;

    // Character 0 empties the buffer; a full buffer drops the character.
    void PushChar(char16_t character);
    // The text typed, or null when it is empty or timed out.
    const std::u16string* GetTypedText() const;

private:
    std::u16string m_text;
    uint32_t m_lastTime = 0;
};
