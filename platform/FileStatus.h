#pragma once

#include <cstdint>
#include <string>

// What the program asks the file system about one path (UTF-8 bytes), and
// the two plain writes of the log files. Every open is non-blocking, so a
// FIFO or a device never makes a caller wait.
//
// Threads: any thread but the audio thread (these are system calls).
namespace platform {

// True when the path opens for reading and is not a folder.
bool OpensAsNonFolder(const std::string& path);
// True when the path names anything, a dangling link included.
bool PathEntryExists(const std::string& path);
// The size of what the path opens as; 0 when it cannot be opened.
int64_t OpenedFileSize(const std::string& path);
// The modification time in seconds since 1970 (UTC); 0 when unknown.
int64_t ModificationTime(const std::string& path);
// True when the file (a symlink followed to its file) has any write
// permission bit set; false when it cannot be looked at.
bool AnyWritePermissionBit(const std::string& path);
// A regular file that cannot be opened for writing gets its owner's write
// permission; anything else is left alone.
void GiveOwnerWritePermission(const std::string& path);

// Appends the bytes at the end of the file (made with mode 0644 when
// missing), retrying interrupted writes. False when not all were written.
bool AppendToFile(const std::string& path, const std::string& bytes);
// Makes the file empty (made with mode 0644 when missing).
bool EmptyFile(const std::string& path);

} // namespace platform
