#include "gui/deck/InfoDisplayText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kLongestDenominator = 9999.0;
constexpr double kLongestWhole = 999999999.0;
// 99 hours and more read as 5940:00.0.
constexpr double kLongestTenths = 99.0 * 60.0 * 60.0 * 10.0;

} // namespace

std::string FormatPlayTime(double seconds, bool signedTime)
{
    if (std::isnan(seconds))
        seconds = 0.0;
    std::string sign;
    if (signedTime && seconds < -0.05) {
        sign = "-";
        seconds = -seconds;
    } else if (!signedTime) {
        seconds = std::fabs(seconds);
    }
    const double tenths = std::clamp(std::trunc(seconds * 10.0 + 0.5), 0.0, kLongestTenths);
    const long long t = static_cast<long long>(tenths);
    char text[32];
    std::snprintf(text, sizeof text, "%s%02lld:%04.1f", sign.c_str(), t / 600, static_cast<double>(t % 600) * 0.1);
    return text;
}

std::string FormatFraction(double value)
{
    char text[16];
    if (std::isnan(value) || value == 0.0)
        return "0";
    if (value >= 1.0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::min(std::trunc(value), kLongestWhole)));
        return text;
    }
    const double n = std::clamp(std::trunc(1.0 / value), -kLongestDenominator, kLongestDenominator);
    if (n == 1.0)
        return "1";
    std::snprintf(text, sizeof text, "1/%d", static_cast<int>(n));
    return text;
}

std::string FormatPercent(double value)
{
    char text[32];
    if (std::isnan(value) || std::fabs(value) < 0.00005)
        return "0.00";
    std::snprintf(text, sizeof text, "%+04.2f", std::clamp(value * 100.0, -1e9, 1e9));
    return text;
}

std::string FormatAutoLoopLength(double beats)
{
    char text[16];
    if (std::isnan(beats) || beats <= 0.0)
        return "0";
    if (beats >= 1.0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::min(std::trunc(beats), kLongestWhole)));
        return text;
    }
    const double n = std::clamp(std::trunc(1.0 / beats), 1.0, kLongestDenominator);
    std::snprintf(text, sizeof text, "1/%d", static_cast<int>(n));
    return text;
}

std::string FormatPlusMinus(double whole)
{
    char text[24];
    if (std::isnan(whole))
        whole = 0.0;
    std::snprintf(text, sizeof text, "\xC2\xB1%lld",
                  static_cast<long long>(std::clamp(whole, -kLongestWhole, kLongestWhole)));
    return text;
}

std::string FormatDeckTempo(double speed, double bpm)
{
    char text[16];
    double tempo = std::trunc((std::fabs(speed) - 1.0) * bpm + bpm);
    if (std::isnan(tempo))
        tempo = 0.0;
    std::snprintf(text, sizeof text, "%d", static_cast<int>(std::clamp(tempo, 0.0, 999999.0)));
    return text;
}
