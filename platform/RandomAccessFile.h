#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A file opened for reading at any offset (pread), with 64-bit offsets and
// sizes. The path is UTF-8 here; callers holding program text convert it
// with WideToUtf8. Reads at different offsets do not share a position, so
// one open file may serve several readers.
namespace platform {

class RandomAccessFile {
public:
    // Null (with errno-style reason in *error when given) when the file can
    // not be opened for reading or is not a regular file.
    static std::unique_ptr<RandomAccessFile> Open(const std::string& utf8Path, int* error = nullptr);

    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // Reads up to `length` bytes at `offset`; fewer only at the end of the
    // file. -1 on a read error (the bytes read before it are lost).
    int64_t ReadAt(int64_t offset, void* buffer, size_t length);

    // Current size of the file, -1 when it can not be measured.
    int64_t Size() const;

private:
    explicit RandomAccessFile(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor;
};

} // namespace platform
