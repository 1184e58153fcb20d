/*
 * Gives tag parsers stream-style reading over a file that is itself read by offset. CFileReader
 * keeps no state beyond a shared handle: position, error flag, size and cache live in CFileHandle,
 * so readers on the same handle move each other. Read fetches at the shared position and then
 * advances it, while Seek just changes the number and touches no file data.
 */
#include "core/FileReader.h"

#include "core/TextConversion.h"
#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cstring>

namespace Tarvex {

namespace {
constexpr int64_t kCacheBlock = 16 * 1024;
}

CFileHandle::CFileHandle(const std::string& utf8Path)
    : CFileHandle(platform::RandomAccessFile::Open(utf8Path))
{
}

// A failed open still yields a handle, with no file and the error flag set. If only the size query
// fails, the file stays open with size 0, so seeks from the end then count from 0.
CFileHandle::CFileHandle(std::unique_ptr<platform::RandomAccessFile> file) : m_file(std::move(file))
{
    if (!m_file) {
        m_error = true;
        return;
    }
    m_size = m_file->Size();
    if (m_size < 0) {
        m_size = 0;
        m_error = true;
    }
}

CFileHandle::~CFileHandle() = default;

// Loops because one request may span cached and uncached bytes. With bytes 0..16383 cached, 100
// bytes at 16380 take 4 from the cache, then a new block is loaded at 16384 for the other 96.
int64_t CFileHandle::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    if (!m_file || !buffer || length <= 0 || offset < 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        const int64_t at = offset + done;
        const int64_t cacheEnd = m_cacheOffset + m_cacheLength;
        if (at >= m_cacheOffset && at < cacheEnd) {
            const int64_t n = std::min(length - done, cacheEnd - at);
            std::memcpy(out + done, m_cache.data() + (at - m_cacheOffset), static_cast<size_t>(n));
            done += n;
            continue;
        }
        // The test uses what is still missing, not the full length, and this path leaves the cache
        // as it was. Bytes already copied from the cache count in the result even if this read
        // fails.
        if (length - done >= kCacheBlock) {
            // Large reads go straight to the caller's buffer.
            const int64_t got = m_file->ReadAt(at, out + done, static_cast<size_t>(length - done));
            if (got < 0) {
                m_error = true;
                return done;
            }
            return done + got;
        }
        // The buffer is allocated on the first small read, so a handle used just for large reads
        // never pays for it.
        if (m_cache.empty())
            m_cache.resize(static_cast<size_t>(kCacheBlock));
        const int64_t got = m_file->ReadAt(at, m_cache.data(), m_cache.size());
        if (got <= 0) {
            // The read was aimed at the cache buffer, so its old contents can no longer be relied
            // on; length 0 makes the next lookup miss.
            m_cacheLength = 0;
            if (got < 0)
                m_error = true;
            break;
        }
        m_cacheOffset = at;
        m_cacheLength = got;
    }
    return done;
}

CFileReader::CFileReader(const std::string& utf8Path) : m_handle(std::make_shared<CFileHandle>(utf8Path)) {}

CFileReader::CFileReader(const std::u16string& path) : CFileReader(WideToUtf8(path)) {}

CFileReader::CFileReader(const char* utf8Path)
{
    if (utf8Path)
        m_handle = std::make_shared<CFileHandle>(std::string(utf8Path));
}

CFileReader::CFileReader(std::shared_ptr<CFileHandle> handle) : m_handle(std::move(handle)) {}

CFileReader::~CFileReader() = default;

int64_t CFileReader::Read(void* buffer, int64_t length)
{
    if (!IsOpen() || !buffer || length <= 0)
        return 0;
    const int64_t got = m_handle->ReadAt(m_handle->GetPosition(), buffer, length);
    m_handle->SetPosition(m_handle->GetPosition() + got);
    // Overrides whatever ReadAt left in the flag: reaching the end with no bytes counts as an
    // error, while a short read clears it.
    m_handle->SetError(got == 0);
    return got;
}

int CFileReader::Seek(int64_t offset, int origin)
{
    if (!IsOpen())
        return -1;
    // The checks below compare without adding first, so the sum cannot overflow. From the end of a
    // 100-byte file, -100 lands on 0 and -101 fails, leaving the position unchanged.
    int64_t base;
    switch (origin) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = m_handle->GetPosition(); break;
    case kSeekEnd: base = m_handle->GetSize(); break;
    default: m_handle->SetError(true); return -1;
    }
    // Positions past the end are allowed (as fseek), before the start not.
    if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) {
        m_handle->SetError(true);
        return -1;
    }
    m_handle->SetPosition(base + offset);
    m_handle->SetError(false);
    return 0;
}

int64_t CFileReader::Tell()
{
    return IsOpen() ? m_handle->GetPosition() : -1;
}

bool CFileReader::IsEOF()
{
    if (!IsOpen()) {
        if (m_handle)
            m_handle->SetError(true);
        return true;
    }
    // Probes through ReadAt, which leaves the position alone; the probed byte stays cached for the
    // next Read. A read error also looks like the end here.
    unsigned char byte;
    return m_handle->ReadAt(m_handle->GetPosition(), &byte, 1) == 0;
}

int CFileReader::ReadByte()
{
    // Unsigned, so a 0xFF byte returns 255 and cannot be mistaken for the -1 of a failed read.
    unsigned char byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

int64_t CFileReader::GetSize()
{
    return m_handle ? m_handle->GetSize() : 0;
}

bool CFileReader::HasError() const
{
    return !IsOpen() || m_handle->HasError();
}

} // namespace Tarvex
