#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The settings file that holds the program's settings store: named values,
// each a text or a 32-bit number, in a small line format under
// $XDG_CONFIG_HOME/Tarvex/DJzarno (default ~/.config/Tarvex/DJzarno).
//
// Threads: any thread but the audio thread (file I/O). Every call opens the
// file, does one operation and closes it again; nothing is cached. Writers
// take an in-process mutex and an flock on "settings.lock" beside the file
// around read-modify-write, and replace the file by a fully written and
// synced temporary file, so readers (which take no lock) and other
// processes see the old or the new file, never a half-written one. A write
// that would leave the file's bytes as they are does not replace it. A
// settings file that exists but cannot be read is left untouched (reads
// find nothing, writes fail) and standard error says so once, not on every
// access.
namespace platform {

enum class SettingKind : uint8_t {
    Text,   // UTF-16 little-endian with its terminator, as the store hands it out
    Dword,  // exactly 4 bytes, little-endian
    Binary, // any other raw bytes
};

// A value as the store holds it: its kind and its raw bytes. The byte count
// is kept exactly, so a 2-byte value is never mistaken for a 32-bit one.
struct SettingValue {
    SettingKind kind = SettingKind::Binary;
    std::vector<uint8_t> bytes;

    static SettingValue FromText(const std::u16string& text);
    static SettingValue FromDword(uint32_t value);
};

struct SettingEntry {
    std::u16string name;
    SettingValue value;
};

// Limits of what the store accepts and reads back (a longer name or value is
// refused on write and skipped on read; a larger file is not read at all).
constexpr size_t kMaxSettingNameLength = 16383;     // UTF-16 units
constexpr size_t kMaxSettingValueBytes = 1 << 20;   // 1 MiB
constexpr size_t kMaxSettingsFileBytes = 16 << 20;  // 16 MiB

// The folder of the store (created on demand by every operation) and the
// file in it, as UTF-8 paths.
std::string SettingsFolderPath();
std::string SettingsFilePath();

// 0 when found, ENOENT when absent, another errno value when the store
// cannot be opened or read.
int ReadSettingValue(const std::u16string& name, SettingValue& value);
// 0 when written, an errno value otherwise (the old file stays as it was).
int WriteSettingValue(const std::u16string& name, const SettingValue& value);
// Several values in one replacement of the file (all or none); 0 when
// written, an errno value otherwise.
int WriteSettingValues(const std::vector<SettingEntry>& values);
// 0 when a value was deleted, ENOENT when there was none, errno otherwise.
int DeleteSettingValue(const std::u16string& name);
// Every value of the store, in file order (empty when absent or unreadable).
std::vector<SettingEntry> ReadAllSettings();

// The file format. One value per line, three fields separated by tabs:
//   kind  name  value
// kind "text": the value is the text (without terminator) in UTF-8, with
//   \\, \t, \n, \r and \uXXXX escapes (\uXXXX for other control characters
//   and for unpaired surrogates, so any UTF-16 text round-trips);
// kind "dword": the value in decimal (0..4294967295);
// kind "binary": the raw bytes in hexadecimal, two digits each.
// Names use the same escapes as texts. Lines that start with '#' and empty
// lines are comments. Names compare without ASCII case, as they always have
// on the original platform; a later line for the same name replaces an
// earlier one. Malformed lines are skipped.
std::vector<SettingEntry> ParseSettingsText(const std::string& text);
std::string FormatSettingsText(const std::vector<SettingEntry>& entries);

bool SettingNamesEqual(const std::u16string& a, const std::u16string& b);

} // namespace platform
