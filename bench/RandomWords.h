#pragma once

// Made-up tag texts for the library benchmarks: words drawn from a small
// list by a fixed-seed generator, so every run builds the same library.
#include <cstdint>
#include <string>

class CRandomWords {
public:
    uint32_t Next()
    {
        m_seed = m_seed * 1664525u + 1013904223u;
        return m_seed >> 8;
    }
    // `count` words separated by spaces.
    std::u16string Words(int count)
    {
        static const char16_t* const kWords[] = {u"Daft", u"Punk", u"Moby", u"Air", u"Orbital", u"Underworld",
                                                 u"Bjork", u"Chemical", u"Brothers", u"Massive", u"Attack",
                                                 u"Portishead", u"DJ", u"MC", u"The", u"Aphex"};
        std::u16string text = kWords[Next() % 16];
        for (int i = 1; i < count; ++i) {
            text += u' ';
            text += kWords[Next() % 16];
        }
        return text;
    }

private:
    uint32_t m_seed = 4711;
};
