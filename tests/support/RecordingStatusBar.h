#pragma once

#include "core/StatusBarManager.h"

#include <string>
#include <vector>

namespace testsupport {

// A status bar display that records every text it is given.
class RecordingStatusBar : public CStatusBarDisplay {
public:
    explicit RecordingStatusBar(std::vector<std::u16string>& texts) : m_texts(texts) {}
    void SetText(const std::u16string* text) override
    {
        if (text != nullptr)
            m_texts.push_back(*text);
    }
    void SetTextColour(uint32_t) override {}
    void ReadColours(uint32_t& text, uint32_t& fade) override { text = fade = 0; }

private:
    std::vector<std::u16string>& m_texts;
};

} // namespace testsupport
