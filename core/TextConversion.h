#pragma once

#include <string>

// Text conversions between the program's UTF-16 text and UTF-8 (file
// system, logs, outside libraries) or ISO-8859-1 (controller displays).
// Reentrant. An empty result means null text, empty text or a conversion
// that failed.
//
// WideToUtf8 is also the road of every path to the file system: a byte of
// a file name that is not UTF-8, carried in the text as the escape
// PathFromBytes makes of it, becomes that byte again (see
// platform/TextEncoding.h). Utf8ToWide is strict: text from files and peers
// that is not UTF-8 fails.
std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);
// A path or name as the file system gives it (command lines, folder
// listings) into program text, losslessly: never fails; WideToUtf8 gives
// the same bytes back. Shown, an undecodable byte is a replacement character.
std::u16string PathFromBytes(const std::string& bytes);
std::string WideToLatin1(const std::u16string& text); // '?' for characters outside Latin-1
std::u16string Latin1ToWide(const std::string& text);

// The text as a quoted literal in UTF-8: quotes and backslashes escaped by
// a backslash, control characters as \u00XX (JSON) or, with `hexControls`,
// as \xXX, a lone surrogate (such as an escaped byte of a file
// name) as \uXXXX, so no text is lost.
std::string QuotedLiteral(const std::u16string& text, bool hexControls);
// As a JSON string literal (control characters as \u00XX). What the
// command-line tools print.
std::string JsonQuoted(const std::u16string& text);
