#include "formats/Mp3Info.h"

#include <mutex>

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "formats/Ibitstream.h"
#include "formats/Mp3BufferReader.h"
#include "formats/Mp3FileLock.h"
#include "formats/MpegFileSource.h"
#include "library/SongRecordServices.h"
#include "platform/Clock.h"

namespace {

std::atomic<uint32_t> s_lastScanStep{0};

// Display texts are at most 31 characters, as the record keeps them.
std::u16string ToText(const std::string& text) { return Latin1ToWide(text.substr(0, 31)); }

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

CMp3Info::CMp3Info(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
    : CSongInfo(volumeKey, path, stampDateAdded)
{
    SetFileKind(kFileKindMp3);
}

CMp3Info::~CMp3Info() { CloseFile(); }

uint32_t CMp3Info::LastScanStepTime() { return s_lastScanStep.load(); }

void CMp3Info::ReadSongInfo()
{
    CheckFileExists();
    SetFileTime(GetFileModificationTime(GetPath()));
    // The ID3v1 and ID3v2 tags are read here once the tag handler exists.
    SetTagsRead(true);
    SetMarkersRead(true);
    DefaultTitleFromFileName();
}

void CMp3Info::CloseScanSource()
{
    if (m_scanSource) {
        m_scanSource.reset();
        DecrementOpenFileCount();
    }
}

void CMp3Info::CloseFile()
{
    AcquireFileLock(&m_scanFileLock);
    CloseScanSource();
    ReleaseFileLock(&m_scanFileLock);
}

bool CMp3Info::BeginBackgroundScan() { return TryAcquireFileLock(&m_backgroundScanLock); }

void CMp3Info::EndBackgroundScan() { ReleaseFileLock(&m_backgroundScanLock); }

CBufferReader* CMp3Info::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    return new CMp3BufferReader(this, cache, raisePriority);
}

int32_t CMp3Info::GetFrameOffset(int32_t n)
{
    std::lock_guard<CLock> guard(m_indexLock);
    if (!m_indexComplete || n < 0 || size_t(n) >= m_offsets.size())
        return 0;
    return m_offsets[size_t(n)];
}

int32_t CMp3Info::GetFrameCount()
{
    std::lock_guard<CLock> guard(m_indexLock);
    return int32_t(m_offsets.size());
}

bool CMp3Info::IsFrameIndexComplete()
{
    std::lock_guard<CLock> guard(m_indexLock);
    return m_indexComplete;
}

void CMp3Info::RequestFrameScan()
{
    m_scanRequested = true;
    {
        std::lock_guard<CLock> guard(m_indexLock);
        m_offsets.clear();
        m_indexComplete = false;
    }
    SetInformationReady(false);
    PostInternalMessage(kSignalBufferReader, this, this);
    StartUse();
}

float CMp3Info::GetPriority(uint32_t now)
{
    return float(now - s_lastScanStep.load()) * (IsReaderAttached() ? 0.004f : 0.0005f);
}

void CMp3Info::Run()
{
    s_lastScanStep = platform::GetMilliseconds();
    if (!IsFrameIndexComplete()) {
        ScanFrames(IsReaderAttached() ? 200 : 20);
        return;
    }
    PublishFacts();
}

void CMp3Info::ScanFrames(int n)
{
    AcquireFileLock(&m_scanFileLock);
    if (!m_scanSource) {
        auto source = std::make_unique<CMpegFileSource>(WideToUtf8(GetPath()));
        if (!source->IsOpen()) {
            ReleaseFileLock(&m_scanFileLock);
            return;
        }
        IncrementOpenFileCount();
        m_scanSource = std::move(source);
        SetScanProgress(0.0f);
        {
            std::lock_guard<CLock> guard(m_indexLock);
            m_offsets.clear();
            m_indexComplete = false;
        }
        const Ibitstream probe(*m_scanSource); // skips an ID3v2 tag
        m_scan.Start(*m_scanSource, probe.GetAudioStart());
        m_layer = 0;
        m_totalSamples = 0;
    }
    const size_t textsBefore = m_scan.CorruptTexts().size();
    const bool complete = m_scan.Step(n);
    for (size_t i = textsBefore; i < m_scan.CorruptTexts().size(); ++i)
        SetCorrupt(true, Latin1ToWide(m_scan.CorruptTexts()[i]).c_str());
    SetScanProgress(m_scan.Progress());
    if (complete) {
        m_rateIndex = m_scan.RateIndex();
        m_mpeg1 = m_scan.Mpeg1Flag();
        SetStereo(m_scan.Stereo());
        m_channelMode = m_scan.ChannelMode();
        m_averageBitrate = m_scan.AverageBitrate();
        m_rate = m_scan.SampleRate();
        m_size = m_scan.Size();
        m_layer = m_scan.Layer();
        m_totalSamples = m_scan.TotalSamples();
        CloseScanSource();
        {
            std::lock_guard<CLock> guard(m_indexLock);
            m_offsets = m_scan.Offsets();
            m_indexComplete = true;
        }
        m_tagsAfterScanPending = m_writeTagsAfterScan.load();
    }
    ReleaseFileLock(&m_scanFileLock);
}

void CMp3Info::PublishFacts()
{
    const double rate = m_rate.load();
    SetBitrateText(ToText(FormatMp3BitrateText(m_averageBitrate.load())).c_str());
    SetSizeText(ToText(FormatMp3SizeText(m_size.load())).c_str());
    {
        const int32_t size = m_size.load();
        std::lock_guard<CLock> guard(SongDataLock());
        SetValue(kColumnByteSize, &size, false, sizeof(size));
    }
    SetSampleRateText(ToText(FormatMp3SampleRateText(rate)).c_str());
    SetLengthSamples(double(m_totalSamples.load()));
    SetSampleRate(rate);
    SetLengthText(ToText(FormatMp3LengthText(double(m_totalSamples.load()), rate)).c_str());
    SetInformationReady(IsFrameIndexComplete());
    SetScanProgress(1.0f);
    if (m_tagsAfterScanPending.exchange(false) && m_writeTagsAfterScan.load())
        if (ISongWriterLink* writer = songrecord::WriterLink())
            writer->QueueFullWrite(this);
    m_scanRequested = false;
}
