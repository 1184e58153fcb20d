#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Shell, file and system helpers used across the program: opening paths
// and pages with the desktop, the trash, deleting and moving files, the
// Music folder, the help file, the system's version text, the drive scan
// and a few small helpers. Paths are program text with '/' separators.
//
// Threads: any thread but the audio thread; nothing keeps state between
// calls except the drive-scan handler (guarded by a mutex).

// Opens a path or an address with the user's default application
// (xdg-open, never through a shell). False when it could not be started.
bool OpenWithShell(const std::u16string& pathOrAddress);
// Shows `path` selected in the desktop's file manager; when no file
// manager answers on the session bus, opens the folder that holds it
// (platform::ShowItemInFileManager). False for a path without a folder.
bool ShowInExplorer(const std::u16string& path);
// Opens a web page (http or https only) in the browser.
bool OpenUrlInBrowser(const std::string& utf8Address);

// The text as one URL path segment: its UTF-8 bytes, every byte except
// A-Z a-z 0-9 - _ . ~ written as %XX (so '/', '?', '&' and '#' are escaped
// too). Empty for an empty text or one that is not valid UTF-16.
std::u16string EscapeUrl(const std::u16string& text);

// Moves a file or folder to the trash. False for an empty path or failure.
bool MoveToRecycleBin(const std::u16string& path);
// Deletes a file, or a folder with everything in it, for good (symbolic
// links are removed, never followed). False when nothing was deleted or the
// path is longer than 2046 characters.
bool ShellDeletePath(const std::u16string& path);
// Moves a file or folder; into `to` under its own name when `to` is an
// existing folder, else to the path `to` (an existing file there is
// replaced). Works across file systems (copy, then delete). False on
// failure or when a path is longer than 2046 characters.
bool ShellMovePath(const std::u16string& from, const std::u16string& to);
// When the file exists but cannot be opened for reading and writing, gives
// its owner write permission (the read-only attribute).
void MakeFileWritable(const std::u16string& path);

constexpr size_t kMaxShellPathLength = 2046;

// The file's size; 0 when it cannot be opened.
int64_t GetFileSize64(const std::u16string& path);

// The user's Music folder; false when there is none or it has 2048
// characters or more.
bool GetMusicFolderPath(std::u16string& path);
// The user's documents folder, the same way.
bool GetDocumentsFolderPath(std::u16string& path);

// True when the library root folder's path begins with `path`
// (case-sensitive); false for an empty path.
bool PathContainsUserDataFolder(const std::u16string& path);

// The help file "help.xml" for the user's language: in the folder "help"
// beside the executable, the first of help/<language>_<COUNTRY>,
// help/<language> that holds one, else help/EN (not checked). Empty when
// the executable's path cannot be read.
std::u16string GetHelpFilePath();
// The same for a given help folder and locale name ("de_DE.UTF-8"; "",
// "C" and "POSIX" have no language, nor has a name whose language is not 2
// or 3 small letters or whose country is not 2 capitals).
std::u16string FindHelpFile(const std::u16string& helpFolder, const std::string& localeName);

// "Linux ( 6.1, Build: 0, Debian GNU/Linux 12 (bookworm) )"; empty when the
// version cannot be read.
std::u16string GetOSVersionText();

// The drive scan at start-up: every drive of the drive table (root file
// system first) is handed to the handler with its key, root text and
// display name (the mount point's last folder, the root text for "/"). The
// library's database manager installs the handler when it exists; without
// one the scan does nothing.
using DriveScanHandler =
    std::function<void(uint16_t driveKey, const std::u16string& rootText, const std::u16string& displayName)>;
void SetDriveScanHandler(DriveScanHandler handler);
void ScanDrives();

// Rounded half away from zero: x > 0 gives trunc(x + 0.5), else
// trunc(x - 0.5). Values beyond the int range are clamped, NaN gives 0.
int RoundToInt(float value);

// text followed by the letter 'A' + deck (deck 0 appends A).
std::u16string AppendDeckLetter(const std::u16string& text, int deck);
