/*
 * Records a stereo mix to WAV or AIFF files. The audio side pushes float frames, which are
 * metered, converted to PCM and copied into a ring without taking a lock; a writer thread drains
 * the ring into a file in a temp folder and brings its header up to date after each write.
 * Starting opens the file before pushes are let in; stopping refuses pushes, ends the thread and
 * then closes the file. SaveRecording moves the result out under a given name. m_fileLock guards
 * the open file together with its path and size.
 */
#include "audio/RecordingManager.h"

#include "audio/NativeMixer.h"
#include "core/DateTimeText.h"
#include "core/LibraryRootFolder.h"
#include "core/LogFiles.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "platform/FileStatus.h"
#include "platform/RenameNoReplace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

constexpr char16_t kLogName[] = u"MicManager.log";
// WAVE has 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header. AIFF has 12 of
// FORM header, 26 of COMM, and 16 of SSND with its offset and block size.
constexpr size_t kWaveHeaderBytes = 44;
constexpr size_t kAiffHeaderBytes = 54;
constexpr uint32_t kLogMargin = 24;

std::atomic<uint32_t> g_splitBytes{CRecordingManager::kSplitBytes};
std::atomic<uint32_t> g_writerStallMs{0};

void Log(const std::u16string& text) { AppendToLogFile(text, kLogName, true); }

void PutLittle(uint8_t* p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutBig(uint8_t* p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// The sample rate as an 80-bit IEEE 754 extended number: sign 0, biased
// exponent, 64-bit mantissa with its leading 1 explicit.
void PutExtended(uint8_t* p, uint32_t rate)
{
    std::memset(p, 0, 10);
    if (rate == 0)
        return;
    // Shifting until bit 31 is set normalizes the mantissa and counts the exponent down: 44100
    // takes 16 shifts, giving mantissa 0xAC440000 and exponent 15, stored as 16398 (0x400E). Zero
    // has no leading 1 and would loop forever, hence the early return.
    int exponent = 31;
    while (!(rate & 0x80000000u)) {
        rate <<= 1;
        --exponent;
    }
    PutBig(p, static_cast<uint32_t>(16383 + exponent), 2);
    PutBig(p + 2, rate, 4); // the low 32 bits of the mantissa stay 0
}

std::u16string RecordingFolder(bool temp)
{
    const std::u16string root = GetLibraryRootFolder();
    if (root.empty())
        return {};
    return root + (temp ? u"/Recording temp" : u"/Recording");
}

bool MakeFolder(const std::u16string& folder)
{
    // create_directory returns false for a folder that already exists, so the answer comes from
    // is_directory. The parent must exist.
    std::error_code error;
    std::filesystem::create_directory(std::filesystem::path(WideToUtf8(folder)), error);
    return std::filesystem::is_directory(std::filesystem::path(WideToUtf8(folder)), error);
}

// Folds ASCII capitals in the text only, so end must be given in lower case.
bool EndsWithNoCase(const std::u16string& text, const std::u16string& end)
{
    if (text.size() < end.size())
        return false;
    for (size_t i = 0; i < end.size(); ++i) {
        char16_t a = text[text.size() - end.size() + i];
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a - u'A' + u'a');
        if (a != end[i])
            return false;
    }
    return true;
}

bool IsPlainFileName(const std::u16string& name)
{
    // Keeps the name to one entry of the folder it is joined to. An embedded NUL would cut the
    // path short once it is used as a C string.
    return !name.empty() && name.front() != u'.' && name.find(u'/') == std::u16string::npos &&
           name.find(u'\\') == std::u16string::npos && name.find(u"..") == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos;
}

std::atomic<CRecordingManager*> g_attached{nullptr};

void TapAttached(const float* interleaved, int frames, float gain)
{
    if (CRecordingManager* recorder = g_attached.load(std::memory_order_acquire))
        recorder->PushFloatFrames(interleaved, frames, gain);
}

void WakeAttached()
{
    if (CRecordingManager* recorder = g_attached.load(std::memory_order_acquire))
        if (recorder->IsRecording())
            recorder->Wake();
}

} // namespace

void AttachRecordingManagerToInputs(CRecordingManager* recorder)
{
    // The pointer is published before the hooks are set and cleared before they are removed, so a
    // hook that starts after a detach finds null. The recorder is not owned here and its
    // destructor does not detach it: pass null before destroying it.
    g_attached.store(recorder, std::memory_order_release);
    CNativeMixer::SetRecordSource(recorder ? recorder->GetRecordSource() : 0);
    CNativeMixer::SetRecordTapHook(recorder ? TapAttached : nullptr);
    CNativeMixer::SetRecorderWakeHook(recorder ? WakeAttached : nullptr);
}

CRecordingManager::CRecordingManager()
    : CThreadedTask(u"Recording manager"), m_ring(kRingBytes), m_work(kRingBytes)
{
}

CRecordingManager::~CRecordingManager() { StopRecording(); }

void CRecordingManager::SetSplitBytesForTesting(uint32_t bytes) { g_splitBytes.store(bytes); }
void CRecordingManager::SetWriterStallForTesting(uint32_t milliseconds) { g_writerStallMs.store(milliseconds); }

void CRecordingManager::SetRecordSource(int bitDepthChoice, int source)
{
    StopRecording();
    m_bitDepthChoice = bitDepthChoice;
    m_source = source;
    if (g_attached.load(std::memory_order_acquire) == this)
        CNativeMixer::SetRecordSource(source);
    // The source number travels in the pointer value itself; receivers must cast it back and not
    // follow it.
    SendInternalMessage(kRecordSourceChanged, reinterpret_cast<void*>(static_cast<intptr_t>(source)), this);
}

std::u16string CRecordingManager::Extension() const { return m_fileFormat == kWaveFormat ? u".wav" : u".aif"; }

std::u16string CRecordingManager::GetRecordingName() const
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    return m_path;
}

std::optional<std::u16string> CRecordingManager::MakeRecordingFileName() const
{
    return FreeRecordingName(Extension());
}

std::optional<std::u16string> CRecordingManager::FreeRecordingName(const std::u16string& extension)
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root))
        return std::nullopt;
    const std::u16string folder = RecordingFolder(false);
    // Takes the lowest free number for this extension: with 1 and 3 present the answer is 2. The
    // look reserves nothing, so callers still need a rename or open that refuses to replace.
    for (int i = 1; i <= kHighestNumber; ++i) {
        const std::u16string name = u"Tarvex Recording " + Utf8ToWide(std::to_string(i));
        if (!platform::PathEntryExists(WideToUtf8(folder + u"/" + name + extension)))
            return name;
    }
    return std::nullopt;
}

int CRecordingManager::KeepLeftoverRecordings()
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root))
        return 0;
    const std::filesystem::path temp(WideToUtf8(RecordingFolder(true)));
    const std::u16string folder = RecordingFolder(false);
    std::error_code error;
    if (!std::filesystem::is_directory(temp, error) || !MakeFolder(folder))
        return 0;
    // Files are gathered first and moved after the walk, so the renames do not disturb the
    // iterator. When file_size fails it returns the largest possible value, so such a file is
    // kept, not removed.
    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        const std::u16string name = PathFromBytes(entry.path().filename().string());
        const bool wave = EndsWithNoCase(name, u".wav");
        const size_t header = wave ? kWaveHeaderBytes : kAiffHeaderBytes;
        if (!(wave || EndsWithNoCase(name, u".aif")) || !entry.is_regular_file(error))
            continue;
        // A file with no sound after its header holds nothing to keep; it
        // goes, so the next recording can take its name.
        if (entry.file_size(error) > header)
            leftovers.push_back(entry.path());
        else
            std::filesystem::remove(entry.path(), error);
    }
    std::sort(leftovers.begin(), leftovers.end());
    int kept = 0;
    for (const std::filesystem::path& from : leftovers) {
        const std::u16string name = PathFromBytes(from.filename().string());
        const std::u16string extension = name.substr(name.size() - 4);
        std::u16string target = folder + u"/" + name;
        // The old name is tried first, then one free number. The header is not touched, since
        // WriterStep patches it after each write.
        bool moved = platform::RenameWithoutReplacing(from.string(), WideToUtf8(target));
        if (!moved) {
            if (const std::optional<std::u16string> free = FreeRecordingName(extension)) {
                target = folder + u"/" + *free + extension;
                moved = platform::RenameWithoutReplacing(from.string(), WideToUtf8(target));
            }
        }
        if (moved) {
            ++kept;
            Log(u"Recording kept from an earlier run as " + target + u" - at " + GetCurrentDateTimeText());
        } else {
            Log(u"Recording left from an earlier run could not be kept: " + name + u" - at " +
                GetCurrentDateTimeText());
        }
    }
    return kept;
}

// The order matters. The earlier recording is stopped before the temp folder is swept, so a
// finished take that was not saved is moved to the recording folder here. The ring is reset while
// m_recording is false and Push turns callers away; the release store lets them in once the file
// exists.
bool CRecordingManager::StartRecording(uint32_t sampleRate)
{
    Log(u"\nRecording started at " + GetCurrentDateTimeText());
    StopRecording();
    KeepLeftoverRecordings();
    m_write.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    m_frameBytes.store(FrameBytes(), std::memory_order_relaxed);
    m_framesTaken.store(0, std::memory_order_relaxed);
    m_clockRate.store(sampleRate, std::memory_order_relaxed);
    if (!CreateFile(sampleRate))
        return false;
    if (!m_ringTouched) { // before the audio thread may push into it
        std::memset(m_ring.data(), 0, m_ring.size());
        m_ringTouched = true;
    }
    m_recording.store(true, std::memory_order_release);
    StartThread();
    SendInternalMessage(kStartedRecording, nullptr, this);
    return true;
}

void CRecordingManager::StopRecording()
{
    // The exchange lets one caller through and makes Push refuse new frames. The last WriterStep
    // must come before FinishFile: with m_file already null it would return at once and the tail
    // of the ring would be lost.
    if (!m_recording.exchange(false, std::memory_order_acq_rel))
        return;
    StopThread(); // the thread's end runs one more step
    FinishFile();
    SendInternalMessage(kStoppedRecording, nullptr, this);
    Log(u"Recording ended at " + GetCurrentDateTimeText());
}

bool CRecordingManager::CreateFile(uint32_t sampleRate)
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    return OpenNextFile(sampleRate);
}

// Needs m_fileLock held: CreateFile takes it and WriterStep already has it, so locking here would
// deadlock. Members change only once the file is open, so a failure leaves the old path and size
// in place.
bool CRecordingManager::OpenNextFile(uint32_t sampleRate)
{
    const std::optional<std::u16string> name = MakeRecordingFileName();
    const std::u16string temp = RecordingFolder(true);
    if (!name || !MakeFolder(RecordingFolder(false)) || !MakeFolder(temp))
        return false;
    const std::u16string path = temp + u"/" + *name + Extension();
    // Never over an existing file: one that could not be kept above stays.
    std::FILE* file = std::fopen(WideToUtf8(path).c_str(), "wbx");
    if (!file)
        return false;
    m_file = file;
    m_path = path;
    m_sampleRate = sampleRate;
    m_dataBytes = 0;
    m_fileBits = GetBitsPerSample();
    m_fileIsWave = m_fileFormat == kWaveFormat;
    // On disk at once: a recording cut before the writer's first step is
    // still a readable, empty file.
    PatchHeader();
    return true;
}

// Each size field counts what follows it: data plus 36 for RIFF (44 less the first 8), data plus
// 46 for FORM, data plus 8 for SSND. One second of 16-bit sound at 44100 Hz has 44100 * 4 = 176400
// data bytes, so they read 176436, 176446 and 176408.
void CRecordingManager::WriteHeader()
{
    uint8_t header[kAiffHeaderBytes] = {};
    const uint32_t channels = 2;
    const uint32_t frameBytes = channels * static_cast<uint32_t>(m_fileBits) / 8;
    const uint32_t frames = frameBytes ? m_dataBytes / frameBytes : 0;
    size_t size = kWaveHeaderBytes;
    if (m_fileIsWave) {
        std::memcpy(header, "RIFF", 4);
        PutLittle(header + 4, m_dataBytes + 36, 4);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        PutLittle(header + 16, 16, 4);
        PutLittle(header + 20, 1, 2);
        PutLittle(header + 22, channels, 2);
        PutLittle(header + 24, m_sampleRate, 4);
        PutLittle(header + 28, m_sampleRate * frameBytes, 4);
        PutLittle(header + 32, frameBytes, 2);
        PutLittle(header + 34, static_cast<uint32_t>(m_fileBits), 2);
        std::memcpy(header + 36, "data", 4);
        PutLittle(header + 40, m_dataBytes, 4);
    } else {
        size = kAiffHeaderBytes;
        std::memcpy(header, "FORM", 4);
        PutBig(header + 4, m_dataBytes + 46, 4);
        std::memcpy(header + 8, "AIFFCOMM", 8);
        PutBig(header + 16, 18, 4);
        PutBig(header + 20, channels, 2);
        PutBig(header + 22, frames, 4);
        PutBig(header + 26, static_cast<uint32_t>(m_fileBits), 2);
        PutExtended(header + 28, m_sampleRate);
        std::memcpy(header + 38, "SSND", 4);
        PutBig(header + 42, m_dataBytes + 8, 4);
        // offset and block size 0
    }
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(header, 1, size, m_file);
    // Back to the end, or the next write would overwrite samples just after the header.
    std::fseek(m_file, 0, SEEK_END);
}

void CRecordingManager::PatchHeader()
{
    if (!m_file)
        return;
    WriteHeader();
    // Hands samples and header from the stdio buffer to the system, so they survive a crash of the
    // program.
    std::fflush(m_file);
}

void CRecordingManager::FinishFile()
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (!m_file)
        return;
    PatchHeader();
    std::fclose(m_file);
    // m_path and m_dataBytes stay set, because SaveRecording needs them after the close.
    m_file = nullptr;
}

// Built for one pushing thread and one reading thread. Acquiring m_read ensures that the writer
// has finished with the space it gave back. Only whole frames go in: of 10 bytes with 4-byte
// frames, 8 are stored. Frames that do not fit are dropped from the end of the block and counted
// instead of waited for.
size_t CRecordingManager::Push(const uint8_t* bytes, size_t length)
{
    const size_t frame = m_frameBytes.load(std::memory_order_relaxed);
    if (!m_recording.load(std::memory_order_acquire) || frame == 0)
        return 0;
    const size_t write = m_write.load(std::memory_order_relaxed);
    const size_t read = m_read.load(std::memory_order_acquire);
    const size_t used = write >= read ? write - read : write + kRingBytes - read;
    // One frame stays free, so that a full ring is not read as empty.
    const size_t space = (kRingBytes - used - 1) / frame * frame;
    const size_t whole = length / frame * frame;
    const size_t taken = whole < space ? whole : space;
    if (taken < whole)
        m_droppedFrames.fetch_add((whole - taken) / frame, std::memory_order_relaxed);
    // A block that crosses the ring's end is copied in two parts: with 8 bytes left there, 20
    // bytes go as 8 and then 12 at the start. The release store follows both copies, so the writer
    // never sees an index ahead of its bytes.
    const size_t first = taken < kRingBytes - write ? taken : kRingBytes - write;
    std::memcpy(m_ring.data() + write, bytes, first);
    std::memcpy(m_ring.data(), bytes + first, taken - first);
    m_write.store((write + taken) % kRingBytes, std::memory_order_release);
    m_framesTaken.fetch_add(taken / frame, std::memory_order_relaxed);
    return taken;
}

void CRecordingManager::PushFloatFrames(const float* interleaved, int frames, float gain)
{
    if (!interleaved || frames <= 0)
        return;
    // Metering comes before the test, so levels move even when nothing is being recorded.
    MeterFrames(interleaved, frames, gain);
    if (!m_recording.load(std::memory_order_acquire))
        return;
    const bool wide = m_frameBytes.load(std::memory_order_relaxed) == 6;
    // Scaling is symmetric: in 16 bits -1.0 gives -32767, and 0.5 gives 16383.5, rounded away from
    // zero to 16384. A NaN fails value == value and becomes silence.
    const double full = wide ? 8388607.0 : 32767.0;
    const int bytes = wide ? 3 : 2;
    for (int done = 0; done < frames; done += kConvertFrames) {
        const int count = std::min(kConvertFrames, frames - done);
        uint8_t* out = m_convert;
        for (int i = 0; i < count * 2; ++i) {
            double value = static_cast<double>(interleaved[2 * done + i]) * gain;
            value = value > 1.0 ? 1.0 : (value < -1.0 ? -1.0 : (value == value ? value : 0.0));
            const auto sample = static_cast<int32_t>(std::lround(value * full));
            for (int b = 0; b < bytes; ++b)
                *out++ = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * b));
        }
        Push(m_convert, static_cast<size_t>(out - m_convert));
    }
}

void CRecordingManager::MeterFrames(const float* interleaved, int frames, float gain)
{
    float peak[2] = {0.0f, 0.0f};
    for (int i = 0; i < frames * 2; ++i) {
        const float value = std::fabs(interleaved[i] * gain);
        if (value > peak[i & 1]) // a NaN is never larger
            peak[i & 1] = value;
    }
    // A block can raise a stored peak but not lower it, so a short peak stays until
    // ReadLevelMeters takes it. Exactly 1.0 already counts as clipped.
    for (int c = 0; c < 2; ++c)
        if (peak[c] > m_peak[c].load(std::memory_order_relaxed))
            m_peak[c].store(peak[c], std::memory_order_relaxed);
    if (peak[0] >= 1.0f || peak[1] >= 1.0f)
        m_clipped.store(true, std::memory_order_relaxed);
    m_levelFresh.store(true, std::memory_order_release);
}

bool CRecordingManager::ReadLevelMeters(float& left, float& right, bool& clipped)
{
    // The acquire pairs with the release in MeterFrames. Reading resets the peaks, so two readers
    // would take levels from each other; with no new block the arguments are left alone.
    if (!m_levelFresh.exchange(false, std::memory_order_acq_rel))
        return false;
    left = m_peak[0].exchange(0.0f, std::memory_order_relaxed);
    right = m_peak[1].exchange(0.0f, std::memory_order_relaxed);
    clipped = m_clipped.exchange(false, std::memory_order_relaxed);
    return true;
}

uint32_t CRecordingManager::GetRecordingMilliseconds() const
{
    const uint32_t rate = m_clockRate.load(std::memory_order_relaxed);
    if (rate == 0)
        return 0;
    // Counts frames the ring accepted, whether or not they are on disk yet, and leaves dropped
    // ones out: 66150 frames at 44100 Hz give 1500 ms.
    return static_cast<uint32_t>(m_framesTaken.load(std::memory_order_relaxed) * 1000u / rate);
}

void CRecordingManager::DoWork() { WriterStep(); }

// Picks up what was pushed between the last regular step and the moment StopRecording closed the
// ring to new frames.
void CRecordingManager::OnThreadEnd() { WriterStep(); }

void CRecordingManager::WriterStep()
{
    if (const uint32_t stall = g_writerStallMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    // Held through the disk write. Push does not take this lock, so the audio thread is not held
    // up by the disk.
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (!m_file)
        return;
    const size_t frame = m_frameBytes.load(std::memory_order_relaxed);
    const size_t read = m_read.load(std::memory_order_relaxed);
    const size_t write = m_write.load(std::memory_order_acquire);
    size_t available = write >= read ? write - read : write + kRingBytes - read;
    available = available / frame * frame;
    if (available == 0)
        return;
    if (available > kRingBytes - kLogMargin)
        Log(u"Circular buffer is within 24 of being maxed out - at " + GetCurrentDateTimeText());
    // The bytes in file order: little endian for WAV, big endian for AIFF.
    for (size_t i = 0; i < available; ++i)
        m_work[i] = m_ring[(read + i) % kRingBytes];
    // Push received the samples low byte first, so each one is turned round: 24-bit 56 34 12
    // becomes 12 34 56.
    if (!m_fileIsWave) {
        const size_t sample = static_cast<size_t>(m_fileBits / 8);
        for (size_t i = 0; i + sample <= available; i += sample)
            std::reverse(m_work.begin() + static_cast<long>(i), m_work.begin() + static_cast<long>(i + sample));
    }
    const size_t written = std::fwrite(m_work.data(), 1, available, m_file);
    m_dataBytes += static_cast<uint32_t>(written / frame * frame);
    // The space is given back only after its bytes were copied to m_work, or Push could overwrite
    // them unread.
    m_read.store((read + available) % kRingBytes, std::memory_order_release);
    PatchHeader();
    // The audio thread only counts drops; the logging is done here. With 300 in all and 200
    // already logged, the line says 100.
    const uint64_t dropped = m_droppedFrames.load(std::memory_order_relaxed);
    if (dropped != m_loggedDrops) {
        Log(u"Recording dropped " + Utf8ToWide(std::to_string(dropped - m_loggedDrops)) +
            u" frames: the writer fell behind - at " + GetCurrentDateTimeText());
        m_loggedDrops = dropped;
    }
    // A very long recording goes on in the next file.
    if (m_dataBytes > g_splitBytes.load()) {
        // PatchHeader has just completed the header, so a plain close is enough; FinishFile would
        // deadlock on the lock held here. The full file moves out before the next one opens, so
        // that the name search finds its number taken. Bytes still in the ring go into the new
        // file.
        std::FILE* file = m_file;
        m_file = nullptr;
        std::fclose(file);
        const std::u16string full = m_path;
        const uint32_t rate = m_sampleRate;
        const size_t slash = full.find_last_of(u'/');
        const std::u16string name = full.substr(slash + 1, full.size() - slash - 1 - 4);
        const std::u16string target = RecordingFolder(false) + u"/" + name + Extension();
        platform::RenameWithoutReplacing(WideToUtf8(full), WideToUtf8(target));
        if (!OpenNextFile(rate))
            Log(u"Recording could not go on in a new file - at " + GetCurrentDateTimeText());
    }
}

CRecordingManager::ESaveResult CRecordingManager::SaveRecording(const std::u16string& name)
{
    if (!IsPlainFileName(name))
        return ESaveResult::kBadName;
    std::lock_guard<std::mutex> guard(m_fileLock);
    // An open file means a recording still runs. A save sets m_dataBytes to zero, so saving twice
    // finds nothing the second time, while m_path then names the saved file.
    if (m_file || m_path.empty() || m_dataBytes == 0)
        return ESaveResult::kNothingToSave;
    const std::u16string folder = RecordingFolder(false);
    if (folder.empty() || !MakeFolder(folder))
        return ESaveResult::kFailed;
    std::u16string target = folder + u"/" + name;
    if (!EndsWithNoCase(name, u".wav") && !EndsWithNoCase(name, u".aif"))
        target += Extension();
    // The rename itself is the test for a taken name, leaving no gap between check and move; the
    // lookup afterwards only explains the failure.
    if (!platform::RenameWithoutReplacing(WideToUtf8(m_path), WideToUtf8(target)))
        return platform::PathEntryExists(WideToUtf8(target)) ? ESaveResult::kNameTaken : ESaveResult::kFailed;
    m_path = target;
    m_dataBytes = 0;
    return ESaveResult::kSaved;
}
