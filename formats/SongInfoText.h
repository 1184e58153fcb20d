#pragma once

#include <string>

// Display texts every format writes in ReadSongInfo (the length text is
// formats/LengthText.h).
//
// Threads: plain functions; any thread.
std::u16string FormatBitrateText(double kilobitsPerSecond);  // "%.1fkbps"
std::u16string FormatSizeText(double bytes);                 // "%03.1fMB"
std::u16string FormatSampleRateText(double rate);            // "%.1fk" of rate / 1000
