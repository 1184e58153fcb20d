// A thread that keeps the C locale reads and writes its numbers the C way
// while the process is switched to a locale with a decimal comma, as the
// window system's set-up does for a while on a thread of its own.
#include "platform/ThreadLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string Formatted(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

TEST(ThreadLocale, AThreadKeepsTheCWayWhileTheProcessSwitchesToADecimalComma)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            comma = name;
            break;
        }
    if (comma == nullptr) {
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/install-deps.sh test makes de_DE)";
    }
    // The process's own threads follow the switch...
    EXPECT_EQ(Formatted(0.5), "0,5");
    std::string kept, followed;
    double read = 0;
    std::thread([&] {
        followed = Formatted(0.5);
        platform::UseClassicLocaleOnThisThread();
        kept = Formatted(0.5);
        read = std::strtod("120.5", nullptr);
    }).join();
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(followed, "0,5");
    // ...one that keeps the C way does not.
    EXPECT_EQ(kept, "0.5");
    EXPECT_EQ(read, 120.5);
}
