/*
 * Serves byte reads at given file positions through a file handle, giving 0 for size and reads
 * when it is not open.
 */
#include "formats/MpegFileSource.h"

#include "core/FileReader.h"

CMpegFileSource::CMpegFileSource(const std::string& utf8Path)
    : m_handle(std::make_unique<Tarvex::CFileHandle>(utf8Path))
{
}

CMpegFileSource::~CMpegFileSource() = default;

bool CMpegFileSource::IsOpen() const { return m_handle->IsOpen(); }

int64_t CMpegFileSource::Size() const { return m_handle->IsOpen() ? m_handle->GetSize() : 0; }

size_t CMpegFileSource::ReadAt(int64_t pos, uint8_t* dst, size_t n)
{
    if (!m_handle->IsOpen() || pos < 0 || n == 0)
        return 0;
    const int64_t got = m_handle->ReadAt(pos, dst, int64_t(n));
    // A negative result must not reach the size_t cast, where it would turn into a huge count.
    return got > 0 ? size_t(got) : 0;
}
