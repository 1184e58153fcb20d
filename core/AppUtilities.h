#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Text and file helpers of the application: the big-endian UTF-16 strings
// of the library files, path lines, text comparisons, the USB id test of
// device paths and small formatters.
//
// Threads: any thread; no state is kept.

// Writes every UTF-16 unit of `text` (up to its terminator, which is not
// written) big-endian; -1 for a null text, else the units written.
int WriteWideStringBigEndian(const char16_t* text, std::FILE* file);
int WriteWideStringBigEndian(const std::u16string& text, std::FILE* file);

// Reads big-endian UTF-16 units into `buffer`, which holds `capacity` units
// including room for a terminator. A unit past the end of the file reads
// as 0. Stops at a 0 unit (stored; result null), at a line feed (stored;
// result points at it) or when capacity - 1 units are stored (result points
// past the last). The buffer is always terminated after the last unit
// stored. Null for a null buffer, a zero capacity or a null file.
char16_t* ReadWideStringBigEndian(char16_t* buffer, size_t capacity, std::FILE* file);

// ReadWideStringBigEndian, then up to the first line feed every '\' of the
// line becomes '/' (paths in library files may come from the original
// platform).
char16_t* ReadPathLine(char16_t* buffer, size_t capacity, std::FILE* file);

// Copies at most `count` units of `source` (stopping at its terminator)
// into `destination`, dropping every path separator ('/' or '\') that is
// followed by the same separator, and terminates it; `destination` holds
// count + 1 units. False for a null source or destination.
bool CollapseBackslashes(char16_t* destination, const char16_t* source, size_t count);
std::u16string CollapseBackslashes(const std::u16string& source);

// 0 when both are the same pointer; -1 when either is null; else strncmp of
// the first n characters of both, lower-cased (ASCII).
int CompareTextNoCaseN(const char* a, const char* b, size_t n);

// The path names a file (not a folder) that opens for reading.
bool FileIsReadable(const std::u16string& path);
// Something (a file, a folder, a link) exists at the path.
bool PathExists(const std::u16string& path);

// The text, lower-cased (ASCII), contains both a and b lower-cased; false
// when a or b is null.
bool TextContainsBothNoCase(const std::u16string& text, const char16_t* a, const char16_t* b);
// TextContainsBothNoCase(path, "Vid_%04x" of the vendor id, "Pid_%04x" of
// the product id).
bool DevicePathHasUsbId(uint16_t vendorId, uint16_t productId, const std::u16string& devicePath);

// Pattern lists of folder walks: a pattern without '*' matches the whole
// name; one with '*' matches when the part after its last '*' ends the
// name. Compared without ASCII case; false for an empty list.
bool MatchesFilterList(const std::u16string& name, const std::vector<std::u16string>& patterns);

// The files below `folder` (all levels; "." and ".." skipped, links to
// folders not followed) whose names do not match the pattern list. A file
// path counts as 1 when its name does not match.
int CountFolderFiles(const std::u16string& folder, const std::vector<std::u16string>& patterns);

// Copies a folder tree (or one file) to `destination`, leaving out every
// entry whose name matches the list; existing files are replaced (each copy
// is written beside its target and renamed over it). Nothing happens when
// a path is empty or nothing would be copied. False when a copy failed.
bool CopyFolderTree(const std::u16string& source, const std::u16string& destination,
                    const std::vector<std::u16string>& patterns);

// "%02d:%02d:%02d" of hours, minutes and seconds.
std::u16string FormatHoursMinutesSeconds(int seconds);
// The ten lowest decimal digits of value without leading zeros ("0" for 0).
std::u16string FormatDecimal(uint64_t value);
// The integer part of 0 <= value < 10 as one digit, else "A".
std::u16string FormatLoopSlotDigit(float value);

// Opens the door of the CD drive of that name (as platform/CdDrive.h names
// drives: "sr0", "image"). Nothing happens when the drive can not be
// opened; true when the drive took the request.
bool EjectDiscInDrive(const std::string& driveName);

// The original platform's version tests; never true here. (Power status is
// polled every two minutes on every system, as no power notifications
// arrive.)
constexpr bool IsWindowsVista() { return false; }
constexpr bool IsWindows7() { return false; }
