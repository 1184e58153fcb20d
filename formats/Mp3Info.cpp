/*
 * Keeps an MP3 song's record: reads its tags, obtains its frame index and publishes the facts
 * shown for it. The index comes either from the tag, where LoadStoredFrameIndex takes stored
 * offsets and searches only for the first frame, or from ScanFrames, which Run calls in steps
 * until the index is complete; the next Run then publishes. Offsets, base and completeness flag
 * sit in a FileState made on first use, guarded by its indexLock. Separate file locks cover tag
 * reading and the scan source, and the scan lock is taken before the index lock.
 */
#include "formats/Mp3Info.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/DateTimeText.h"
#include "core/MadeOnFirstUse.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "formats/Ibitstream.h"
#include "formats/LengthText.h"
#include "formats/Mp3BufferReader.h"
#include "formats/Mp3FileLock.h"
#include "formats/Mp3TagWriter.h"
#include "formats/MpegFileSource.h"
#include "formats/MpegTables.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Clock.h"

namespace {

// Shared by all MP3 records: Run stamps it, whichever song it works on, and GetPriority measures
// from it.
std::atomic<uint32_t> s_lastScanStep{0};

// Display texts are at most 31 characters, as the record keeps them.
std::u16string ToText(const std::string& text) { return Latin1ToWide(text.substr(0, 31)); }

// A main file handle: a reader over the song's file, counted in the song's
// open-handle count while open.
class CMainHandle {
public:
    explicit CMainHandle(CSongInfo& song) : m_song(song), m_reader(std::u16string(song.GetPath()))
    {
        m_open = m_reader.IsOpen();
        // Only a handle that did open is counted, and the destructor tests the same flag, so the
        // count stays balanced when opening fails.
        if (m_open)
            m_song.IncrementOpenFileCount();
    }
    ~CMainHandle()
    {
        if (m_open)
            m_song.DecrementOpenFileCount();
    }
    bool IsOpen() const { return m_open; }
    Tarvex::CFileReader& Reader() { return m_reader; }

private:
    CSongInfo& m_song;
    Tarvex::CFileReader m_reader;
    bool m_open = false;
};

// The bytes of a main handle for the first-frame search.
class CReaderByteSource : public IMpegByteSource {
public:
    explicit CReaderByteSource(Tarvex::CFileReader& reader) : m_handle(reader.GetHandle()) {}
    int64_t Size() const override { return m_handle ? m_handle->GetSize() : 0; }
    size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) override
    {
        if (!m_handle || pos < 0)
            return 0;
        const int64_t got = m_handle->ReadAt(pos, dst, int64_t(n));
        return got > 0 ? size_t(got) : 0;
    }

private:
    std::shared_ptr<Tarvex::CFileHandle> m_handle;
};

// A "%019f" text field of the stored index (20 bytes, ended by 0x00).
double StoredDecimal(const uint8_t* field)
{
    // The search for the end stops after 19 characters, so a field without its zero byte is not
    // overrun. "000000128000.000000" gives 128000; text that does not begin with a number gives 0.
    const char* begin = reinterpret_cast<const char*>(field);
    const char* end = begin;
    while (end < begin + 19 && *end != '\0')
        ++end;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : 0.0;
}

} // namespace

bool IsMp3File(const char16_t* path)
{
    if (!path)
        return false;
    const std::u16string p(path);
    if (p.size() <= 4)
        return false;
    const std::u16string end = p.substr(p.size() - 4);
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (end[0] != u'.' || lower(end[1]) != u'm' || lower(end[2]) != u'p' || end[3] != u'3')
        return false;
    return IsNotDotFile(path);
}

// A library of MP3 files holds one record per song: it stays in a 304-byte
// heap block (a block is 8 bytes more than asked, rounded up to 16).
static_assert(sizeof(CMp3Info) <= 296, "an MP3 record grew");

CMp3Info::CMp3Info(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
    : CSongInfo(volumeKey, path, stampDateAdded)
{
    SetFileKind(kFileKindMp3);
}

CMp3Info::~CMp3Info()
{
    // Closing comes first: it waits for a scan step in progress, and the scan object used by that
    // step lives in the FileState deleted next.
    CloseFile();
    delete m_file.load(std::memory_order_acquire);
}

CMp3Info::FileState& CMp3Info::File()
{
    return MadeOnFirstUse(m_file);
}

uint32_t CMp3Info::LastScanStepTime() { return s_lastScanStep.load(); }

void CMp3Info::ReadSongInfo()
{
    CheckFileExists();
    SetFileTime(GetFileModificationTime(GetPath()));
    ReadFileTags();
    SetTagsRead(true);
    SetMarkersRead(true);
    DefaultTitleFromFileName();
}

void CMp3Info::ReadFileTags()
{
    if (!HasPath())
        return;
    AcquireFileLock(&m_fileLock);
    {
        // The inner block closes the handle before the file lock is let go, so the lock's next
        // holder does not find it still open. The two tag readers below do the same.
        CMainHandle file(*this);
        if (file.IsOpen()) {
            Tarvex::CFileReader& reader = file.Reader();
            // An ID3v1 tag fills the last 128 bytes, so a shorter file cannot hold one. This moves
            // the read position, hence the return to the start before ReadTags.
            if (reader.GetSize() >= 128 && reader.SeekEnd(-128))
                File().tagHandler.ReadId3v1(reader, this);
            reader.SeekSet(0);
            int64_t tagLength = 0;
            File().tagHandler.ReadTags(&reader, this, &tagLength);
        }
    }
    ReleaseFileLock(&m_fileLock);
}

bool CMp3Info::ReadTagLayout()
{
    CSongInfo::ReadTagLayout();
    // Does not wait: false means that there is no path or that the file lock is held elsewhere,
    // and no picture information was read. A file that cannot be opened still gives true.
    if (!HasPath() || !TryAcquireFileLock(&m_fileLock))
        return false;
    {
        CMainHandle file(*this);
        if (file.IsOpen()) {
            int64_t tagLength = 0;
            File().tagHandler.ReadPictureInfo(&file.Reader(), this, &tagLength);
        }
    }
    ReleaseFileLock(&m_fileLock);
    return true;
}

void CMp3Info::ReadOverviewFromTags()
{
    if (!HasPath())
        return;
    AcquireFileLock(&m_fileLock);
    {
        CMainHandle file(*this);
        if (file.IsOpen()) {
            int64_t tagLength = 0;
            File().tagHandler.ReadOverview(&file.Reader(), this, &tagLength);
        }
    }
    ReleaseFileLock(&m_fileLock);
}

CTagWriter* CMp3Info::CreateTagWriter() { return new CMp3TagWriter(this, &File().tagHandler); }

void CMp3Info::CloseScanSource()
{
    // Called with m_scanFileLock held. The test makes a second call do nothing, so the open count
    // drops once for each source opened.
    if (m_scanSource) {
        m_scanSource.reset();
        DecrementOpenFileCount();
    }
}

// Closing in mid-scan loses the progress: with the source gone and the index incomplete, the next
// ScanFrames starts again from the beginning of the audio.
void CMp3Info::CloseFile()
{
    AcquireFileLock(&m_scanFileLock);
    CloseScanSource();
    ReleaseFileLock(&m_scanFileLock);
}

// EndBackgroundScan may be called only after this returned true, as it gives back the lock taken
// here.
bool CMp3Info::BeginBackgroundScan() { return TryAcquireFileLock(&m_backgroundScanLock); }

void CMp3Info::EndBackgroundScan() { ReleaseFileLock(&m_backgroundScanLock); }

CBufferReader* CMp3Info::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    return new CMp3BufferReader(this, cache, raisePriority);
}

// Adds the base to the frame's offset: base 2048 and offset 417 give 2465. A result of 0 stands
// for no answer, but is also the true offset of a frame at the file's first byte, so
// IsFrameIndexComplete has to tell them apart. Loading m_file directly, not through File(), avoids
// making a FileState only to find it empty.
int64_t CMp3Info::GetFrameOffset(int32_t n)
{
    const FileState* state = m_file.load(std::memory_order_acquire);
    if (!state)
        return 0; // no index was ever made
    std::lock_guard<CLock> guard(state->indexLock);
    if (!state->indexComplete || n < 0 || size_t(n) >= state->offsets.size())
        return 0;
    return state->indexBase + state->offsets[size_t(n)];
}

// Moves all frames by changing one number. An incomplete index is left alone because its base is
// set later, when the first frame is found or a scan finishes.
void CMp3Info::ShiftFrameIndex(int64_t delta)
{
    FileState* state = m_file.load(std::memory_order_acquire);
    if (!state)
        return;
    std::lock_guard<CLock> guard(state->indexLock);
    if (state->indexComplete)
        state->indexBase += delta;
}

int64_t CMp3Info::GetFrameIndexBase()
{
    const FileState* state = m_file.load(std::memory_order_acquire);
    if (!state)
        return 0;
    std::lock_guard<CLock> guard(state->indexLock);
    return state->indexBase;
}

// Also counts the offsets of an index that is not complete yet, as after ReadStoredFrameIndex.
// During a scan it gives 0, since the offsets are handed over only at the end.
int32_t CMp3Info::GetFrameCount()
{
    const FileState* state = m_file.load(std::memory_order_acquire);
    if (!state)
        return 0;
    std::lock_guard<CLock> guard(state->indexLock);
    return int32_t(state->offsets.size());
}

bool CMp3Info::IsFrameIndexComplete()
{
    const FileState* state = m_file.load(std::memory_order_acquire);
    if (!state)
        return false;
    std::lock_guard<CLock> guard(state->indexLock);
    return state->indexComplete;
}

// Empties the index before the reader is signalled, so that a woken thread finds it incomplete. A
// scan whose source is already open is not restarted by this; ScanFrames carries on where it was.
void CMp3Info::RequestFrameScan()
{
    m_scanRequested = true;
    {
        FileState& state = File();
        std::lock_guard<CLock> guard(state.indexLock);
        state.offsets.clear();
        state.indexBase = 0;
        state.indexComplete = false;
    }
    SetInformationReady(false);
    PostInternalMessage(kSignalBufferReader, this, this);
    StartUse();
}

float CMp3Info::GetPriority(uint32_t now)
{
    // 1000 ms after the last step, a song with a reader attached gets 4.0 and another one 0.5. The
    // unsigned difference stays right when the millisecond counter wraps.
    return float(now - s_lastScanStep.load()) * (IsReaderAttached() ? 0.004f : 0.0005f);
}

void CMp3Info::Run()
{
    s_lastScanStep = platform::GetMilliseconds();
    // One call does one step, ten times larger while a reader is attached. The call that completes
    // the scan does not publish; the one after it does.
    if (!IsFrameIndexComplete()) {
        ScanFrames(IsReaderAttached() ? 200 : 20);
        return;
    }
    PublishFacts();
}

void CMp3Info::ScanFrames(int n)
{
    CMp3FrameScan& scan = File().scan;
    AcquireFileLock(&m_scanFileLock);
    // The scan steps run on the song's task and on a reader's thread: one
    // that waited here while the other finished the scan finds the index
    // complete and leaves it alone (starting again would empty the index
    // under a decoder that already reads by it). A rescan empties the index
    // first (RequestFrameScan).
    if (!m_scanSource && IsFrameIndexComplete()) {
        ReleaseFileLock(&m_scanFileLock);
        return;
    }
    if (!m_scanSource) {
        // No open source means a new scan. If the file does not open, the index stays incomplete
        // and a later call tries again.
        auto source = std::make_unique<CMpegFileSource>(WideToUtf8(GetPath()));
        if (!source->IsOpen()) {
            ReleaseFileLock(&m_scanFileLock);
            return;
        }
        IncrementOpenFileCount();
        m_scanSource = std::move(source);
        SetScanProgress(0.0f);
        {
            FileState& state = File();
            std::lock_guard<CLock> guard(state.indexLock);
            state.offsets.clear();
            state.indexBase = 0;
            state.indexComplete = false;
        }
        const Ibitstream probe(*m_scanSource); // skips an ID3v2 tag
        scan.Start(*m_scanSource, probe.GetAudioStart());
        m_layer = 0;
        m_totalSamples = 0;
    }
    // The scan keeps all its texts, so only those added by this step are passed on: with 2 before
    // and 3 after, just the one at index 2.
    const size_t textsBefore = scan.CorruptTexts().size();
    const bool complete = scan.Step(n);
    for (size_t i = textsBefore; i < scan.CorruptTexts().size(); ++i)
        SetCorrupt(true, Latin1ToWide(scan.CorruptTexts()[i]).c_str());
    SetScanProgress(scan.Progress());
    if (complete) {
        // No stream in the file: not playable, so a deck refuses it as it
        // refuses an Ogg file without one.
        if (scan.FrameCount() == 0)
            SetUnsupported(true, Latin1ToWide(kMp3TextNoValidFrames).c_str(), nullptr);
        // The facts are stored before the index is marked complete, so a thread that sees a
        // complete index also finds the facts that belong to it.
        m_rateIndex = int8_t(scan.RateIndex());
        m_mpeg1 = int8_t(scan.Mpeg1Flag());
        SetStereo(scan.Stereo());
        m_channelMode = int8_t(scan.ChannelMode());
        m_averageBitrate = scan.AverageBitrate();
        m_rate = scan.SampleRate();
        m_size = scan.Size();
        m_layer = int8_t(scan.Layer());
        m_totalSamples = scan.TotalSamples();
        CloseScanSource();
        {
            FileState& state = File();
            std::lock_guard<CLock> guard(state.indexLock);
            state.offsets = scan.Offsets();
            state.indexBase = 0;
            state.indexComplete = true;
        }
        // The frame index goes into the tag after a scan; a file without a
        // stream is no MP3 to write a tag into.
        m_tagsAfterScanPending = m_writeTagsAfterScan.load() && scan.FrameCount() > 0;
    }
    ReleaseFileLock(&m_scanFileLock);
}

void CMp3Info::SFactTexts::Make(double bitrateNow, double rateNow, uint32_t totalSamplesNow, int32_t sizeNow)
{
    bitrate = bitrateNow;
    rate = rateNow;
    totalSamples = totalSamplesNow;
    size = sizeNow;
    bitrateText = ToText(FormatMp3BitrateText(bitrate));
    rateText = ToText(FormatMp3SampleRateText(rate));
    // A rate of 0 gives length 0 instead of a division by zero; 11,520,000 samples at 44100 last
    // about 261.2 seconds.
    lengthText = FormatLengthText(rate != 0 ? double(totalSamples) / rate : 0.0);
    sizeText = ToText(FormatMp3SizeText(size));
}

void CMp3Info::PublishLengthAndRateTexts(const SFactTexts& texts)
{
    SetBitrateText(texts.bitrateText.c_str());
    SetSampleRateText(texts.rateText.c_str());
    SetLengthSamples(double(texts.totalSamples));
    SetSampleRate(texts.rate);
    SetLengthText(texts.lengthText.c_str());
}

void CMp3Info::PublishLengthAndRateTexts()
{
    SFactTexts texts;
    texts.Make(m_averageBitrate.load(), m_rate.load(), m_totalSamples.load(), m_size.load());
    PublishLengthAndRateTexts(texts);
}

void CMp3Info::PublishFacts()
{
    // Each fact is loaded once, so that the comparison, the texts and the byte size use the same
    // values even while another thread stores new ones.
    const double bitrate = m_averageBitrate.load();
    const double rate = m_rate.load();
    const uint32_t totalSamples = m_totalSamples.load();
    const int32_t size = m_size.load();
    FileState& state = File();
    {
        // The song's task and a reader's thread both publish: the kept texts
        // are compared, made again and published under the song data lock,
        // which every text setter takes first anyway (so no lock is taken in
        // a new order) and no listener is called under (the texts are stored
        // without a notice).
        std::lock_guard<CLock> guard(SongDataLock());
        SFactTexts& texts = state.publishedFacts;
        // Compared bit for bit: the texts are made of exactly these.
        const bool same = state.publishedFactsKnown && std::memcmp(&texts.bitrate, &bitrate, sizeof bitrate) == 0 &&
                          std::memcmp(&texts.rate, &rate, sizeof rate) == 0 && texts.totalSamples == totalSamples &&
                          texts.size == size;
        if (!same) {
            texts.Make(bitrate, rate, totalSamples, size);
            state.publishedFactsKnown = true;
        }
        PublishLengthAndRateTexts(texts);
        SetSizeText(texts.sizeText.c_str());
        SetValue(kColumnByteSize, &size, false, sizeof(size));
    }
    SetInformationReady(IsFrameIndexComplete());
    SetScanProgress(1.0f);
    // The exchange lets just one thread queue the write when two publish together. The setting is
    // read again because it may have been turned off since the scan ended; the request is then
    // dropped.
    if (m_tagsAfterScanPending.exchange(false) && m_writeTagsAfterScan.load())
        if (ISongWriterLink* writer = songrecord::WriterLink())
            writer->QueueFullWrite(this);
    m_scanRequested = false;
}

// ---- The stored frame index -------------------------------------------------

bool CMp3Info::ReadStoredFrameIndex(const uint8_t* payload, size_t length)
{
    // Two texts of 20 bytes, the sample count, the size and the frame
    // count (4 bytes each), 2 bytes a frame, then 5 bytes of stream facts.
    constexpr size_t kFixedBytes = 57;
    if (payload == nullptr || length < kFixedBytes)
        return false;
    const uint32_t size = CID3TagHandler::DecodeSevenBit(payload + 44, 4);
    const uint32_t count = CID3TagHandler::DecodeSevenBit(payload + 48, 4);
    // Computed in 64 bits so that the sum cannot wrap: 1000 frames need 57 + 2000 = 2057 bytes and
    // put the facts at 2052. This also bounds the offset array by the payload's length. The record
    // itself is changed only after the last check that can return false.
    if (uint64_t(kFixedBytes) + 2 * uint64_t(count) > length)
        return false;
    const uint8_t* facts = payload + 52 + 2 * size_t(count);
    // A byte 0 leaves a field at 0; other values must be ones the decoder
    // and the rate table know.
    const int layer = facts[0], rateIndex = facts[1], mpeg1 = facts[2], mode = facts[4];
    if (layer > 3 || rateIndex > 2 || mpeg1 > 1 || mode > 3)
        return false;
    std::vector<int32_t> offsets(count);
    int64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = payload + 52 + 2 * size_t(i);
        // Each entry is a distance added to the running sum, 7 bits a byte with the high part
        // first: hex bytes 03 21 give 3 * 128 + 33 = 417. The top bits are ignored, so one entry
        // reaches at most 16383.
        sum += (int64_t(entry[0] & 0x7F) << 7) | (entry[1] & 0x7F);
        if (sum > INT32_MAX)
            return false;
        offsets[i] = int32_t(sum);
    }
    double bitrate = StoredDecimal(payload);
    double rate = StoredDecimal(payload + 20);
    if (!std::isfinite(bitrate) || bitrate < 0.0)
        bitrate = 0.0;
    // The stream's own rate when the text is not a usable one.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > 1e6)
        rate = MpegTables::kSampleRates[mpeg1][rateIndex];

    m_averageBitrate = bitrate;
    m_rate = rate;
    m_size = int32_t(std::min<uint32_t>(size, INT32_MAX));
    {
        FileState& state = File();
        std::lock_guard<CLock> guard(state.indexLock);
        state.offsets = std::move(offsets);
        state.indexBase = 0;
        // Still incomplete: the offsets lack the place of the first frame, which FindFirstFrame
        // supplies as the base.
        state.indexComplete = false;
    }
    m_layer = int8_t(layer);
    m_rateIndex = int8_t(rateIndex);
    m_mpeg1 = int8_t(mpeg1);
    SetStereo(facts[3] != 0);
    m_channelMode = int8_t(mode);
    // Comes after layer and version are stored, as the samples in a frame depend on both. 10,000
    // MPEG-1 layer 3 frames of 1152 samples make 11,520,000; layer 0 gives none.
    m_totalSamples = layer != 0 ? count * uint32_t(SamplesPerFrame()) : 0;
    PublishLengthAndRateTexts();
    return true;
}

// Tests up to 256 positions a call and returns true while there is more to search. False means
// either found or out of data, and IsFrameIndexComplete tells which. Position 0 marks the first
// call; a full batch moves it on by 256, so the setup is not repeated even when the audio starts
// at 0.
bool CMp3Info::FindFirstFrame(IMpegByteSource& source, int64_t& position, int64_t& fileSize)
{
    if (position == 0) {
        const Ibitstream probe(source); // skips an ID3v2 tag
        position = probe.GetAudioStart();
        SetScanProgress(0.0f);
        fileSize = source.Size();
        FileState& state = File();
        std::lock_guard<CLock> guard(state.indexLock);
        state.indexBase = 0;
    }
    for (int tested = 0; tested < 256; ++tested, ++position) {
        uint8_t b[4];
        if (source.ReadAt(position, b, 4) != 4) {
            SetScanProgress(1.0f);
            return false;
        }
        const uint32_t word = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        if (IsAcceptedFrameHeader(File().headerCheck, word)) {
            {
                FileState& state = File();
                std::lock_guard<CLock> guard(state.indexLock);
                state.indexBase = position;
                state.indexComplete = true;
            }
            SetScanProgress(1.0f);
            return false;
        }
    }
    // The progress runs backwards and wraps instead of measuring the way done: 0.5 becomes
    // 0.49872, and 0 becomes 0.99872. Dropping the whole part keeps it from 0 up to 1.
    float progress = GetScanProgress() - 0.00128f + 1.0f;
    SetScanProgress(progress - std::floor(progress));
    return true;
}

// True means that a stored index was taken from the tag, not that it is complete: the search may
// have run out of data or been stopped, so the caller must check IsFrameIndexComplete as well.
// Unlike the tag readers above, this takes no file lock itself and leaves that to its caller.
bool CMp3Info::LoadStoredFrameIndex(const std::function<bool()>& stopping)
{
    {
        FileState& state = File();
        std::lock_guard<CLock> guard(state.indexLock);
        state.offsets.clear();
        state.indexBase = 0;
        state.indexComplete = false;
    }
    SetInformationReady(false);
    bool used = false;
    if (HasPath()) {
        CMainHandle file(*this);
        if (file.IsOpen()) {
            int64_t tagLength = 0;
            file.Reader().SeekSet(0);
            used = File().tagHandler.ReadFrameOffsets(&file.Reader(), this, &tagLength);
            if (used) {
                CReaderByteSource source(file.Reader());
                int64_t position = 0;
                int64_t fileSize = 0;
                // stopping is asked after each batch, so a stop request waits for no more than 256
                // tested positions.
                while (FindFirstFrame(source, position, fileSize) && !IsFrameIndexComplete() && !stopping())
                    std::this_thread::yield();
            }
            SetInformationReady(IsFrameIndexComplete());
        }
    }
    return used;
}
