/*
 * Turns an AAC file into float samples, tag columns and a bitrate text. OpenMovie loads the sample
 * table, decodes a first unit with a throwaway decoder to learn rate, channels and frames per
 * unit, and converts the edit start into m_skipFrames; ReadMetadata and the length getter work
 * from that state. Samples need OpenForExtraction first: ReadFrames maps a caller's frame to a
 * unit, LoadUnit brings that unit into m_unitSamples, and DecodeUnit reads and decodes it.
 */
#include "formats/QtExtract.h"

#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "formats/ChunkId.h"
#include "formats/QtMetaDataManager.h"
#include "library/songs/SongInfo.h"
#include "platform/AacDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace QTVNX {

namespace {

constexpr const char* kRateText = "Unsupported file: sample rates above 96 kHz are not supported";
// Units tried from the start of a stream to learn its output format.
constexpr int kProbeUnits = 8;

const QuickTimeStatus* g_statusOverride = nullptr;

// A text item's value as program text (up to its first zero byte).
std::u16string ItemText(const std::vector<uint8_t>& value)
{
    const auto end = std::find(value.begin(), value.end(), uint8_t(0));
    return Utf8ToWide(std::string(value.begin(), end));
}

uint32_t Big16(const std::vector<uint8_t>& value, size_t at)
{
    return value.size() >= at + 2 ? (uint32_t(value[at]) << 8 | value[at + 1]) : 0;
}

} // namespace

const QuickTimeStatus& DetectQuickTime()
{
    // The decoding layer is linked in: always present, version 7 and up.
    static const QuickTimeStatus detected{true, true, true};
    return g_statusOverride != nullptr ? *g_statusOverride : detected;
}

// Keeps its own copy, so the caller's record may go out of scope. A later override is written over
// the same copy and shows through references handed out earlier.
void SetQuickTimeStatusForTesting(const QuickTimeStatus* status)
{
    static QuickTimeStatus copy;
    if (status == nullptr) {
        g_statusOverride = nullptr;
        return;
    }
    copy = *status;
    g_statusOverride = &copy;
}

// ---- CQtExtractor

CQtExtractor::CQtExtractor() = default;
CQtExtractor::~CQtExtractor() = default;

// m_opened is set only at the very end, so each earlier return of true leaves HasMovie false and a
// reason in m_error. While a movie is open the path is not looked at: Close has to come before
// another file.
bool CQtExtractor::OpenMovie(const std::u16string& path)
{
    const QuickTimeStatus& status = DetectQuickTime();
    if (!status.initialised || !status.version7OrLater)
        return false;
    if (m_opened)
        return true;
    m_error.clear();
    m_reader = std::make_unique<Tarvex::CFileReader>(path);
    if (m_reader->HasError() && m_reader->GetSize() <= 0) {
        m_error = "Corrupt file: the file cannot be opened";
        return true;
    }
    if (!m_table.Open(*m_reader)) {
        m_error = m_table.GetError();
        return true;
    }
    if (double(ConfigSampleRate(m_table.GetConfig())) > kMaxSampleRate) {
        m_error = kRateText;
        return true;
    }
    // The output format comes from the first units that decode (a stream
    // with implicit SBR decodes at twice its configured rate).
    platform::AacDecoder probe;
    uint32_t rate = 0, channels = 0;
    if (!probe.Open(m_table.GetConfig().data(), m_table.GetConfig().size(), &rate, &channels)) {
        m_error = "Corrupt file: the AAC decoder configuration is damaged";
        return true;
    }
    std::vector<uint8_t> bytes;
    const auto& units = m_table.GetUnits();
    // Empty, unreadable and undecodable units are passed over, so damage at the start does not
    // condemn the file while one of the first eight units still decodes.
    for (size_t k = 0; k < units.size() && k < size_t(kProbeUnits); ++k) {
        bytes.assign(units[k].size, 0);
        if (units[k].size == 0 || !m_reader->SeekSet(units[k].offset) ||
            m_reader->Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
            continue;
        platform::AacDecoder::Output out;
        if (probe.Decode(bytes.data(), bytes.size(), &out) && out.frames > 0) {
            m_rate = out.rate;
            m_channels = out.channels;
            m_framesPerUnit = out.frames;
            break;
        }
    }
    if (m_framesPerUnit == 0 || m_rate == 0) {
        m_error = "Corrupt file: the AAC audio data cannot be decoded";
        return true;
    }
    // A configured 64000 Hz passes the first check, yet decoded at twice that rate it is 128000 Hz
    // and stops here.
    if (double(m_rate) > kMaxSampleRate) {
        m_error = kRateText;
        return true;
    }
    // The edit list's start, in the output's frames.
    const uint32_t scale = m_table.GetTimeScale();
    // The edit start counts in the table's time scale: 1024 at scale 22050 with 44100 Hz output
    // gives 1024 * 44100 / 22050 = 2048 frames. The clamp below keeps duration and length from
    // turning negative.
    m_skipFrames = scale == 0 ? 0 : int64_t(std::llround(double(m_table.GetEditStart()) * m_rate / scale));
    const int64_t total = int64_t(units.size()) * m_framesPerUnit;
    m_skipFrames = std::clamp<int64_t>(m_skipFrames, 0, total);
    m_duration = double(total - m_skipFrames) / m_rate;
    m_opened = true;
    return true;
}

// The text columns are cleared before the movie is looked at, so tags of an earlier read do not
// linger when this file lacks them or did not open. When two items feed one column, the later in
// the table is set last.
void CQtExtractor::ReadMetadata(CSongInfo* song)
{
    if (song == nullptr)
        return;
    song->SetTitle(nullptr);
    song->SetArtist(nullptr);
    song->SetAlbum(nullptr);
    song->SetGenre(nullptr);
    song->SetComment(nullptr);
    song->SetYear(nullptr);
    song->SetComposer(nullptr);
    song->SetGrouping(nullptr);
    if (!m_opened || song->IsCorrupt())
        return;
    for (const CQtSampleTable::Item& item : m_table.GetItems()) {
        const std::u16string text = ItemText(item.value);
        switch (item.key) {
        case FourCC("\xA9" "nam"): song->SetTitle(text.c_str()); break;
        // The literal is split because a hex escape takes in every hex digit after it, and the A
        // of ART is one.
        case FourCC("\xA9" "ART"): song->SetArtist(text.c_str()); break;
        case FourCC("\xA9" "alb"): song->SetAlbum(text.c_str()); break;
        case FourCC("\xA9" "gen"):
        case FourCC("genr"): song->SetGenre(text.c_str()); break;
        // Stored counting from 1, while GenreName counts from 0: a stored 18 asks for
        // GenreName(17). Big16 gives 0 for a short item, which sets nothing.
        case FourCC("gnre"): {
            const uint32_t n = Big16(item.value, 0);
            if (n >= 1 && n <= uint32_t(kGenreCount))
                song->SetGenre(Utf8ToWide(GenreName(int(n) - 1)).c_str());
            break;
        }
        case FourCC("\xA9" "cmt"): song->SetComment(text.c_str()); break;
        case FourCC("\xA9" "day"): song->SetYear(text.c_str()); break;
        case FourCC("\xA9" "wrt"): song->SetComposer(text.c_str()); break;
        case FourCC("\xA9" "grp"): song->SetGrouping(text.c_str()); break;
        case FourCC("tmpo"):
            if (item.value.size() >= 2)
                song->SetBpm(double(Big16(item.value, 0)));
            break;
        case FourCC("trkn"): song->SetTrackNumber(int32_t(Big16(item.value, 2))); break;
        case FourCC("\xA9" "trk"): song->SetTrackNumber(std::atoi(WideToUtf8(text).c_str())); break;
        // Stored as numbers (index, count) by the writers met in practice.
        case FourCC("disk"): song->SetDiscNumber(int32_t(Big16(item.value, 2))); break;
        default: break;
        }
    }
    // The bitrate over whole seconds of the media.
    const uint32_t scale = m_table.GetTimeScale();
    // Whole-number division drops the part second: 1000000 bytes over 61.7 s count as 61 s, 131147
    // bits per second and "131 kbps". Media under one second shows "0 kbps".
    const uint64_t seconds = scale != 0 ? m_table.GetMediaDuration() / scale : 0;
    const uint64_t bitsPerSecond = seconds > 0 ? m_table.GetDataSize() * 8 / seconds : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%d kbps", int(bitsPerSecond / 1000));
    song->SetBitrateText(Utf8ToWide(text).c_str());
}

// ---- QtExtract

QtExtract::QtExtract() : m_decoder(std::make_unique<platform::AacDecoder>()) {}

QtExtract::~QtExtract()
{
    Close();
}

bool QtExtract::OpenMovie(const std::u16string& path)
{
    return CQtExtractor::OpenMovie(path);
}

// Stricter than OpenMovie: a file without a decodable movie gives false. Tables already loaded by
// OpenMovie are used again, and m_error outlives the Close on failure, so the reason can still be
// asked.
bool QtExtract::OpenForExtraction(const std::u16string& path)
{
    if (!DetectQuickTime().moviesEntered)
        return false;
    if (!OpenMovie(path) || !m_opened) {
        Close();
        return false;
    }
    m_position = 0;
    m_nextUnit = -1;
    m_decodedUnit = -1;
    m_ready = true;
    return true;
}

// Clearing m_opened is what lets OpenMovie accept a new path. The error text, the duration and the
// two counters are left as they are.
void QtExtract::Close()
{
    m_ready = false;
    m_position = 0;
    m_nextUnit = -1;
    m_decodedUnit = -1;
    m_decoder->Close();
    m_reader.reset();
    m_table = CQtSampleTable();
    m_opened = false;
    m_rate = 0;
    m_channels = 0;
    m_framesPerUnit = 0;
    m_skipFrames = 0;
    m_unitSamples.clear();
    m_unitSamples.shrink_to_fit();
}

double QtExtract::GetSampleRate()
{
    return m_opened ? double(m_rate) : 44100.0;
}

double QtExtract::GetLengthInFrames()
{
    if (!m_opened)
        return 0.0;
    return double(int64_t(m_table.GetUnits().size()) * m_framesPerUnit - m_skipFrames);
}

double QtExtract::GetDataSize()
{
    return double(m_table.GetDataSize());
}

bool QtExtract::RestartDecoder()
{
    uint32_t rate = 0, channels = 0;
    m_nextUnit = -1;
    m_decodedUnit = -1;
    return m_decoder->Open(m_table.GetConfig().data(), m_table.GetConfig().size(), &rate, &channels);
}

// m_nextUnit moves on before anything can fail, so a damaged unit does not break the sequence.
// Without keep the unit only feeds the decoder's state. With keep, a failure still stores a full
// unit of silence under this number, so loading it again while it is held neither decodes nor
// counts the error twice.
bool QtExtract::DecodeUnit(int64_t unit, bool keep)
{
    const CQtSampleTable::Unit& where = m_table.GetUnits()[size_t(unit)];
    m_nextUnit = unit + 1;
    bool ok = where.size != 0;
    if (ok) {
        m_unitBytes.resize(where.size);
        ok = m_reader->SeekSet(where.offset) &&
             m_reader->Read(m_unitBytes.data(), int64_t(where.size)) == int64_t(where.size);
    }
    platform::AacDecoder::Output out;
    ok = ok && m_decoder->Decode(m_unitBytes.data(), where.size, &out);
    if (!keep)
        return ok;
    m_decodedUnit = unit;
    m_unitSamples.assign(size_t(m_framesPerUnit) * m_channels, 0.0f);
    if (!ok) {
        ++m_decodeErrors;
        return false;
    }
    // A short unit keeps zeros at its end and a long one is cut. Missing channels repeat the last
    // decoded one: mono output in a stereo stream gives min(1, 0) = 0 for the right side.
    const uint32_t frames = std::min(out.frames, m_framesPerUnit);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < m_channels; ++c)
            m_unitSamples[size_t(f) * m_channels + c] = out.samples[size_t(f) * out.channels + std::min(c, out.channels - 1)];
    return true;
}

// Reading in order, unit 128 starts a run: the decoder restarts, takes 126 and 127 without keeping
// them, then goes on with 128, 129 and 130. A jump to 130 restarts as well and takes 126 to 129
// first, so the decoder has seen the same units either way. Only the jump counts as a seek.
bool QtExtract::LoadUnit(int64_t unit)
{
    if (unit == m_decodedUnit)
        return true;
    if (unit == m_nextUnit && unit % kUnitsPerRun != 0)
        return DecodeUnit(unit, true);
    // A new run: the decoder starts afresh a little before it, so the
    // samples of a unit never depend on what was read before.
    if (unit != m_nextUnit && m_nextUnit >= 0)
        ++m_seeks;
    RestartDecoder();
    const int64_t runStart = unit - unit % kUnitsPerRun;
    for (int64_t k = std::max<int64_t>(0, runStart - kPreRollUnits); k < unit; ++k)
        DecodeUnit(k, false);
    return DecodeUnit(unit, true);
}

int32_t QtExtract::ReadFrames(float* left, float* right, int64_t start, int32_t count)
{
    if (left == nullptr || count <= 0)
        return 0;
    std::fill_n(left, count, 0.0f);
    if (right != nullptr)
        std::fill_n(right, count, 0.0f);
    if (!m_ready || start < 0 || m_channels == 0 || m_channels > 2)
        return 0;
    const int64_t units = int64_t(m_table.GetUnits().size());
    int32_t done = 0;
    while (done < count) {
        // The caller's frame 0 lies m_skipFrames into the stream: with 2112 skipped and 1024
        // frames per unit it is unit 2, offset 64, and the first copy takes at most 960 frames.
        const int64_t timeline = start + done + m_skipFrames;
        const int64_t unit = timeline / m_framesPerUnit;
        if (unit >= units)
            break;
        // The result is not needed: a failed unit is held as silence, and its frames still count
        // as delivered.
        LoadUnit(unit);
        const int64_t offset = timeline % m_framesPerUnit;
        const int32_t n = int32_t(std::min<int64_t>(m_framesPerUnit - offset, count - done));
        const float* from = m_unitSamples.data() + size_t(offset) * m_channels;
        if (m_channels == 1) {
            std::copy_n(from, n, left + done);
        } else {
            for (int32_t f = 0; f < n; ++f) {
                left[done + f] = from[2 * f];
                if (right != nullptr)
                    right[done + f] = from[2 * f + 1];
            }
        }
        done += n;
    }
    m_position = start + done;
    return done;
}

} // namespace QTVNX
