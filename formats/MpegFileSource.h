#pragma once

#include <memory>
#include <string>

#include "formats/Ibitstream.h"

namespace Tarvex {
class CFileHandle;
}

// The bytes of an MPEG audio file on disk for the decoder and the frame
// scan, read through the file handle's block cache. Belongs to one thread
// at a time, as its handle does.
class CMpegFileSource : public IMpegByteSource {
public:
    explicit CMpegFileSource(const std::string& utf8Path);
    ~CMpegFileSource() override;

    bool IsOpen() const;
    int64_t Size() const override;
    size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) override;

private:
    std::unique_ptr<Tarvex::CFileHandle> m_handle;
};
