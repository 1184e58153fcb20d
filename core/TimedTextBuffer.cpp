/*
 * Collects typed characters into one string that expires by age, checked when adding and when
 * reading.
 */
#include "core/TimedTextBuffer.h"

#include "platform/Clock.h"

void CTimedTextBuffer::PushChar(char16_t character)
{
    if (character == 0) {
        m_text.clear();
        return;
    }
    const uint32_t now = platform::GetMilliseconds();
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFFB to 5 is 10 ms.
    if (now - m_lastTime > kTimeoutMs)
        m_text.assign(1, character);
    else if (m_text.size() < kCapacity)
        m_text.push_back(character);
    m_lastTime = now;
}

const std::u16string* CTimedTextBuffer::GetTypedText() const
{
    if (m_text.empty() || platform::GetMilliseconds() - m_lastTime > kTimeoutMs)
        return nullptr;
    return &m_text;
}
