#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// CAppendFile: a file that only grows at its end, for logs of records (the
// library's journals). Every append is one write of the whole block,
// continued after a short or interrupted write and checked; Sync puts what
// was appended on disk. The one in-place change is TruncateTo, which cuts
// a damaged tail (a record a killed writer left half written) and is
// synced at once.
//
// Threads: one object is used by one thread at a time. Writers of one file
// in several threads or processes exclude each other by a named lock of
// their own (core's CNamedMutex); this class takes none.
class CAppendFile {
public:
    CAppendFile() = default;
    ~CAppendFile(); // closes without syncing
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    // Opens (creating with mode 0644 less the umask) the file for appending.
    // A path that exists and is not a regular file is refused: a symbolic
    // link (ELOOP; the file it leads to is never opened, so nothing is
    // written through it), a folder (EISDIR), anything else (ENODEV, a FIFO
    // never blocks the caller). False with the reason kept.
    bool Open(const std::string& utf8Path);
    // True when the last Open failed because the name is not a regular
    // file (a link, a folder, a device ...) rather than for want of room or
    // permission.
    bool WasRefused() const { return m_refused; }
    bool IsOpen() const { return m_fd >= 0; }
    // Syncs nothing; see Sync.
    void Close();

    // The file's size now; -1 when it cannot be read.
    int64_t Size();
    // Appends the bytes at the end. False (reason kept) when not all were
    // written; the bytes that did reach the file are then cut off again so
    // that no part of the block stays.
    bool Append(const void* bytes, size_t length);
    // fdatasync; false with the reason kept.
    bool Sync();
    // Cuts the file to `size` bytes and syncs; false with the reason kept.
    bool TruncateTo(int64_t size);
    // The open file read from its start as a stdio stream (the very file
    // that is appended to, never what the name may lead to meanwhile); null
    // when none is open or it cannot be read. The caller closes it.
    std::FILE* OpenReadStream();

    int ErrorNumber() const { return m_errorNumber; }
    // A sentence naming the file and the system's reason; empty when none.
    const std::string& Error() const { return m_error; }

private:
    bool Fail(int errorNumber, const char* what);
    // A name that is not a regular file (its lstat mode): the reason kept.
    bool Refuse(unsigned mode);

    int m_fd = -1;
    std::string m_path;
    std::string m_error;
    int m_errorNumber = 0;
    bool m_refused = false;
};

} // namespace platform
