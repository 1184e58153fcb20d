/*
 * Streams float samples into a WAVE file whose header is filled in last. Open reserves the
 * header's bytes with zeros, Write gathers small blocks in m_pending and passes large ones
 * straight on, and Close flushes, writes the real header at offset 0 and commits. A failure is
 * remembered in m_failed, so later writes are refused and Close does not commit; the next Open
 * clears it.
 */
#include "formats/FloatWaveWriter.h"

#include <cstring>
#include <limits>

namespace {

void PutLittle(unsigned char*& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        *out++ = static_cast<unsigned char>(value >> (8 * i));
}

void PutTag(unsigned char*& out, const char* tag)
{
    std::memcpy(out, tag, 4);
    out += 4;
}

} // namespace

CFloatWaveWriter::~CFloatWaveWriter() { Abandon(); }

bool CFloatWaveWriter::Fail(const std::string& reason)
{
    // Later failures do not replace the first reason, which is the one Error() reports.
    if (!m_failed)
        m_error = reason;
    m_failed = true;
    return false;
}

bool CFloatWaveWriter::Open(const std::string& path, int channels, uint32_t rate)
{
    Abandon();
    m_failed = false;
    m_error.clear();
    m_frames = 0;
    m_pending.clear();
    if (channels < 1 || channels > 8)
        return Fail("channel count out of range");
    if (rate < 1 || rate > 768000)
        return Fail("sample rate out of range");
    if (path.empty())
        return Fail("no output path");
    if (!m_file.Begin(path))
        return Fail(m_file.Error());
    m_path = path;
    m_channels = channels;
    m_rate = rate;
    // Room for the header; its sizes follow at Close.
    const unsigned char zeros[kHeaderBytes] = {};
    if (!m_file.Write(zeros, kHeaderBytes))
        return Fail(m_file.Error());
    return true;
}

bool CFloatWaveWriter::Write(const float* samples, size_t frames)
{
    if (!m_file.IsOpen() || m_failed)
        return false;
    const uint64_t frameBytes = 4u * static_cast<uint64_t>(m_channels);
    const uint64_t limit = std::numeric_limits<uint32_t>::max() - kHeaderBytes;
    // For stereo a frame takes 8 bytes, so 536870904 frames still fit. The limit leaves room for
    // the header, which keeps the 32-bit sizes written at Close from wrapping.
    if ((m_frames + frames) * frameBytes > limit)
        return Fail("the output would pass the 4 GiB limit of a WAVE file");
    const size_t bytes = frames * static_cast<size_t>(m_channels) * sizeof(float);
    // The host is little-endian, as the file.
    const auto* next = reinterpret_cast<const unsigned char*>(samples);
    // Gathered samples go out before a large block is written directly; otherwise the two would
    // swap places in the file.
    if (m_pending.size() + bytes > kBufferBytes && !Flush())
        return false;
    if (bytes >= kBufferBytes) {
        if (!m_file.Write(next, bytes))
            return Fail(m_file.Error());
    } else {
        m_pending.reserve(kBufferBytes);
        m_pending.insert(m_pending.end(), next, next + bytes);
    }
    m_frames += frames;
    return true;
}

bool CFloatWaveWriter::Flush()
{
    if (m_pending.empty())
        return true;
    const bool ok = m_file.Write(m_pending.data(), m_pending.size());
    m_pending.clear();
    return ok || Fail(m_file.Error());
}

bool CFloatWaveWriter::Close()
{
    if (!m_file.IsOpen())
        return false;
    // The result needs no check: a failed flush sets m_failed, tested next.
    Flush();
    if (!m_failed) {
        const uint32_t dataBytes = static_cast<uint32_t>(m_frames * 4u * static_cast<uint64_t>(m_channels));
        unsigned char header[kHeaderBytes];
        unsigned char* out = header;
        PutTag(out, "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 48000 stereo frames make 384000 data
        // bytes, so 384050 is stored.
        PutLittle(out, static_cast<uint32_t>(kHeaderBytes - 8) + dataBytes, 4);
        PutTag(out, "WAVE");
        PutTag(out, "fmt ");
        // 18 bytes are the 16 common format bytes plus a two-byte extension size, written below as
        // 0.
        PutLittle(out, 18, 4);
        PutLittle(out, 3, 2); // IEEE float
        PutLittle(out, static_cast<uint32_t>(m_channels), 2);
        PutLittle(out, m_rate, 4);
        PutLittle(out, m_rate * 4u * static_cast<uint32_t>(m_channels), 4);
        PutLittle(out, 4u * static_cast<uint32_t>(m_channels), 2);
        PutLittle(out, 32, 2);
        PutLittle(out, 0, 2);
        PutTag(out, "fact");
        PutLittle(out, 4, 4);
        PutLittle(out, static_cast<uint32_t>(m_frames), 4);
        PutTag(out, "data");
        PutLittle(out, dataBytes, 4);
        if (!m_file.WriteAt(0, header, kHeaderBytes) || !m_file.Commit())
            Fail(m_file.Error());
    }
    m_file.Discard();
    return !m_failed;
}

void CFloatWaveWriter::Abandon()
{
    m_pending.clear();
    m_file.Discard();
}

bool WriteFloatWave(const std::string& path, const std::vector<float>& samples, int channels, uint32_t rate,
                    std::string* error)
{
    CFloatWaveWriter writer;
    // The order matters: Open refuses a channel count of 0 before the size is divided by it.
    // Samples beyond the last whole frame are left out.
    const bool ok = writer.Open(path, channels, rate) &&
                    writer.Write(samples.data(), samples.size() / static_cast<size_t>(channels)) && writer.Close();
    writer.Abandon();
    if (error != nullptr)
        *error = ok ? std::string() : writer.Error();
    return ok;
}
