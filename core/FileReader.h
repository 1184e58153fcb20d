#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class RandomAccessFile;
}

// Random-access readers over files for the tag readers: a plain reader, a
// reader limited to a byte range (BoundedFileReader.h) and a reader that
// removes ID3v2 unsynchronisation (UnsynchReader.h). Offsets and sizes are
// 64-bit, so files past 2 GiB and 4 GiB report and seek true positions.
//
// Threads: a handle and every reader made from it belong to one thread at
// a time (the thread reading the tag); they hold no locks.
namespace Tarvex {

enum SeekOrigin { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// One open file, shared by the readers made from it, with the stream
// position they share (as readers sharing a C stream share its position),
// the error flag of the last operation, and the size measured at opening.
// Reads go through a small block cache, so byte-by-byte parsing does not
// cost a system call per byte.
class CFileHandle {
public:
    explicit CFileHandle(const std::string& utf8Path);
    explicit CFileHandle(std::unique_ptr<platform::RandomAccessFile> file);
    ~CFileHandle();
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    bool HasError() const { return m_error; }
    void SetError(bool error) { m_error = error; }
    int64_t GetSize() const { return m_size; }
    int64_t GetPosition() const { return m_position; }
    void SetPosition(int64_t position) { m_position = position; }

    // Up to length bytes at offset (fewer at the end of the file, 0 on a
    // read error, which also sets the error flag). The position is not
    // moved.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length);

private:
    std::unique_ptr<platform::RandomAccessFile> m_file;
    bool m_error = false;
    int64_t m_size = 0;
    int64_t m_position = 0;
    std::vector<unsigned char> m_cache;
    int64_t m_cacheOffset = 0;
    int64_t m_cacheLength = 0;
};

// A reader over a whole file. A reader made without a file, or over a file
// that could not be opened, returns 0 from Read, -1 from Seek, Tell and
// ReadByte, true from IsEOF, and HasError reports it.
class CFileReader {
public:
    CFileReader() = default;
    explicit CFileReader(const std::string& utf8Path);
    explicit CFileReader(const std::u16string& path);
    explicit CFileReader(const char* utf8Path); // null gives a reader without a file
    // Shares an open handle (another reader's) and its position.
    explicit CFileReader(std::shared_ptr<CFileHandle> handle);
    virtual ~CFileReader();
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Reads up to length bytes at the position and advances it. The error
    // flag is set when nothing was read.
    virtual int64_t Read(void* buffer, int64_t length);
    // As fseek: 0 on success, -1 on failure (a target before the start).
    virtual int Seek(int64_t offset, int origin);
    virtual int64_t Tell();
    // True when no byte is left at the position; consumes nothing.
    virtual bool IsEOF();
    // 0..255, or -1 at the end or without a file.
    virtual int ReadByte();
    virtual bool SeekSet(int64_t offset) { return Seek(offset, kSeekSet) == 0; }
    virtual bool SeekEnd(int64_t offset) { return Seek(offset, kSeekEnd) == 0; }
    virtual bool SeekCur(int64_t offset) { return Seek(offset, kSeekCur) == 0; }
    // The size measured when the file was opened.
    virtual int64_t GetSize();

    bool HasError() const;
    // A file was opened and is still open.
    bool IsOpen() const { return m_handle && m_handle->IsOpen(); }
    const std::shared_ptr<CFileHandle>& GetHandle() const { return m_handle; }

protected:

    std::shared_ptr<CFileHandle> m_handle;
};

} // namespace Tarvex
