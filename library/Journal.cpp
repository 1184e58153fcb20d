/*
 * Stores queued library changes in an append-only file of tagged records, each a 4-byte tag, a
 * 4-byte big-endian payload length and the payload. A change waits in m_queue until a pass opens
 * the file, cuts off a partial tail, builds the record in m_buffer and appends it whole; only then
 * does it leave the queue. m_queueLock guards the queue, while m_mutex is held from OpenForAppend
 * to CloseFile. Reading uses the same m_buffer and read position, so one object cannot build a
 * record and read one at the same time. m_verifiedEnd remembers how far the file is known to hold
 * whole records.
 */
#include "library/Journal.h"

#include "core/DateTimeText.h"
#include "core/LibraryRootFolder.h"
#include "core/LogFiles.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "platform/AppendFile.h"
#include "platform/Drives.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cstring>

// Converts every backslash whatever the drive, unlike PathFromStoredText, which does so only where
// m_backslashSeparates is set.
void OlderPathText(std::u16string& text)
{
    std::replace(text.begin(), text.end(), u'\\', u'/');
}

// Takes the tag from its highest byte down, the order it has in the file: 0x6F74726B gives "otrk".
// Bytes outside printable ASCII become a dot, so 0x00414243 gives ".ABC".
std::string JournalTagText(uint32_t tag)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
        text.push_back(c >= 0x20 && c < 0x7F ? c : '.');
    }
    return text;
}

// The drive test reads m_driveRoot and not the parameter, which has been moved from by then.
// m_buffer is a reference into m_bufferStorage, so the storage must exist first. An empty root
// counts as a drive where the backslash is an ordinary character.
CJournal::CJournal(uint16_t volumeKey, std::u16string driveRoot, int32_t folderKind)
    : m_volumeKey(volumeKey),
      m_driveRoot(std::move(driveRoot)),
      m_backslashSeparates(!m_driveRoot.empty() && platform::PathIsOnWindowsFileSystem(WideToUtf8(m_driveRoot))),
      m_bufferStorage(std::make_unique<std::array<uint8_t, kBufferSize>>()),
      m_buffer(*m_bufferStorage),
      m_folderKind(folderKind)
{
}

// Syncs what was appended and releases the mutex if a pass is still open; changes still queued are
// not written here.
CJournal::~CJournal()
{
    CloseFile();
}

void CJournal::SetPath(const std::u16string& path)
{
    // An existing mutex is waited for first, so the path does not change in the middle of an
    // append pass. If the wait fails, the old path stays.
    const bool hadMutex = m_mutex.IsCreated();
    if (hadMutex && !m_mutex.Wait())
        return;
    if (path != m_path || !hadMutex) {
        if (hadMutex)
            m_mutex.Release();
        m_mutex.Close();
        m_path = path;
        // The verified end belongs to the old file; -1 makes the next RepairTail walk the new one
        // from its start.
        m_verifiedEnd = -1;
        if (!m_readOnly)
            m_mutex.Create(CNamedMutex::NormaliseName(path));
        return;
    }
    m_mutex.Release();
}

// ---- Queue ------------------------------------------------------------------

bool CJournal::HasPending()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return !m_queue.empty();
}

size_t CJournal::PendingCount()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_queue.size();
}

// Takes ownership of the change. In a read-only journal the change is discarded, and so is a null
// one.
void CJournal::QueueChange(std::unique_ptr<CJournalQueueObject> change)
{
    if (!change || m_readOnly)
        return;
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_changed = true;
        // A full queue gives up its oldest change to take the new one. The count is reported in
        // the log by the next successful OpenForAppend.
        if (m_queue.size() >= kMaxQueuedChanges) {
            m_queue.pop_front();
            ++m_droppedChanges;
        }
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(change));
    }
    // The hook runs only when the queue goes from empty to not empty, and after the lock is
    // released, so it may itself call HasPending or PendingCount without a deadlock.
    if (wasEmpty && m_queuedHook)
        m_queuedHook();
}

void CJournal::QueueTrack(CSongInfo* song, bool add)
{
    if (!song)
        return;
    QueueChange(std::make_unique<CJournalQueueObject_Track>(song, add));
}

// The queue keeps ownership. The pointer is good only until the first change is popped, cleared or
// pushed out by a full queue, and the lock no longer protects it after the return.
CJournalQueueObject* CJournal::PeekChange()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_queue.empty() ? nullptr : m_queue.front().get();
}

// Decides what becomes of the first change. One that could not be built is logged and dropped,
// since it would otherwise block those behind it; one that was appended is popped; one whose
// append failed stays. The result is false only in the last case, which tells the caller to stop
// the pass.
bool CJournal::FinishChange(bool built, bool openedHere, const std::u16string& logFirst,
                            const std::u16string& logSecond)
{
    bool advanced = true;
    if (!built) {
        LogLines(logFirst, logSecond);
        ClearBuffer();
        PopChange();
    } else if (FlushBuffer()) {
        PopChange();
    } else {
        advanced = false; // stays first in the queue for the next pass
    }
    if (openedHere)
        CloseFile();
    return advanced;
}

bool CJournal::AppendFirstChangeBuiltBy(const std::u16string& leftOut, const std::function<bool()>& build)
{
    // Inside a pass that already has the file open, the file is left open for the next change;
    // otherwise it is opened and closed around this one change.
    const bool openedHere = !IsFileOpen();
    if (openedHere && !OpenForAppend())
        return false;
    ClearBuffer();
    // The version has to stand in front of the first change of an empty file. OpenFileSize gives
    // -1 for a file that is not open, so 0 really means empty.
    if (OpenFileSize() == 0)
        WriteVersion();
    if (build())
        return FinishChange(true, openedHere, {}, {});
    return FinishChange(false, openedHere, leftOut + u" - " + GetCurrentDateTimeText(), u"Path: " + GetPath());
}

bool CJournal::RefreshQueued(const std::function<bool(CJournalQueueObject&)>& refresh)
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    // Runs from the newest change to the oldest and leaves out index 0, because PeekChange may
    // have handed that one to a writer: with three queued, indexes 2 and 1 are offered. The
    // callback runs under m_queueLock, which is not recursive, so it must not call the queue
    // methods.
    for (size_t i = m_queue.size(); i > 1; --i) {
        if (refresh(*m_queue[i - 1]))
            return true;
    }
    return false;
}

void CJournal::PopChange()
{
    std::unique_ptr<CJournalQueueObject> first;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_queue.empty())
            return;
        first = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // Deleted outside the lock: a track change releases its song.
}

void CJournal::ClearQueue()
{
    // Declared before the guard and so destroyed after it: the changes are deleted once the lock
    // is free, as in PopChange.
    std::deque<std::unique_ptr<CJournalQueueObject>> gone;
    std::lock_guard<std::mutex> guard(m_queueLock);
    gone.swap(m_queue);
}

// ---- Appending --------------------------------------------------------------

bool CJournal::IsFileOpen() const
{
    return m_file && m_file->IsOpen();
}

int64_t CJournal::OpenFileSize()
{
    return IsFileOpen() ? m_file->Size() : -1;
}

// Runs between the two attempts to open the file, for the case that its folder is gone. A folder
// kind without a case here leaves only the plain second attempt.
void CJournal::RecreateFolder()
{
    switch (m_folderKind) {
    case kLibraryFolder:
        GetLibraryRootForPath(m_driveRoot, true);
        break;
    case kSubcratesFolder:
        GetSubcratesFolder(m_driveRoot, true);
        break;
    case kHistoryFolder:
        GetHistoryFolder(m_driveRoot, true);
        break;
    case kHistorySessionsFolder:
        GetHistorySessionsFolder(m_driveRoot);
        break;
    default:
        break;
    }
}

// Success leaves both the file open and the mutex held, and CloseFile must follow; every failure
// returns with the mutex as it was found. A mutex already held means a pass is under way, so it is
// refused and not waited for.
bool CJournal::OpenForAppend()
{
    if (m_readOnly || m_path.empty() || IsFileOpen())
        return false;
    if (m_mutex.IsHeld() || !m_mutex.Wait())
        return false;
    if (!m_file)
        m_file = std::make_unique<platform::CAppendFile>();
    const std::string path = WideToUtf8(GetPath());
    bool opened = m_file->Open(path);
    if (!opened) {
        RecreateFolder();
        opened = m_file->Open(path);
    }
    if (!opened) {
        // The changes stay queued for the next pass; say so once.
        if (!m_openFailed.exchange(true) && !m_openFailureLogged) {
            m_openFailureLogged = true;
            LogLines(u"Library file cannot be appended to - " + GetCurrentDateTimeText(),
                     u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(m_file->Error()) + u"\nPending: " +
                         Utf8ToWide(std::to_string(PendingCount())));
        }
        ReportWriteFailure(m_file->Error());
        m_mutex.Release();
        return false;
    }
    if (m_openFailed.exchange(false))
        LogLines(u"Library file can be appended to again - " + GetCurrentDateTimeText(), u"Path: " + GetPath());
    // Cleared before any append of this pass, because CloseFile uses it to decide whether to sync
    // and whether to move m_verifiedEnd.
    m_appendedThisPass = false;
    // Must come before the first append: after a record cut short, a reader would take the new
    // record's bytes as the rest of the old payload.
    RepairTail();
    uint64_t dropped = 0;
    {
        // The count is taken and reset under the lock, but logged after it, so threads that queue
        // changes do not wait for the log file.
        std::lock_guard<std::mutex> guard(m_queueLock);
        dropped = m_droppedChanges;
        m_droppedChanges = 0;
    }
    if (dropped != 0)
        LogLines(u"Queued changes dropped - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nChanges Dropped: " + Utf8ToWide(std::to_string(dropped)));
    return true;
}

// May be called with nothing open. The mutex is released last, after the sync and the close, so
// the next holder finds the finished file.
void CJournal::CloseFile()
{
    if (IsFileOpen()) {
        if (m_appendedThisPass && !m_file->Sync())
            LogLines(u"Library file not synced - " + GetCurrentDateTimeText(),
                     u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(m_file->Error()));
        const int64_t size = m_file->Size();
        // Moves only an end that was already known: if it was 100 and this pass appended 20 bytes,
        // it becomes 120 and the next RepairTail returns at once. An unknown end stays -1 and the
        // file is walked again.
        if (m_verifiedEnd >= 0 && size >= 0 && m_appendedThisPass)
            m_verifiedEnd = size; // our own appends are whole records
        m_file->Close();
        m_appendedThisPass = false;
    }
    if (m_mutex.IsHeld())
        m_mutex.Release();
}

// Walks the top-level records from the last point known to be whole; a
// tail that holds no whole record (a header cut short, a payload past the
// end, zero bytes to the end) is cut off.
void CJournal::RepairTail()
{
    const int64_t size = m_file->Size();
    if (size < 0)
        return;
    // An unchanged size means nothing was added since the last check, which spares walking the
    // whole file on every pass.
    if (m_verifiedEnd == size)
        return;
    // A file now shorter than the verified end was changed from outside this object's appends, so
    // the walk starts again at 0.
    int64_t position = m_verifiedEnd >= 0 && m_verifiedEnd < size ? m_verifiedEnd : 0;
    // The file that is open for appending is the one read and cut, never
    // whatever its name leads to by now.
    std::FILE* file = m_file->OpenReadStream();
    if (!file)
        return;
    // Stays -1 while the records are whole. For example, in a file of 50 bytes a record at 0 with
    // length 12 ends at 20; if the next one claims 40 bytes, 20 + 8 + 40 is past 50, so the cut is
    // at 20 and 30 bytes go.
    int64_t cutAt = -1;
    while (position < size) {
        if (std::fseek(file, static_cast<long>(position), SEEK_SET) != 0)
            break;
        uint8_t header[8] = {};
        const size_t got = std::fread(header, 1, sizeof header, file);
        const uint32_t tag = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                             header[3];
        if (got >= 4 && tag == 0) {
            // A run of zero bytes: the reader skips it; one that reaches the
            // end would join the next record's first bytes.
            int64_t next = position;
            // The header read has moved the stream up to 8 bytes on, so the zeros are counted
            // again from the start of the run.
            std::fseek(file, static_cast<long>(position), SEEK_SET);
            int c = 0;
            while ((c = std::fgetc(file)) == 0)
                ++next;
            if (c == EOF) {
                cutAt = position;
                break;
            }
            // The first byte that is not zero begins the next header to check; the zeros in the
            // middle of the file stay.
            position = next;
            continue;
        }
        if (got < sizeof header) {
            cutAt = position;
            break;
        }
        const uint32_t length = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) |
                                (uint32_t(header[6]) << 8) | header[7];
        // The length is widened to 64 bits before the sum, so a damaged length near 4 GB cannot
        // wrap and pass as whole.
        if (position + 8 + int64_t(length) > size) {
            cutAt = position;
            break;
        }
        position += 8 + int64_t(length);
    }
    std::fclose(file);
    if (cutAt < 0) {
        m_verifiedEnd = size;
        return;
    }
    const int64_t removed = size - cutAt;
    if (removed > kMaxInterruptedTail) {
        // Not what an interrupted append leaves: keep the bytes, say so.
        LogLines(u"Damaged library file left as it is - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nOffset: " + Utf8ToWide(std::to_string(cutAt)) + u"\nBytes: " +
                     Utf8ToWide(std::to_string(removed)));
        // Treats the damage as dealt with, so later passes do not walk and log it again; new
        // records are appended behind it.
        m_verifiedEnd = size;
        return;
    }
    if (m_file->TruncateTo(cutAt)) {
        LogLines(u"Partial record removed - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nBytes Removed: " + Utf8ToWide(std::to_string(removed)));
        // Set only when the cut worked. After a failed cut the old value stays and the next pass
        // tries again.
        m_verifiedEnd = cutAt;
    } else {
        LogLines(u"Partial record could not be removed - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(m_file->Error()));
    }
}

// Appends queued changes in order within a single open and close, so there is one sync for the
// whole pass. When WriteOne returns false the loop ends, and what is still queued waits for a
// later pass.
void CJournal::Flush()
{
    if (!HasPending() || m_readOnly)
        return;
    if (!OpenForAppend())
        return;
    while (HasPending()) {
        if (!WriteOne())
            break;
    }
    CloseFile();
}

// ---- Buffer writers ---------------------------------------------------------

void CJournal::ClearBuffer()
{
    m_bufferLength = 0;
    m_readPosition = 0;
    m_overflowed = false;
}

// The comparison is strict, so a buffer is never filled to its last byte: with 4 bytes left, 3 fit
// and 4 do not. The overflow flag stays set until ClearBuffer, so later small writes that do fit
// cannot make a record with a hole look complete to FlushBuffer.
bool CJournal::Fits(uint32_t bytes)
{
    if (uint64_t(m_bufferLength) + bytes < kBufferSize)
        return true;
    m_overflowed = true;
    return false;
}

// Highest byte first, whatever the machine's own order: 258 is stored as 00 00 01 02.
bool CJournal::WriteUInt32(uint32_t value)
{
    if (!Fits(4))
        return false;
    uint8_t* out = m_buffer.data() + m_bufferLength;
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
    m_bufferLength += 4;
    return true;
}

bool CJournal::WriteUInt16(uint16_t value)
{
    if (!Fits(2))
        return false;
    m_buffer[m_bufferLength] = uint8_t(value >> 8);
    m_buffer[m_bufferLength + 1] = uint8_t(value);
    m_bufferLength += 2;
    return true;
}

bool CJournal::WriteBool(bool value)
{
    if (!Fits(1))
        return false;
    m_buffer[m_bufferLength++] = value ? 1 : 0;
    return true;
}

bool CJournal::WriteBytes(const void* bytes, uint32_t length)
{
    // An empty write succeeds even with a null pointer.
    if (length == 0)
        return true;
    if (!bytes || !Fits(length))
        return false;
    std::memcpy(m_buffer.data() + m_bufferLength, bytes, length);
    m_bufferLength += length;
    return true;
}

bool CJournal::WriteTextChars(const std::u16string& text)
{
    if (text.empty())
        return true;
    // The size is checked before it is doubled and narrowed to 32 bits, so a huge text cannot wrap
    // to a small number that seems to fit.
    if (text.size() > kBufferSize || !Fits(uint32_t(text.size() * 2)))
        return false;
    // Two bytes for each UTF-16 unit, high byte first: "A" becomes 00 41. No terminator is
    // written; the length comes from the record header.
    uint8_t* out = m_buffer.data() + m_bufferLength;
    for (char16_t c : text) {
        *out++ = uint8_t(c >> 8);
        *out++ = uint8_t(c);
    }
    m_bufferLength += uint32_t(text.size() * 2);
    return true;
}

bool CJournal::WritePathChars(const std::u16string& text)
{
    // The program's separator is '/', what the format stores; a '\\' is a
    // byte of a name and stays one.
    return WriteTextChars(text);
}

// Overwrites bytes already written and never lengthens the buffer, so all four must lie below
// m_bufferLength.
bool CJournal::PatchUInt32(uint32_t position, uint32_t value)
{
    if (uint64_t(position) + 4 > m_bufferLength)
        return false;
    uint8_t* out = m_buffer.data() + position;
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
    return true;
}

// An empty text writes no record and still counts as success. Room for header and payload is
// checked together, so a record that does not fit leaves no lone header behind. The length counts
// bytes, not characters: "ab" has length 4 and takes 12 bytes in all.
bool CJournal::WriteTextRecord(uint32_t tag, const std::u16string& text)
{
    if (text.empty())
        return true;
    if (text.size() > kBufferSize || !Fits(8 + uint32_t(text.size() * 2)))
        return false;
    return WriteTag(tag) && WriteLength(uint32_t(text.size() * 2)) && WriteTextChars(text);
}

bool CJournal::WritePathRecord(uint32_t tag, const std::u16string& text)
{
    if (text.empty())
        return true;
    if (text.size() > kBufferSize || !Fits(8 + uint32_t(text.size() * 2)))
        return false;
    return WriteTag(tag) && WriteLength(uint32_t(text.size() * 2)) && WritePathChars(text);
}

bool CJournal::WriteUInt32Record(uint32_t tag, uint32_t value)
{
    // 12 is the 4-byte tag, the 4-byte length and the 4-byte value; the 16-bit and bool records
    // below count 10 and 9 the same way.
    return Fits(12) && WriteTag(tag) && WriteLength(4) && WriteUInt32(value);
}

bool CJournal::WriteUInt16Record(uint32_t tag, uint16_t value)
{
    return Fits(10) && WriteTag(tag) && WriteLength(2) && WriteUInt16(value);
}

bool CJournal::WriteBoolRecord(uint32_t tag, bool value)
{
    return Fits(9) && WriteTag(tag) && WriteLength(1) && WriteBool(value);
}

bool CJournal::WriteBytesRecord(uint32_t tag, const void* bytes, uint32_t length)
{
    // For a length too large for the buffer, kBufferSize is passed on instead of the sum. That can
    // never fit, so the record is refused and the overflow noted without 8 + length wrapping in 32
    // bits.
    return Fits(8 + uint64_t(length) < kBufferSize ? 8 + length : kBufferSize) && WriteTag(tag) &&
           WriteLength(length) && WriteBytes(bytes, length);
}

// Writes the header with length 0 and returns where it stands, for EndNestedRecord to fill in. The
// position is returned even when the header did not fit; the overflow flag then makes
// EndNestedRecord fail.
uint32_t CJournal::BeginNestedRecord(uint32_t tag)
{
    const uint32_t position = m_bufferLength;
    if (!Fits(8) || !WriteTag(tag) || !WriteLength(0))
        return position;
    return position;
}

bool CJournal::EndNestedRecord(uint32_t headerPosition)
{
    if (m_overflowed || uint64_t(headerPosition) + 8 > m_bufferLength)
        return false;
    // The length covers everything written since the header: with the header at 20 and the buffer
    // at 60, 60 - 20 - 8 = 32 is stored at offset 24. Inner records must therefore be ended before
    // the outer one.
    return PatchUInt32(headerPosition + 4, m_bufferLength - headerPosition - 8);
}

// The buffer is empty afterwards whatever the result, so a change that failed must be built again.
// An empty buffer counts as written, but does not mark the pass as having appended.
bool CJournal::FlushBuffer()
{
    if (m_overflowed || !IsFileOpen()) {
        ClearBuffer();
        return false;
    }
    const bool written = m_bufferLength == 0 || m_file->Append(m_buffer.data(), m_bufferLength);
    if (written && m_bufferLength != 0) {
        m_appendedThisPass = true;
        ReportWritten();
    }
    if (!written) {
        // Logged once for a run of failures (every pass retries).
        if (!m_writeFailing.load())
            LogLines(u"Record not appended - " + GetCurrentDateTimeText(),
                     u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(m_file->Error()) + u"\nPending: " +
                         Utf8ToWide(std::to_string(PendingCount())));
        // Comes after the log check above because it sets m_writeFailing; the other way round, the
        // first failure would never be logged.
        ReportWriteFailure(m_file->Error());
    }
    ClearBuffer();
    return written;
}

// ---- Reading ----------------------------------------------------------------

bool CJournal::ReadRecordHeader(std::FILE* file, uint32_t& tag, uint32_t& length)
{
    tag = 0;
    length = 0;
    if (!FillBuffer(file, 8))
        return false;
    tag = ReadUInt32();
    length = ReadUInt32();
    return true;
}

// False means the n bytes are not all there. A short read keeps the bytes it got, with
// m_bufferLength set to their number; a payload larger than the buffer leaves it empty.
bool CJournal::FillBuffer(std::FILE* file, uint32_t n)
{
    ClearBuffer();
    if (!file)
        return false;
    if (n > kBufferSize) {
        // Skipped unread; a skip past the end leaves the next read short.
        std::fseek(file, static_cast<long>(n), SEEK_CUR);
        return false;
    }
    if (n == 0)
        return true;
    m_bufferLength = static_cast<uint32_t>(std::fread(m_buffer.data(), 1, n, file));
    return m_bufferLength == n;
}

uint32_t CJournal::ReadUInt32()
{
    // The length is tested first because the unsigned subtraction would wrap below 4. With too few
    // bytes left the result is 0 and the position does not move, so a caller cannot tell this from
    // a stored 0.
    if (m_bufferLength < 4 || m_readPosition > m_bufferLength - 4)
        return 0;
    const uint8_t* in = m_buffer.data() + m_readPosition;
    m_readPosition += 4;
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}

uint16_t CJournal::ReadUInt16()
{
    if (m_bufferLength < 2 || m_readPosition > m_bufferLength - 2)
        return 0;
    const uint8_t* in = m_buffer.data() + m_readPosition;
    m_readPosition += 2;
    return uint16_t((in[0] << 8) | in[1]);
}

bool CJournal::ReadBool()
{
    if (m_readPosition >= m_bufferLength)
        return false;
    return m_buffer[m_readPosition++] != 0;
}

// n counts UTF-16 units, not bytes, so a payload of 10 bytes is read with n = 5. Zero units, or
// more than remain, give no text and leave the position alone.
std::optional<std::u16string> CJournal::ReadTextChars(uint32_t n)
{
    if (n == 0 || uint64_t(n) * 2 > m_bufferLength - m_readPosition)
        return std::nullopt;
    std::u16string text(n, u'\0');
    const uint8_t* in = m_buffer.data() + m_readPosition;
    for (uint32_t i = 0; i < n; ++i)
        text[i] = char16_t((in[2 * i] << 8) | in[2 * i + 1]);
    m_readPosition += n * 2;
    return text;
}

// As ReadTextChars, but fills the caller's string, whose storage can serve again over many
// records. The string is emptied even when the read fails.
bool CJournal::ReadTextInto(uint32_t n, std::u16string& text)
{
    text.clear();
    if (n == 0 || uint64_t(n) * 2 > m_bufferLength - m_readPosition)
        return false;
    text.resize(n);
    const uint8_t* in = m_buffer.data() + m_readPosition;
    for (uint32_t i = 0; i < n; ++i)
        text[i] = char16_t((in[2 * i] << 8) | in[2 * i + 1]);
    m_readPosition += n * 2;
    return true;
}

std::optional<std::u16string> CJournal::ReadPathChars(uint32_t n)
{
    std::optional<std::u16string> text = ReadTextChars(n);
    if (text)
        PathFromStoredText(*text);
    return text;
}

void CJournal::PathFromStoredText(std::u16string& text) const
{
    // On other drives a backslash can be part of a file name, and replacing it would lead to a
    // different path.
    if (m_backslashSeparates)
        std::replace(text.begin(), text.end(), u'\\', u'/');
}

std::optional<std::vector<uint8_t>> CJournal::ReadBytes(uint32_t n)
{
    if (n == 0 || n > m_bufferLength - m_readPosition)
        return std::nullopt;
    std::vector<uint8_t> bytes(m_buffer.data() + m_readPosition, m_buffer.data() + m_readPosition + n);
    m_readPosition += n;
    return bytes;
}

// Calls the visitor for each inner record with its payload in m_buffer; the visitor returns false
// to stop early. The result tells only whether the file ended too soon, so a stop by the visitor
// still gives true.
bool CJournal::ReadNestedRecords(std::FILE* file, uint32_t length, const NestedVisitor& visit)
{
    if (length <= kBufferSize)
        return ReadNestedRecordsInMemory(file, length, visit);
    // Signed, because a damaged inner length can run past the enclosing record: with 20 bytes
    // remaining and an inner payload of 50, it ends at 20 - 8 - 50 = -38, and the seek at the end
    // goes back 38 bytes.
    int64_t remaining = length;
    bool whole = true;
    while (remaining > 0) {
        uint32_t tag = 0;
        uint32_t payload = 0;
        if (!ReadRecordHeader(file, tag, payload)) {
            whole = false; // the file ends inside the record
            break;
        }
        remaining -= 8;
        const bool read = FillBuffer(file, payload);
        // A failed read of a payload that would fit means the end of the file. A larger one was
        // only skipped, and the visitor still hears of it, with read false.
        if (!read && payload <= kBufferSize) {
            whole = false; // a payload cut short by the end of the file
            remaining -= payload;
            break;
        }
        remaining -= payload;
        if (!visit(tag, payload, read))
            break;
    }
    // Stand at the end of the enclosing record, whatever the records inside
    // took.
    if (remaining != 0)
        std::fseek(file, static_cast<long>(remaining), SEEK_CUR);
    return whole;
}

// A record that fits the buffer is read with one read and its records
// walked in memory: each one's payload is put in the buffer for the value
// readers. A record inside that runs past the enclosing one is reported
// unread; the file then stands at the enclosing record's end.
bool CJournal::ReadNestedRecordsInMemory(std::FILE* file, uint32_t length, const NestedVisitor& visit)
{
    // A second buffer is needed here, since m_buffer receives each inner payload in turn while the
    // enclosing record is walked.
    uint8_t* nested = NestedBuffer();
    const size_t got = length == 0 ? 0 : std::fread(nested, 1, length, file);
    return WalkNestedRecords(nested, got, got == length, visit);
}

// Made on first use and then kept. There is one for the whole object, so a pointer from
// ReadRecordBody holds its bytes only until the next record is read into this buffer, also when a
// visitor does so.
uint8_t* CJournal::NestedBuffer()
{
    if (!m_nested)
        m_nested = std::make_unique<std::array<uint8_t, kBufferSize>>();
    return m_nested->data();
}

const uint8_t* CJournal::ReadRecordBody(std::FILE* file, uint32_t length)
{
    // Returns before reading, so the file still stands at the start of the payload and the caller
    // can go through it record by record.
    if (length > kBufferSize)
        return nullptr;
    uint8_t* body = NestedBuffer();
    return length == 0 || std::fread(body, 1, length, file) == length ? body : nullptr;
}

// A null body, as ReadRecordBody gives for a record too large for the buffer, is read from the
// file instead.
bool CJournal::ReadNestedRecords(std::FILE* file, const uint8_t* body, uint32_t length, const NestedVisitor& visit)
{
    return body ? WalkNestedRecords(body, length, true, visit) : ReadNestedRecords(file, length, visit);
}

bool CJournal::WalkNestedRecords(const uint8_t* nested, size_t got, bool whole, const NestedVisitor& visit)
{
    size_t at = 0;
    // Fewer than 8 bytes at the end cannot hold a header and are passed over without a report.
    while (got - at >= 8) {
        const uint8_t* header = nested + at;
        const uint32_t tag = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                             header[3];
        const uint32_t payload = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) |
                                 (uint32_t(header[6]) << 8) | header[7];
        at += 8;
        ClearBuffer();
        // With the enclosing record read whole, the inner length itself is wrong, and the visitor
        // is told with read false. With a file that ended early, the missing bytes explain it, so
        // the visitor is not called.
        if (payload > got - at) {
            if (!whole && payload <= kBufferSize)
                return false; // cut short by the end of the file
            visit(tag, payload, false);
            break;
        }
        std::memcpy(m_buffer.data(), nested + at, payload);
        // ClearBuffer has put the read position back to 0, so the value readers start at the first
        // payload byte and cannot pass this record's end.
        m_bufferLength = payload;
        at += payload;
        if (!visit(tag, payload, true))
            break;
    }
    return whole;
}

// Reads digits up to the first other character: "12ab" gives 12, and a text that does not begin
// with a digit gives -1.
long long CJournal::LeadingNumber(const std::u16string& text)
{
    long long value = 0;
    size_t digits = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            break;
        // Stops the number growing at ten digits, so a long run of digits cannot overflow; the
        // largest result is 9999999999.
        if (value < 1000000000LL)
            value = value * 10 + (c - u'0');
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

namespace {

bool SeekTo(std::FILE* file, int64_t position)
{
    return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0;
}

// Stricter than JournalTagText: a space is refused too, which rules out more chance matches in
// damaged bytes.
bool IsPrintableTag(const uint8_t* tag)
{
    for (int i = 0; i < 4; ++i)
        if (tag[i] < 0x21 || tag[i] > 0x7E)
            return false;
    return true;
}

// The whole record at `position` that ends no later than `end`; its end in
// `next`. `readHeader`(position, header) reads the 8 header bytes at a
// position.
template <typename ReadHeader>
bool WholeRecordAt(const ReadHeader& readHeader, int64_t position, int64_t end, int depth, int64_t& next)
{
    uint8_t header[8];
    if (end - position < 8 || !readHeader(position, header) || !IsPrintableTag(header))
        return false;
    const int64_t length = (int64_t(header[4]) << 24) | (int64_t(header[5]) << 16) | (int64_t(header[6]) << 8) |
                           int64_t(header[7]);
    next = position + 8 + length;
    if (length > end - position - 8)
        return false;
    // A tag beginning with 'o' holds records inside, which are checked as well; for others a
    // length that stays within the end is enough.
    if (header[0] != 'o')
        return true;
    // Limits the recursion, so damaged data that looks like ever deeper records cannot use up the
    // stack.
    if (depth >= CJournal::kMaxWholeDepth)
        return false;
    int64_t at = position + 8;
    // The inner records must fill the payload exactly. For a record at 100 with length 24, next is
    // 132; inner records of length 4 at 108 and 120 end at 120 and 132, which fits. A remainder
    // below 8 bytes fails the check.
    while (at < next) {
        int64_t inner = 0;
        if (!WholeRecordAt(readHeader, at, next, depth + 1, inner))
            return false;
        at = inner;
    }
    return true;
}

// The records in a payload held in memory, `depth` levels deep: as
// WholeRecordAt finds each of them, together filling the payload exactly,
// read in place.
bool WholeRecordsIn(const uint8_t* payload, uint64_t length, int depth)
{
    uint64_t at = 0;
    while (at < length) {
        const uint8_t* header = payload + at;
        if (length - at < 8 || !IsPrintableTag(header))
            return false;
        const uint64_t inner = (uint64_t(header[4]) << 24) | (uint64_t(header[5]) << 16) |
                               (uint64_t(header[6]) << 8) | uint64_t(header[7]);
        // Compared by subtraction, after at least 8 bytes are known to remain, so neither side can
        // wrap. An empty payload never gets here and counts as whole.
        if (inner > length - at - 8)
            return false;
        if (header[0] == 'o' && (depth >= CJournal::kMaxWholeDepth || !WholeRecordsIn(header + 8, inner, depth + 1)))
            return false;
        at += 8 + inner;
    }
    return true;
}

} // namespace

bool CJournal::IsWholeRecordAt(std::FILE* file, int64_t position, int64_t end)
{
    const auto fromFile = [file](int64_t at, uint8_t* header) {
        return SeekTo(file, at) && std::fread(header, 1, 8, file) == 8;
    };
    int64_t next = 0;
    const bool whole = WholeRecordAt(fromFile, position, end, 1, next);
    // The check moves about in the file; the position is put back to the record's start whatever
    // the result, so the caller can read it next.
    SeekTo(file, position);
    return whole;
}

bool CJournal::IsWholeRecord(uint32_t tag, const uint8_t* body, uint32_t length)
{
    // The record itself is one level deep; its payload lies in memory.
    const uint8_t name[4] = {uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag)};
    if (!IsPrintableTag(name))
        return false;
    // Starts at depth 2 to agree with IsWholeRecordAt, which counts the record itself as 1, so
    // both accept the same nesting. The body is looked at only for tags beginning with 'o'.
    return name[0] != 'o' || WholeRecordsIn(body, length, 2);
}

// Finds the first whole record with one of the given tags at or after `from`. On success the file
// stands at that record, otherwise at `end` with -1 returned. brokenStarts is added to, not reset,
// for each matching tag that no whole record follows.
int64_t CJournal::FindWholeRecord(std::FILE* file, int64_t from, int64_t end, const std::vector<uint32_t>& tags,
                                  size_t& brokenStarts)
{
    // The bytes are scanned a block at a time; a tag found is checked in
    // place, and the scan goes on in the block.
    std::vector<uint8_t> block(16384);
    int64_t at = from;
    while (end - at >= 8) {
        // Needed in every round, since checking a candidate leaves the file at that candidate and
        // not behind the block.
        if (!SeekTo(file, at))
            break;
        const size_t want = static_cast<size_t>(std::min<int64_t>(int64_t(block.size()), end - at));
        const size_t got = std::fread(block.data(), 1, want, file);
        if (got < 8)
            break;
        // A full block of 16384 bytes tests starts 0 to 16380; the next block begins at 16381, so
        // no start is missed or counted twice.
        for (size_t i = 0; i + 4 <= got; ++i) {
            const uint8_t* p = block.data() + i;
            const uint32_t tag = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                continue;
            if (IsWholeRecordAt(file, at + int64_t(i), end))
                return at + int64_t(i);
            ++brokenStarts;
        }
        // The last three bytes may begin a tag that the next block ends.
        at += int64_t(got) - 3;
    }
    SeekTo(file, end);
    return -1;
}

// Reads from where the file stands, so the caller must be at its beginning. Only the leading
// number counts: a text that starts "2.0" passes for an expected 2. The file is left behind the
// record on success.
bool CJournal::CheckVersionRecord(std::FILE* file, int expectedMajor)
{
    uint32_t tag = 0;
    uint32_t length = 0;
    if (!ReadRecordHeader(file, tag, length) || tag != kTagVersion)
        return false;
    if (!FillBuffer(file, length))
        return false;
    const std::optional<std::u16string> text = ReadTextChars(length / 2);
    if (!text || text->empty())
        return false;
    return LeadingNumber(*text) == expectedMajor;
}

void CJournal::ReportWriteFailure(const std::string& reason)
{
    // The exchange sets the flag and tells whether it was set before in one step, so only the
    // first failure of a run shows the message. ReportWritten clears it, which arms the notice for
    // the next run.
    if (m_readOnly || m_writeFailing.exchange(true))
        return;
    // Once for a run of failures: the changes stay queued and every pass
    // tries again.
    SetStatusBarMessage(u"Library not saved: " + Utf8ToWide(reason) + u". Changes are kept until it can be written.",
                        true, kWriteNoticeMs, 0);
}

void CJournal::ReportWritten()
{
    // Does nothing after an ordinary append; only the first success after a failure is announced.
    if (!m_writeFailing.exchange(false))
        return;
    LogLines(u"Library file written again - " + GetCurrentDateTimeText(), u"Path: " + GetPath());
    SetStatusBarMessage(u"Library saved: the kept changes were written to " + GetPath(), true, kWriteNoticeMs, 0);
}

// A failure is reported through the same flag as a failed append, so the two together show one
// notice. On true the caller goes on with `out`.
bool CJournal::BeginReplacement(platform::CFileReplacement& out)
{
    // A library file never writes outside its folder.
    if (out.Begin(WideToUtf8(GetPath()), platform::CFileReplacement::Options::LinksRefused()))
        return true;
    ReportWriteFailure(out.Error());
    return false;
}

// Writes one entry as two calls, heading first and details second. A read-only journal leaves no
// trace in the log.
void CJournal::LogLines(const std::u16string& first, const std::u16string& second)
{
    if (m_readOnly)
        return;
    AppendToLogFile(first, m_logFileName, true);
    AppendToLogFile(second, m_logFileName, true);
}
