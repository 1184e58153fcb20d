#pragma once

#include <string>

// Desktop services: opening a path or a web page with the user's default
// application, the freedesktop trash, the user's Music and documents
// folders, the executable's own path and the system's name and version.
// Paths are UTF-8.
//
// Threads: any thread but the audio thread (these start processes and do
// file I/O). Nothing here keeps state between calls.
namespace platform {

// Starts `xdg-open` (looked up on PATH) with `target` as its one and only
// argument; no shell ever sees the text. A relative target that starts with
// '-' is passed as "./" + target so that it cannot read as an option.
// 0 when the program started (and, with `wait`, exited with status 0), an
// errno value otherwise (ECHILD: it ran but reported failure). Without
// `wait` the child is reaped by a background thread.
int OpenWithDesktop(const std::string& target, bool wait = false);

// Shows the item at the absolute `path` selected in the desktop's file
// manager: org.freedesktop.FileManager1.ShowItems with its file:// address
// on the session bus, sent by `dbus-send` (looked up on PATH, never through
// a shell). When no file manager answers, `folder` (the one holding the
// item) is opened with OpenWithDesktop instead. Runs on a background
// thread: 0 when it was started, EINVAL for a relative or empty path.
int ShowItemInFileManager(const std::string& path, const std::string& folder);

// Moves a file or folder into the freedesktop trash: the home trash
// ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash) for items on the
// same file system, else the volume's own "$topdir/.Trash-$uid". Writes
// info/NAME.trashinfo (Path= URL-escaped, DeletionDate= local time) before
// it moves the item into files/NAME. 0 or an errno value; the item is never
// deleted when it cannot be moved.
int MoveToTrash(const std::string& path);
// The home trash folder this user's items go to.
std::string HomeTrashFolder();

// Percent-escaping of a path for a trash info file: every byte except
// A-Z a-z 0-9 - _ . ~ and '/' becomes %XX.
std::string EscapePathForUrl(const std::string& path);

// The user's Music folder: XDG_MUSIC_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// (default ~/.config/user-dirs.dirs) when it names a folder other than the
// home folder, else ~/Music. Empty when there is no home folder.
std::string MusicFolder();
// The user's documents folder the same way: XDG_DOCUMENTS_DIR, else
// ~/Documents. Whether the folder exists is the caller's question.
std::string DocumentsFolder();
// The value of `key` (such as "XDG_MUSIC_DIR") in a user-dirs.dirs text
// with $HOME replaced; empty when the text does not set it (exposed for
// tests and the fuzz target).
std::string ParseUserDirsEntry(const std::string& text, const std::string& home, const std::string& key);
// ParseUserDirsEntry of XDG_MUSIC_DIR.
std::string ParseUserDirsMusic(const std::string& text, const std::string& home);

std::string HomeFolder();

// The running executable's absolute path; empty when it cannot be read.
std::string ExecutablePath();

// The system's name and version: "Linux ( 6.1, Build: 0, Debian GNU/Linux
// 12 (bookworm) )", or "Linux (6.1, Build: 0 )" without a distribution
// name; at most 255 characters; empty when uname fails.
std::string OsVersionText();

} // namespace platform
