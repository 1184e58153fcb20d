#pragma once

#include <string>

// Text conversions between the program's UTF-16 text and UTF-8 (file
// system, logs, outside libraries) or ISO-8859-1 (controller displays).
// Reentrant. An empty result means null text, empty text or a conversion
// that failed.
std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToLatin1(const std::u16string& text); // '?' for characters outside Latin-1
std::u16string Latin1ToWide(const std::string& text);

// The text as a JSON string literal in UTF-8: quotes and backslashes
// escaped, control characters as \u00XX. What the command-line tools print.
std::string JsonQuoted(const std::u16string& text);
