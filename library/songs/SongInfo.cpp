/*
 * Implements one song record of the library: its path and tag columns, status flags, cue and loop
 * markers, and a background task that works on it. Setters store a value in the entry part and
 * then the text its column sorts by, under one song data lock shared by all songs, with a second
 * lock picked per record inside it. A thread filling one record can hold both through FillLocks,
 * and the guard helpers then take nothing for that record. Data few songs need sits in a side
 * object made on demand. Use counting starts the task, and its own steps stop it again.
 */
#include "library/songs/SongInfo.h"

#include "core/MadeOnFirstUse.h"
#include "core/TextConversion.h"
#include "library/songs/FilledRecord.h"
#include "library/songs/LoadAs.h"
#include "library/songs/SharedLocks.h"
#include "library/songs/SongRecordServices.h"
#include "library/songs/ValueText.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

namespace {

// Read once in the constructor: a record made while this is null keeps a null factory and gets no
// beat grid holder, even if a factory is set later.
std::atomic<BeatGridHolderFactory> gBeatGridHolderFactory{nullptr};

// The pointer reaches into the optional's own string, so it is valid only while that optional
// lives unchanged; a missing text stays null instead of becoming an empty one.
const char16_t* NullableText(const std::optional<std::u16string>& text)
{
    return text ? text->c_str() : nullptr;
}

// Position just after the last '/' of a path (0 when there is none).
size_t FileNameOffset(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? 0 : slash + 1;
}

bool IsBlankCharacter(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// Whether two stored values of a column differ, as the change check of the
// song database sees it: texts unit by unit (an empty text counts as no
// text), integers exactly, 64-bit values by their low 32 bits, floating-point
// values by their difference cut to a whole number.
bool ValuesDiffer(ColumnId column, const void* a, const void* b)
{
    const ColumnValueType type = GetColumnValueType(column);
    if (type == kValueText) {
        const char16_t* ta = static_cast<const char16_t*>(a);
        const char16_t* tb = static_cast<const char16_t*>(b);
        if (ta != nullptr && *ta == 0)
            ta = nullptr;
        if (tb != nullptr && *tb == 0)
            tb = nullptr;
        if ((ta == nullptr) != (tb == nullptr))
            return true;
        if (ta == nullptr)
            return false;
        // Stops at the first difference or at the end of `a`. If `b` is shorter, its terminator
        // already differs, so neither text is read past its end: "ab" against "abc" stops at 0
        // against 'c' and differs.
        while (*ta != 0 && *ta == *tb) {
            ++ta;
            ++tb;
        }
        return *ta != *tb;
    }
    if ((a == nullptr) != (b == nullptr))
        return true;
    if (a == nullptr)
        return false;
    switch (type) {
    case kValueInteger:
        return LoadAs<int32_t>(a) != LoadAs<int32_t>(b);
    case kValuePercent:
        // 4.2 against 4.9 gives -0.7, cut to 0, so the two count as equal; 4.0 against 5.0 gives
        // -1 and differs. A change smaller than one whole unit therefore goes unreported.
        return std::trunc(double(LoadAs<float>(a)) - double(LoadAs<float>(b))) != 0.0;
    case kValueReal:
        return std::trunc(LoadAs<double>(a) - LoadAs<double>(b)) != 0.0;
    case kValueDateTime:
    case kValueDate:
    case kValueTimeOfDay:
    case kValueDuration:
        // Values a multiple of 2^32 apart count as equal: 1 and 4294967297 share the low 32 bits.
        return static_cast<uint32_t>(LoadAs<uint64_t>(a)) != static_cast<uint32_t>(LoadAs<uint64_t>(b));
    case kValueNarrowText:
        return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) != 0;
    default:
        return LoadAs<uint8_t>(a) != LoadAs<uint8_t>(b);
    }
}

} // namespace

// Uses the name table's own hash, so a hash kept in a record and one computed for a lookup agree
// on the bucket.
uint32_t HashNameToBucket(const char16_t* text)
{
    return CNameHashTable<CSongInfo>::HashKey(text);
}

// "/music/.hidden.ogg" gives false. A path that ends in '/' has an empty file name, whose first
// unit is the terminator, so it gives true; a null path gives false.
bool IsNotDotFile(const char16_t* path)
{
    if (path == nullptr)
        return false;
    // Only the file name counts: "./a.ogg" and "../a.mp3" name plain files.
    const char16_t* name = path;
    for (const char16_t* p = path; *p != 0; ++p)
        if (*p == u'/')
            name = p + 1;
    return *name != u'.';
}

// Keeps the leading number with at most two decimals, cut and not rounded: "  128.457 BPM" becomes
// "128.45". A point counts only after a digit, so ".5" becomes empty, while "128." keeps its
// point.
void TrimBpmText(std::u16string& text)
{
    size_t read = 0;
    while (read < text.size() && text[read] == u' ')
        ++read;
    std::u16string kept;
    size_t digits = 0;
    while (read < text.size() && text[read] >= u'0' && text[read] <= u'9') {
        kept += text[read++];
        ++digits;
    }
    if (digits > 0 && read < text.size() && text[read] == u'.') {
        kept += text[read++];
        for (int decimals = 0; decimals < 2 && read < text.size() && text[read] >= u'0' && text[read] <= u'9'; ++decimals)
            kept += text[read++];
    }
    text = std::move(kept);
}

void SetBeatGridHolderFactory(BeatGridHolderFactory factory)
{
    gBeatGridHolderFactory.store(factory);
}

// ---------------------------------------------------------------------------

// The record's entry in the task list: asks the record for its priority and
// runs the record's step.
class CSongInfo::Task final : public CTask {
public:
    Task(CSongInfo& song, std::u16string name) : CTask(std::move(name)), m_song(song) {}
    float GetPriority(uint32_t now) override { return m_song.GetPriority(now); }
    void Run() override { m_song.Run(); }

private:
    // A plain reference: the record owns the task and deletes it in its destructor, so the task
    // must have left the task list by then (see OnFinalRelease).
    CSongInfo& m_song;
};

namespace {

// The record this thread fills under FillLocks; FilledRecord names it while
// those locks are held (not paused).
thread_local const CSongInfo* tl_fillTarget = nullptr;

// Compares the address of the entry part, the same address the record's lock is chosen by; the
// cast matters wherever that part does not start at the record's own address.
bool IsFilledHere(const CSongInfo* song)
{
    return FilledRecord::record == static_cast<const CEntry*>(song);
}

// The song data lock and the record's lock as a change of `song` takes them:
// held, or nothing when this thread holds them already for filling that
// record.
std::unique_lock<CLock> SongDataGuard(const CSongInfo* song)
{
    // An empty unique_lock owns nothing and releases nothing when it goes, so the locks held for
    // the fill outlast the call.
    if (IsFilledHere(song))
        return {};
    return std::unique_lock<CLock>(CSongInfo::SongDataLock());
}

// Where both locks are needed, the song data lock comes first, as in Resume. Code that holds only
// this one must not go on to take the song data lock, or two threads could wait for each other.
std::unique_lock<CLock> RecordGuard(const CSongInfo* song)
{
    if (IsFilledHere(song))
        return {};
    // The record's lock (see RecordLock).
    return std::unique_lock<CLock>(RecordLockFor(static_cast<const CEntry*>(song)));
}

} // namespace

const CSongInfo::AudioFacts CSongInfo::kNoAudioFacts;

// One lock for the records of all songs, so it should not be held over slow work such as reading a
// file. It is made on the first call, which makes it usable even for records created during static
// initialisation.
CLock& CSongInfo::SongDataLock()
{
    static CLock lock;
    return lock;
}

CSongInfo::CSongInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
    : m_beatGridHolderFactory(gBeatGridHolderFactory.load()), m_volumeKey(volumeKey)
{
    // Calls in the constructor name the class: a virtual call here would not reach a derived class
    // anyway, since that part does not exist yet.
    CSongInfo::SetCommentLanguage("eng");
    if (volumeKey != 0) {
        // Keeps a pointer to the database's text, not a copy. When it is found here, SetPath below
        // need not ask for the root again.
        if (ISongDatabaseManagerLink* database = songrecord::DatabaseLink())
            m_volumeRoot = database->GetKeptVolumeRoot(volumeKey);
    }
    // A record made without a path already is one without a path: nothing
    // to clear, no sort text to drop. The song database's loader makes its
    // records so and gives each its path next.
    if (path != nullptr)
        CSongInfo::SetPath(path);
    if (stampDateAdded) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        CSongInfo::SetDateAdded(now);
    }
}

CLock& CSongInfo::RecordLock() const
{
    // The entry part of the record locks the same one (see Entry.cpp).
    return RecordLockFor(static_cast<const CEntry*>(this));
}

CSongInfo::FillLocks::FillLocks(const CSongInfo& song) : m_record(song.RecordLock())
{
    // Set before Resume, which publishes it. There is one target per thread and the destructor
    // clears it, so a thread fills one record at a time.
    tl_fillTarget = &song;
    Resume();
}

CSongInfo::FillLocks::~FillLocks()
{
    // Does nothing when the caller has already paused, so the object may end in either state.
    Pause();
    tl_fillTarget = nullptr;
}

void CSongInfo::FillLocks::Pause()
{
    if (!m_held)
        return;
    // With the name cleared, the guards take real locks again while the fill is paused. The locks
    // are then left in the reverse order of Resume.
    FilledRecord::record = nullptr;
    m_record.Leave();
    SongDataLock().Leave();
    m_held = false;
}

void CSongInfo::FillLocks::Resume()
{
    if (m_held)
        return;
    // The song data lock goes first, in the order the setters take the two; the record is named as
    // filled only once both are held.
    SongDataLock().Enter();
    m_record.Enter();
    m_held = true;
    FilledRecord::record = static_cast<const CEntry*>(tl_fillTarget);
}

// Makes the holder on first use, and gives null when the record was made without a factory, so
// callers must check. UpdateBpmFromBeatGrid reads the pointer directly to avoid making one.
ISongBeatGridHolder* CSongInfo::GetBeatGridHolder()
{
    if (ISongBeatGridHolder* holder = m_beatGridHolder.load(std::memory_order_acquire))
        return holder;
    if (m_beatGridHolderFactory == nullptr)
        return nullptr;
    return &MadeOnFirstUse(m_beatGridHolder, m_beatGridHolderFactory);
}

// Makes the side object even when called on a const record. Code that only reads and does not want
// to allocate goes through ReadExtra instead.
CSongInfo::Extras& CSongInfo::Extra() const
{
    return MadeOnFirstUse(m_extras);
}

// A record without extras reads from one shared default object, so getters need no null check and
// cost no memory. The acquire load makes sure the contents of an object made on another thread are
// visible.
const CSongInfo::Extras& CSongInfo::ReadExtra() const
{
    static const Extras kNone;
    const Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? *extras : kNone;
}

CSongInfo::~CSongInfo()
{
    // The recorder's file of a recording that was not kept goes to the trash
    // with its record; nothing is ever deleted outright.
    if (HasFlag(kFlagTemporaryFile) && m_hasPath)
        songrecord::FileLink().MoveToTrash(m_path);
    // The path columns are views of m_path, which goes before the entry does.
    Data().ShareText(kColumnPath, nullptr);
    Data().ShareText(kColumnLocation, nullptr);
    Data().ShareText(kColumnFileName, nullptr);
    // These parts hang on raw atomic pointers and are freed by hand; a part that was never made is
    // null, and deleting null does nothing.
    delete m_extras.load(std::memory_order_acquire);
    delete m_facts.load(std::memory_order_acquire);
    delete m_beatGridHolder.load(std::memory_order_acquire);
    delete m_task.load(std::memory_order_acquire);
}

// With the use count at zero, a step that is still in Run asks the task to stop too, instead of
// counting further uses down.
void CSongInfo::OnFinalRelease()
{
    // Leave the task list before the record is deleted.
    m_useCount = 0;
    Stop();
}

bool CSongInfo::OnMessage(int32_t, void*, void*)
{
    return false;
}

// ---- Format slots ----------------------------------------------------------

void CSongInfo::ReadSongInfo() { PutFlag(kFlagTagsRead, true); }
// The slots here do no work on a file: there is no reader and no tag writer, and opening reports
// success without opening anything. Callers have to accept null from the two creating calls.
CBufferReader* CSongInfo::CreateBufferReader(VAdariroDodAzadoz*, bool) { return nullptr; }
CTagWriter* CSongInfo::CreateTagWriter() { return nullptr; }
bool CSongInfo::OpenFile() { return true; }
void CSongInfo::CloseFile() {}
void CSongInfo::ReleaseFile() {}
bool CSongInfo::IsTaggedFormat() { return false; }
bool CSongInfo::HasFile() { return true; }

// Forgets where the embedded picture lies in the file. Extras are not created for this, as a
// record without them has no position to forget.
bool CSongInfo::ReadTagLayout()
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    if (Extras* extras = m_extras.load(std::memory_order_acquire)) {
        extras->artMimeType.clear();
        extras->artPosition = -1;
        extras->artLength = -1;
        extras->artExtra = -1;
        extras->artFramePosition = -1;
    }
    return true;
}

void CSongInfo::SetWriteTagsAfterScan(bool) {}
void CSongInfo::ReadOverviewFromTags() {}
void CSongInfo::RequestFrameScan() {}
bool CSongInfo::HasOverview() { return true; }
bool CSongInfo::BeginBackgroundScan() { return true; }
void CSongInfo::EndBackgroundScan() {}
bool CSongInfo::IsStreaming() { return false; }

// ---- Path and columns ------------------------------------------------------

void CSongInfo::SetPath(const char16_t* givenPath)
{
    // A copy first when the text is (part of) this record's own path, which
    // the new path replaces; any other text serves as it is.
    const std::less_equal<const char16_t*> notAfter;
    // less_equal orders even unrelated pointers, which the built-in operator does not promise. The
    // end is included, so a pointer to the path's terminator, an empty text, counts as the
    // record's own too.
    const bool ownPath = givenPath != nullptr && notAfter(m_path.data(), givenPath) &&
                         notAfter(givenPath, m_path.data() + m_path.size());
    const std::optional<std::u16string> newPath =
        ownPath ? std::optional<std::u16string>(givenPath) : std::nullopt;
    const char16_t* path = ownPath ? newPath->c_str() : givenPath;

    // The drive is asked for before the song data lock is taken: the song
    // database takes its own lock first and the song data lock inside it.
    uint16_t volumeKey = m_volumeKey.load();
    const std::u16string* volumeRoot = nullptr;
    bool lookUpRoot = false;
    // Whether the record knows its drive's root (GetVolumeRoot not empty),
    // without a copy of it: a kept root is never empty.
    const auto holdsVolumeRoot = [this] {
        // The guard ends with the lambda, so the database is asked after this lock has been left.
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        return m_volumeRoot != nullptr;
    };
    // Three cases: with no drive known, a given path asks for key and root; with a key but no
    // root, only the root is asked for; with both known, the database is not called and the fields
    // stay as they are.
    if (ISongDatabaseManagerLink* database = songrecord::DatabaseLink()) {
        if (volumeKey == 0 && path != nullptr) {
            volumeKey = database->GetVolumeKeyForPath(path);
            volumeRoot = volumeKey != 0 ? database->GetKeptVolumeRoot(volumeKey) : nullptr;
            // Set even when no drive was found, so that key 0 and a null root are stored together
            // below.
            lookUpRoot = true;
        } else if (volumeKey != 0 && !holdsVolumeRoot()) {
            volumeRoot = database->GetKeptVolumeRoot(volumeKey);
            lookUpRoot = true;
        }
    }

    const std::unique_lock<CLock> guard = SongDataGuard(this);
    {
        const std::unique_lock<CLock> texts = RecordGuard(this);
        // These texts belong to the file at the previous path. The extras are looked up and not
        // made, since a record without them has nothing to drop.
        if (Extras* extras = m_extras.load(std::memory_order_acquire)) {
            extras->corruptMessage.reset();
            extras->unsupportedReason.reset();
            extras->unsupportedSecond.reset();
            extras->iTunesId.clear();
        }
    }
    if (lookUpRoot) {
        m_volumeKey = volumeKey;
        m_volumeRoot = volumeRoot;
    }

    // The path column, the folder column and the file name column are views
    // of m_path (the folder its head up to the last '/', the file name its
    // tail), so the path is kept once; they are serialised as stored values.
    // The folder's view gets a copy of its own only when a reader asks for it
    // as a terminated text (see CEntryData::ShareTextHead).
    ChangeSharedTexts({kColumnPath, kColumnLocation, kColumnFileName}, [&](CEntryData& data) {
        // Assigning m_path may move its buffer, so the three views are set again within the same
        // callback; a view left out would point into freed memory.
        m_hasPath = path != nullptr;
        if (path != nullptr)
            m_path = path;
        else
            m_path.clear();
        // For "/music/a.ogg" the name starts at 7 and the folder is the first 6 units, "/music".
        // GetFileName and GetFolder cut the path by these two numbers, so they must change
        // together with it.
        m_fileNameOffset = static_cast<uint32_t>(FileNameOffset(m_path));
        data.ShareText(kColumnPath, path != nullptr ? m_path.c_str() : nullptr);
        data.ShareText(kColumnFileName, path != nullptr ? m_path.c_str() + m_fileNameOffset : nullptr);
        // The folder is the path up to its last '/', when one follows the
        // first character.
        const size_t slash = m_path.size() > 1 ? m_path.find_last_of(u'/') : std::u16string::npos;
        // In "/a.ogg" the only slash is at 0, so the song has no folder, although its file name
        // still starts at 1.
        m_folderLength = slash != std::u16string::npos && slash >= 1 ? static_cast<uint32_t>(slash) : kNoFolder;
        // If the head cannot be shared, the folder is stored as a value of its own. That length is
        // in bytes: the 6 units of "/music" make 12.
        if (m_folderLength == kNoFolder)
            data.ShareText(kColumnLocation, nullptr);
        else if (!data.ShareTextHead(kColumnLocation, m_path.c_str(), m_folderLength))
            data.SetValue(kColumnLocation, m_path.data(), m_folderLength * uint32_t(sizeof(char16_t)));
    });

    // The folder's sort text is its value in lower case, as
    // SetTextWithSortKey stores a text.
    if (m_folderLength == kNoFolder)
        StoreSortText(kColumnLocation, nullptr);
    else
        SortByLowerCaseValue(kColumnLocation);

    // The file name's sort text is the file name (the column, a view of
    // the path's tail) in lower case.
    if (path == nullptr)
        StoreSortText(kColumnFileName, nullptr);
    else
        SortByLowerCaseValue(kColumnFileName);
    // Path and hash change under the same hold of the song data lock, so a reader holding it finds
    // the two matching.
    m_pathHash = HashNameToBucket(path);
}

// Tells whether SetPath could turn to the database. A thread holding FillLocks needs to know this
// beforehand, because the database's lock has to be taken before the song data lock. It may say
// true when no call follows, for instance for a null path.
bool CSongInfo::SetPathMayAskDatabase() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    return m_volumeKey.load() == 0 || m_volumeRoot == nullptr;
}

void CSongInfo::StoreSortText(ColumnId column, const char16_t* text)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    SetSortText(column, text);
}

// False means the entry cannot derive the sort text from the value this way; SetTextWithSortKey
// then tries SortByValue and in the end stores a text itself.
bool CSongInfo::SortByLowerCaseValue(ColumnId column)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return SetLowerCaseSortText(column);
}

bool CSongInfo::SortByValue(ColumnId column)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return SetSortTextFromValue(column);
}

// `fromText` says whether the number was read from a text. Without one the column gets a null sort
// text: SetBpmText with null stores the number 0 but nothing to sort it by.
void CSongInfo::SetNumberWithSortKey(ColumnId column, const void* number, bool fromText)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    // The last argument asks for a notification, as SetTrackColour's `notify` shows; most setters
    // here change the value silently.
    CEntry::SetValue(column, number, false);
    if (fromText && SortByValue(column))
        return;
    StoreSortText(column, nullptr);
}

void CSongInfo::SetTextWithSortKey(ColumnId column, const char16_t* text)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    CEntry::SetText(column, text, false);
    // A text column's sort text is its value in lower case. A number
    // column's is its value: lower case changes no character a number is
    // read from (digits, blanks, signs, point, exponent), so the lower-case
    // text parses to the stored number.
    if (text != nullptr && (SortByLowerCaseValue(column) || SortByValue(column)))
        return;
    // Reached for a null text, which clears the sort text, or when neither source can serve; the
    // record then stores a lower-case copy.
    const std::u16string lower = valuetext::ToLowerCopy(text);
    StoreSortText(column, text != nullptr ? lower.c_str() : nullptr);
}

// The setters below differ only in their column. Value and sort text change under one hold of the
// song data lock, so a reader holding it does not meet a new text with an old sort text.
void CSongInfo::SetAlbum(const char16_t* text) { SetTextWithSortKey(kColumnAlbum, text); }
void CSongInfo::SetArtist(const char16_t* text) { SetTextWithSortKey(kColumnArtist, text); }
void CSongInfo::SetBitrateText(const char16_t* text) { SetTextWithSortKey(kColumnBitrateText, text); }
void CSongInfo::SetCommentDescriptor(const char16_t* text) { SetTextWithSortKey(kColumnCommentDescriptor, text); }
void CSongInfo::SetComment(const char16_t* text) { SetTextWithSortKey(kColumnComment, text); }
void CSongInfo::SetComposer(const char16_t* text) { SetTextWithSortKey(kColumnComposer, text); }
void CSongInfo::SetGenre(const char16_t* text) { SetTextWithSortKey(kColumnGenre, text); }
void CSongInfo::SetGrouping(const char16_t* text) { SetTextWithSortKey(kColumnGrouping, text); }
void CSongInfo::SetLabel(const char16_t* text) { SetTextWithSortKey(kColumnLabel, text); }
void CSongInfo::SetLengthText(const char16_t* text) { SetTextWithSortKey(kColumnLengthText, text); }
void CSongInfo::SetRemixer(const char16_t* text) { SetTextWithSortKey(kColumnRemixer, text); }
void CSongInfo::SetSampleRateText(const char16_t* text) { SetTextWithSortKey(kColumnSampleRateText, text); }
void CSongInfo::SetSizeText(const char16_t* text) { SetTextWithSortKey(kColumnSizeText, text); }
void CSongInfo::SetTitle(const char16_t* text) { SetTextWithSortKey(kColumnTitle, text); }
void CSongInfo::SetYear(const char16_t* text) { SetTextWithSortKey(kColumnYear, text); }
void CSongInfo::SetVideoEffects(const char16_t* text) { SetTextWithSortKey(kColumnVideoEffects, text); }
void CSongInfo::SetKey(const char16_t* text) { SetTextWithSortKey(kColumnKey, text); }

void CSongInfo::SetCommentLanguage(const char* text)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    CEntry::SetValue(kColumnCommentLanguage, text, false);
}

void CSongInfo::SetDateAdded(int64_t seconds)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    CEntry::SetValue(kColumnDateAdded, &seconds, false);
}

// Fills three places from one text: the cached number and two columns. "127.6" gives 127.6 in the
// BPM column and 128 in the rounded one.
void CSongInfo::SetBpmText(const char16_t* text)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    // Parsed once: the number SetText would store from the text (0 for none).
    const double bpm = text != nullptr ? valuetext::ParseReal(text) : 0.0;
    m_bpm = bpm;
    SetNumberWithSortKey(kColumnBpm, &bpm, text != nullptr);
    // The whole number of "%.f", from an empty text when the BPM is 0.
    const int32_t rounded = bpm != 0.0 ? valuetext::ParseInteger(valuetext::FormatFixed(bpm, 0).c_str()) : 0;
    SetNumberWithSortKey(kColumnBpmRounded, &rounded, true);
}

// The number goes through text with two decimals and is parsed back, so the stored BPM is the
// rounded one: 128.456 is kept as 128.46. A BPM of 0 passes an empty text, not a null one.
void CSongInfo::SetBpm(double bpm)
{
    const std::u16string text = bpm != 0.0 ? valuetext::FormatFixed(bpm, 2) : std::u16string();
    SetBpmText(text.c_str());
}

void CSongInfo::UpdateBpmFromBeatGrid()
{
    // A record that never had a holder has no grid to take a tempo from.
    ISongBeatGridHolder* holder = m_beatGridHolder.load(std::memory_order_acquire);
    if (holder == nullptr)
        return;
    // An answer of -1 is not taken as a tempo, and a tempo equal to the stored one causes no
    // write.
    const double dominant = holder->GetDominantBPM(GetLengthMs());
    if (dominant != -1.0 && dominant != m_bpm.load())
        SetBpm(dominant);
}

void CSongInfo::SetVideoColumns(const char16_t* fullPath, const char16_t* relativePath, const char16_t* videoPath)
{
    CEntry::SetText(kColumnVideoFullPath, fullPath, true);
    CEntry::SetText(kColumnVideoRelativePath, relativePath, true);
    // A copy, so that a null path becomes an empty name. The offset is at most the length, which
    // keeps the pointer inside the text: "clips/a.mp4" gives offset 6 and "a.mp4".
    const std::u16string path = videoPath != nullptr ? std::u16string(videoPath) : std::u16string();
    SetTextWithSortKey(kColumnVideoFileName, path.c_str() + FileNameOffset(path));
}

void CSongInfo::ClearVideoColumns()
{
    CEntry::SetValue(kColumnVideoFullPath, nullptr, true);
    CEntry::SetValue(kColumnVideoRelativePath, nullptr, true);
    SetTextWithSortKey(kColumnVideoFileName, nullptr);
}

void CSongInfo::SetVideoAssociation(CSongInfo* video)
{
    // Held across the reads from the other record as well. Its getters take the same lock again,
    // which works because the lock is re-entrant.
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    if (video != nullptr) {
        const std::u16string full = video->GetPath();
        const std::u16string root = video->GetVolumeRoot();
        // Cuts off the root by its length: "/disk/v/a.mp4" with root "/disk" leaves "/v/a.mp4". A
        // root longer than the path leaves an empty text, where substr would otherwise throw.
        const std::u16string relative = full.substr(root.size() <= full.size() ? root.size() : full.size());
        SetVideoColumns(full.c_str(), relative.c_str(), full.c_str());
        PutFlag(kFlagVideoAssociated, true);
        SetStatusBit(kStatusVideoAssociated, true);
    } else {
        ClearVideoColumns();
        PutFlag(kFlagVideoAssociated, false);
        SetStatusBit(kStatusVideoAssociated, false);
    }
}

// The way back from a stored relative path: this record's own drive root is put in front of it. A
// text fills only the columns, while null also clears the association flag and its status bit.
void CSongInfo::SetVideoPathText(const char16_t* relativePath)
{
    if (relativePath == nullptr) {
        SetVideoAssociation(nullptr);
        return;
    }
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    const std::u16string full = (m_volumeRoot != nullptr ? *m_volumeRoot : std::u16string()) + relativePath;
    SetVideoColumns(full.c_str(), relativePath, relativePath);
}

// Without a holder factory there is nowhere to keep a grid, and the call changes nothing.
void CSongInfo::SetBeatGrid(CBeatGrid* grid)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    if (ISongBeatGridHolder* holder = GetBeatGridHolder())
        holder->SetGrid(grid);
}

void CSongInfo::SetBeatGridLocked(bool locked, bool scheduleWrite)
{
    if (HasFlag(kFlagBeatGridLocked) == locked)
        return;
    ISongWriterLink* writer = scheduleWrite ? songrecord::WriterLink() : nullptr;
    // The tags are read before the flag changes, so whatever the read loads cannot replace the new
    // lock state; the write is queued after it, so that it can include that state.
    if (writer != nullptr && writer->IsSongNotInUse(this))
        ReadSongInfo();
    PutFlag(kFlagBeatGridLocked, locked);
    if (writer != nullptr)
        writer->QueueFullWrite(this);
    SetStatusBit(kStatusBeatGridLocked, locked);
}

bool CSongInfo::IsBeatGridLocked() { return HasFlag(kFlagBeatGridLocked); }
bool CSongInfo::IsUnsupported() { return HasFlag(kFlagUnsupported); }

void CSongInfo::SetUnsupportedByName(bool unsupported, const char* utf8Name)
{
    if (utf8Name == nullptr) {
        SetUnsupported(unsupported, nullptr, nullptr);
        return;
    }
    const std::u16string name = Utf8ToWide(utf8Name);
    SetUnsupported(unsupported, name.c_str(), nullptr);
}

void CSongInfo::SetUnsupported(bool unsupported, const char16_t* reason, const char16_t* second)
{
    // PutFlag gives back the state from before the call, so the status column and the playlists
    // are touched only on a real change. The texts below are stored even without one.
    if (PutFlag(kFlagUnsupported, unsupported) != unsupported) {
        SetStatusBit(kStatusUnsupported, unsupported);
        PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    }
    if (unsupported) {
        const std::unique_lock<CLock> guard = RecordGuard(this);
        // A null text keeps the earlier reason. Clearing the flag leaves both texts in place too;
        // they go when the path is set.
        if (reason != nullptr)
            Extra().unsupportedReason = std::u16string(reason);
        if (second != nullptr)
            Extra().unsupportedSecond = std::u16string(second);
    }
}

void CSongInfo::CopyFormatInfoFrom(CSongInfo* other)
{
    if (other == nullptr || other == this)
        return;
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    PutFlag(kFlagInLibrary, other->IsInLibrary());
    // Only a date the other record really has is taken over; otherwise this record keeps its own.
    if (other->GetValue(kColumnDateAdded) != nullptr)
        SetDateAdded(other->GetDateAdded());
    SetFromITunes(other->IsFromITunes());
    SetVideoFile(other->IsVideoFile());
    // Copies the texts out first, since the pointers lead into the other record's storage. A
    // missing bitrate, length or size text clears the one here, while a missing video path leaves
    // this record's video columns alone.
    auto copyText = [other](ColumnId column) {
        const char16_t* text = other->GetText(column);
        return text != nullptr ? std::optional<std::u16string>(text) : std::nullopt;
    };
    const auto bitrate = copyText(kColumnBitrateText);
    const auto length = copyText(kColumnLengthText);
    const auto size = copyText(kColumnSizeText);
    const auto video = copyText(kColumnVideoRelativePath);
    SetBitrateText(NullableText(bitrate));
    SetLengthText(NullableText(length));
    SetSizeText(NullableText(size));
    if (video)
        SetVideoPathText(video->c_str());
}

// ---- Status ----------------------------------------------------------------

void CSongInfo::SetStatusBit(uint32_t mask, bool on)
{
    // Read, change and write under the song data lock, so two setters on two
    // threads never lose each other's bit.
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    // A record without a stored status counts as having no bits set. Switching off mask 4 in the
    // value 5 leaves 1; the other bits stay untouched.
    uint32_t bits = 0;
    if (const void* value = GetValue(kColumnStatus))
        bits = LoadAs<uint32_t>(value);
    bits = on ? (bits | mask) : (bits & ~mask);
    CEntry::SetValue(kColumnStatus, &bits, false);
}

uint32_t CSongInfo::GetStatusBits()
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    const void* value = GetValue(kColumnStatus);
    return value != nullptr ? LoadAs<uint32_t>(value) : 0;
}

std::optional<std::u16string> CSongInfo::SetCorrupt(bool corrupt, const char16_t* message)
{
    if (PutFlag(kFlagCorrupt, corrupt) != corrupt) {
        SetStatusBit(kStatusCorrupt, corrupt);
        PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    }
    const std::unique_lock<CLock> guard = RecordGuard(this);
    if (corrupt) {
        // The first message wins: a later one is ignored until the mark is cleared or the path is
        // set, so the original cause stays visible.
        if (!Extra().corruptMessage && message != nullptr)
            Extra().corruptMessage = std::u16string(message);
    } else if (Extras* extras = m_extras.load(std::memory_order_acquire)) {
        extras->corruptMessage.reset();
    }
    return ReadExtra().corruptMessage;
}

// This getter and the similar ones below return a copy, because another thread may replace the
// text as soon as the lock is left.
std::optional<std::u16string> CSongInfo::GetCorruptMessage() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().corruptMessage;
}

std::optional<std::u16string> CSongInfo::GetUnsupportedReason() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().unsupportedReason;
}

std::optional<std::u16string> CSongInfo::GetUnsupportedSecondText() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().unsupportedSecond;
}

// Flag and status bit say the same thing in two places, the flag for quick tests in code and the
// bit in the status column, so a change has to set both. The same holds for the next setters.
void CSongInfo::SetMissing(bool missing)
{
    PutFlag(kFlagMissing, missing);
    SetStatusBit(kStatusMissing, missing);
}

void CSongInfo::SetFromITunes(bool fromITunes)
{
    PutFlag(kFlagFromITunes, fromITunes);
    SetStatusBit(kStatusFromITunes, fromITunes);
}

void CSongInfo::SetReadOnly(bool readOnly)
{
    PutFlag(kFlagReadOnly, readOnly);
    SetStatusBit(kStatusReadOnly, readOnly);
}

void CSongInfo::SetVideoFile(bool video)
{
    PutFlag(kFlagVideoFile, video);
    SetStatusBit(kStatusVideoFile, video);
}

// True means the file is missing, not that it exists. A record without a path counts as missing,
// and a format without a file gives the last known state without looking at the disk.
bool CSongInfo::CheckFileExists()
{
    if (!HasFile())
        return HasFlag(kFlagMissing);
    const bool found = m_hasPath && songrecord::FileLink().FileExists(m_path);
    SetMissing(!found);
    return HasFlag(kFlagMissing);
}

// ---- Identity and numbers --------------------------------------------------

std::u16string CSongInfo::GetVolumeRoot() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    return m_volumeRoot != nullptr ? *m_volumeRoot : std::u16string();
}

std::optional<std::u16string> CSongInfo::GetFolder() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    if (m_folderLength == kNoFolder)
        return std::nullopt;
    return m_path.substr(0, m_folderLength);
}

std::optional<std::u16string> CSongInfo::GetLowerCaseFolder() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    if (m_folderLength == kNoFolder)
        return std::nullopt;
    return valuetext::ToLowerCopy(m_path.substr(0, m_folderLength).c_str());
}

std::u16string CSongInfo::GetFileName() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    // The offset is at most the path's length, so substr cannot throw; a path ending in '/' gives
    // an empty name.
    return m_path.substr(m_fileNameOffset);
}

std::u16string CSongInfo::GetLowerCasePath() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    return valuetext::ToLowerCopy(m_path.c_str());
}

std::u16string CSongInfo::GetLowerCaseFileName() const
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    const std::u16string pathLower = valuetext::ToLowerCopy(m_path.c_str());
    return m_fileNameOffset < pathLower.size() ? pathLower.substr(m_fileNameOffset) : std::u16string();
}

void CSongInfo::SetTrackNumber(int32_t n)
{
    // Zero, negative and unchanged numbers are ignored, so a number once set cannot be cleared
    // through this call.
    if (n <= 0 || n == m_trackNumber.load())
        return;
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    m_trackNumber = n;
    CEntry::SetValue(kColumnTrackNumber, &n, false);
}

void CSongInfo::SetTrackColour(uint32_t colour, bool notify)
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    m_trackColour = colour;
    CEntry::SetValue(kColumnTrackColour, &colour, notify);
}

double CSongInfo::GetLengthMs() const
{
    return SamplesToMilliseconds(GetLengthSamples());
}

double CSongInfo::SamplesToMilliseconds(double samples) const
{
    const double rate = GetSampleRate();
    // 441000 samples at a rate of 44100 make 10000 ms. A rate of 0 gives 0 instead of a division
    // by zero.
    return rate == 0.0 ? 0.0 : samples / rate * 1000.0;
}

void CSongInfo::SetAnalysisVersionText(const char16_t* text)
{
    if (text == nullptr)
        return;
    // The first two parts between '.' separators (empty parts skipped); kept
    // on the stack so that concurrent calls never share a tokenizer state.
    std::u16string parts[2];
    int found = 0;
    const std::u16string all(text);
    size_t position = 0;
    while (found < 2 && position < all.size()) {
        while (position < all.size() && all[position] == u'.')
            ++position;
        if (position >= all.size())
            break;
        size_t end = all.find(u'.', position);
        if (end == std::u16string::npos)
            end = all.size();
        parts[found++] = all.substr(position, end - position);
        position = end;
    }
    // With fewer than two parts, as in "2" or "..", the stored version stays as it was.
    if (found < 2)
        return;
    const uint32_t major = static_cast<uint32_t>(valuetext::ParseInteger(parts[0].c_str()));
    const uint32_t minor = static_cast<uint32_t>(valuetext::ParseInteger(parts[1].c_str()));
    // The major part goes in the high byte and the minor in the low one: "2.3.1" gives 2 * 256 + 3
    // = 515. Both are cut to 8 bits, so a minor of 256 counts as 0.
    m_tagAnalysisVersion = static_cast<uint16_t>(((major << 8) + (minor & 0xFFu)) & 0xFFFFu);
}

int64_t CSongInfo::GetDateAdded()
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    const void* value = GetValue(kColumnDateAdded);
    return value != nullptr ? LoadAs<int64_t>(value) : 0;
}

// The kind is tested first and wins over the unsupported flag; the match respects case. The result
// reflects the flag at the time of the call, so a later change of the flag needs another call.
void CSongInfo::SetPlayabilityFromKind(const char16_t* kind)
{
    if (kind != nullptr && std::u16string(kind).find(u"Apple Lossless") != std::u16string::npos)
        Facts().playability = 0;
    else if (HasFlag(kFlagUnsupported))
        Facts().playability = 1;
    else
        Facts().playability = 2;
}

void CSongInfo::IncrementOpenFileCount()
{
    m_openFileCount.fetch_add(1);
}

void CSongInfo::DecrementOpenFileCount()
{
    // A failed exchange reloads `count`, and the loop ends at zero, so surplus calls cannot push
    // the counter below it, as a plain subtraction would.
    int32_t count = m_openFileCount.load();
    while (count > 0 && !m_openFileCount.compare_exchange_weak(count, count - 1)) {
    }
}

// ---- Texts -----------------------------------------------------------------

void CSongInfo::SetITunesId(const char16_t* text)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    Extra().iTunesId = text != nullptr ? text : u"";
}

std::u16string CSongInfo::GetITunesId() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().iTunesId;
}

void CSongInfo::SetPendingArtPath(const char16_t* path)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    // Null removes the path, and the getter then returns nothing; an empty text is kept as a set
    // value.
    Extra().pendingArtPath = path != nullptr ? std::optional<std::u16string>(path) : std::nullopt;
}

std::optional<std::u16string> CSongInfo::GetPendingArtPath() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().pendingArtPath;
}

void CSongInfo::SetSidecarArtPath(const char16_t* path)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    Extra().sidecarArtPath = path != nullptr ? std::optional<std::u16string>(path) : std::nullopt;
}

std::optional<std::u16string> CSongInfo::GetSidecarArtPath() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().sidecarArtPath;
}

// The four values change under one hold of the lock. The getters lock one by one, so two getter
// calls may see values from two different settings.
void CSongInfo::SetEmbeddedArt(const char16_t* mimeType, int32_t position, int32_t length, int32_t extra)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    Extra().artMimeType = mimeType != nullptr ? mimeType : u"";
    Extra().artPosition = position;
    Extra().artLength = length;
    Extra().artExtra = extra;
}

std::u16string CSongInfo::GetEmbeddedArtMimeType() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().artMimeType;
}

int32_t CSongInfo::GetEmbeddedArtPosition() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().artPosition;
}

int32_t CSongInfo::GetEmbeddedArtLength() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().artLength;
}

int32_t CSongInfo::GetEmbeddedArtExtra() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().artExtra;
}

void CSongInfo::SetEmbeddedArtFramePosition(int32_t position)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    Extra().artFramePosition = position;
}

int32_t CSongInfo::GetEmbeddedArtFramePosition() const
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    return ReadExtra().artFramePosition;
}

// The sort texts are read through their source here, as views: a
// lower-case sort text the record keeps no copy of is made in the caller's
// text, not stored, and the folder (a view of the path's head) is read
// where it is.
namespace {
void AppendSortText(std::u16string_view text, bool lowerCase, std::u16string& out)
{
    if (!lowerCase) {
        out += text;
        return;
    }
    for (const char16_t c : text)
        out += valuetext::ToLower(c);
}
} // namespace

// `columns` holds kColumnCount flags. The word is compared as it stands, so it has to be in lower
// case to be found in lowered texts. Missing texts are skipped, but an empty text still matches an
// empty word.
bool CSongInfo::AnySortTextContains(const bool* columns, std::u16string_view word)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    std::u16string lower;
    for (ColumnId column = 0; column < kColumnCount; ++column) {
        if (!columns[column])
            continue;
        bool lowerCase = false;
        const std::u16string_view text = GetSortTextSourceView(column, lowerCase);
        if (text.data() == nullptr)
            continue;
        std::u16string_view sortText = text;
        // One buffer serves all columns and is cleared between them; the view of it is used before
        // the next column overwrites it.
        if (lowerCase) {
            lower.clear();
            AppendSortText(text, true, lower);
            sortText = lower;
        }
        if (sortText.find(word) != std::u16string_view::npos)
            return true;
    }
    return false;
}

// A chosen column adds its text and a terminator even when the text is missing, so pieces can be
// matched to columns by position and a search cannot run across two of them: "abba" and a missing
// text give "abba", 0, 0. The version is read under the same lock and thus belongs to these texts.
uint32_t CSongInfo::AppendSortTexts(const bool* columns, std::u16string& out)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    for (ColumnId column = 0; column < kColumnCount; ++column) {
        if (!columns[column])
            continue;
        bool lowerCase = false;
        const std::u16string_view text = GetSortTextSourceView(column, lowerCase);
        AppendSortText(text, lowerCase, out);
        out += u'\0';
    }
    return GetSortVersion();
}

// A missing sort text and an empty one both come back as an empty string.
std::u16string CSongInfo::GetSortTextCopy(ColumnId column)
{
    const std::unique_lock<CLock> guard = RecordGuard(this);
    bool lowerCase = false;
    const std::u16string_view text = GetSortTextSourceView(column, lowerCase);
    std::u16string copy;
    AppendSortText(text, lowerCase, copy);
    return copy;
}

void CSongInfo::DefaultTitleFromFileName()
{
    const std::unique_lock<CLock> guard = SongDataGuard(this);
    // One character that is not blank is enough to keep the title; a missing, empty or blank one
    // is replaced.
    if (const char16_t* title = GetText(kColumnTitle)) {
        for (const char16_t* p = title; *p != 0; ++p)
            if (!IsBlankCharacter(*p))
                return;
    }
    const std::u16string name = m_path.substr(m_fileNameOffset);
    const size_t n = name.size();
    // A name of four units or fewer has no room for a title in front of an extension, so no title
    // is set.
    if (n <= 4)
        return;
    std::u16string title = name;
    // Only extensions of three or four letters are cut: "song.ogg" has its point at 8 - 4 and
    // "song.flac" at 9 - 5, and both give "song". Other names are used whole.
    if (name[n - 4] == u'.')
        title = name.substr(0, n - 4);
    else if (name[n - 5] == u'.')
        title = name.substr(0, n - 5);
    SetTitle(title.c_str());
}

bool CSongInfo::UpdateDatabaseIfChanged()
{
    CSongEntryData before;
    {
        // Only the snapshot is made under the lock; reading the tags happens without it, so other
        // songs are not held up meanwhile.
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        before.CopyFrom(this);
    }
    ReadSongInfo();
    // Only these columns count as a change; a difference in another column is not reported.
    static const ColumnId kCompared[] = {3, 2, 4, 6, 7, 8, 9, 10, 13, 19, 20, 21, 22, 17, 14, 51, 23, 37, 11, 14, 15, 16};
    bool changed = false;
    {
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        for (ColumnId column : kCompared) {
            if (ValuesDiffer(column, before.GetValue(column), GetValue(column))) {
                changed = true;
                break;
            }
        }
    }
    if (!changed)
        return false;
    // Called after the song data lock has been left, because the database takes its own lock
    // before that one. The result is true even when there is no database to tell.
    if (ISongDatabaseManagerLink* database = songrecord::DatabaseLink())
        database->QueueSongChanged(m_volumeKey.load(), this);
    return true;
}

// ---- Markers ---------------------------------------------------------------

CSongMarker* CSongInfo::GetCuePoint(int n)
{
    if (n < 0 || n >= kCueCount)
        return nullptr;
    if (!Extra().cues[n])
        Extra().cues[n] = std::make_unique<CSongMarker>();
    return Extra().cues[n].get();
}

CSongMarker* CSongInfo::GetLoop(int n)
{
    if (n < 0 || n >= kLoopCount)
        return nullptr;
    if (!Extra().loops[n]) {
        Extra().loops[n] = std::make_unique<CSongMarker>();
        Extra().loops[n]->kind = CSongMarker::kLoop;
    }
    return Extra().loops[n].get();
}

// Loops come first in the joint numbering: kLoopCount + 2 is cue 2. An index that is too high is
// turned away by GetCuePoint.
CSongMarker* CSongInfo::GetLoopOrCue(int jointIndex)
{
    if (jointIndex < 0)
        return nullptr;
    if (jointIndex < kLoopCount)
        return GetLoop(jointIndex);
    return GetCuePoint(jointIndex - kLoopCount);
}

void CSongInfo::NotifyMarkerChanged()
{
    SendInternalMessage(kSongMarkerChanged, this, this);
}

void CSongInfo::ScheduleTagWrite()
{
    if (ISongWriterLink* writer = songrecord::WriterLink())
        writer->QueueMarkerWrite(this);
}

// The marker fields change under the song data lock (a controller's thread
// reads them under it); the notification goes out after it is left.
void CSongInfo::SetCuePoint(int32_t position, uint32_t colour, int n)
{
    {
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        CSongMarker* marker = GetCuePoint(n);
        if (marker == nullptr)
            return;
        // The end position is not touched here; ClearCueEnd resets that.
        marker->start = position;
        marker->colour = colour;
        marker->kind = CSongMarker::kCue;
        marker->locked = 0;
        // Once a cue is changed by hand, the order saved before sorting no longer applies, and
        // RestoreCueOrder will not move the markers back.
        Extra().cueOrderSaved = false;
    }
    ScheduleTagWrite();
    NotifyMarkerChanged();
}

void CSongInfo::DeleteCuePoint(int n)
{
    {
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        CSongMarker* marker = GetCuePoint(n);
        if (marker == nullptr)
            return;
        marker->Clear();
        Extra().cueOrderSaved = false;
    }
    ScheduleTagWrite();
    NotifyMarkerChanged();
}

void CSongInfo::ClearCueEnd(int n)
{
    {
        const std::unique_lock<CLock> guard = SongDataGuard(this);
        CSongMarker* marker = GetCuePoint(n);
        if (marker == nullptr)
            return;
        marker->storedFlag = 0;
        marker->end = -1;
    }
    ScheduleTagWrite();
    NotifyMarkerChanged();
}

// Returns the link that pointed to the loop, now freed, or kLoopLinkCount when none did or the
// index is out of range. Comparing with `n` works because loops have the same number in the joint
// index.
int CSongInfo::DeleteLoop(int n)
{
    if (n < 0 || n >= kLoopCount)
        return kLoopLinkCount;
    GetLoop(n)->Clear();
    ScheduleTagWrite();
    NotifyMarkerChanged();
    for (int link = 0; link < kLoopLinkCount; ++link) {
        if (Extra().loopLinks[link] == n) {
            Extra().loopLinks[link] = -1;
            return link;
        }
    }
    return kLoopLinkCount;
}

// Gives -1 when no link holds the index, unlike DeleteLoop, which uses kLoopLinkCount for that.
int CSongInfo::FindLoopAssignment(int jointIndex) const
{
    for (int link = 0; link < kLoopLinkCount; ++link)
        if (Extra().loopLinks[link] == jointIndex)
            return link;
    return -1;
}

int32_t CSongInfo::GetLoopLink(int link) const
{
    return link >= 0 && link < kLoopLinkCount ? Extra().loopLinks[link] : -1;
}

void CSongInfo::SetLoopLink(int link, int32_t jointIndex)
{
    if (link >= 0 && link < kLoopLinkCount)
        Extra().loopLinks[link] = jointIndex;
}

// Looks at the hot cues only and skips those without a position. On a tie the lower slot wins: at
// 1000, cues at 900 and 1100 are equally near. Without any cue it returns the spare marker, so the
// result is not null.
CSongMarker* CSongInfo::GetNearestCue(int32_t position)
{
    CSongMarker* nearest = nullptr;
    int64_t best = 0;
    for (int i = 0; i < kHotCueCount; ++i) {
        CSongMarker* marker = Extra().cues[i].get();
        if (marker == nullptr || marker->start == -1)
            continue;
        // Widened first, since the difference of two 32-bit positions may not fit in 32 bits.
        const int64_t distance = std::llabs(int64_t(marker->start) - int64_t(position));
        if (nearest == nullptr || distance < best) {
            nearest = marker;
            best = distance;
        }
    }
    return nearest != nullptr ? nearest : &Extra().spareMarker;
}

void CSongInfo::SortCuesChronologically()
{
    // The missing hot cues are made before the order is saved, so the saved
    // order names every marker that takes part and a restore returns each to
    // its slot.
    for (int i = 0; i < kHotCueCount; ++i)
        GetCuePoint(i);
    // Plain pointers serve as names of the markers. They stay valid because the sort below moves
    // ownership and neither deletes nor remakes a marker.
    for (int i = 0; i < kHotCueCount; ++i)
        Extra().savedCueOrder[i] = Extra().cues[i].get();
    if (!Extra().cuesSorted) {
        Extra().cuesSorted = true;
        Extra().cueOrderSaved = true;
    }
    std::array<std::unique_ptr<CSongMarker>, kHotCueCount> pool;
    for (int i = 0; i < kHotCueCount; ++i)
        pool[i] = std::move(Extra().cues[i]);
    // Lists the slot numbers one by one, so it has to grow along with kHotCueCount.
    std::array<int, kHotCueCount> remaining{{0, 1, 2, 3, 4}};
    int remainingCount = kHotCueCount;
    // Takes the earliest remaining cue for the next slot. Starts of 500, -1, 200, -1, 100 become
    // 100, 200, 500, -1, -1. Cues at the same position keep their order; unset ones go last, the
    // higher slot first.
    for (int slot = 0; slot < kHotCueCount; ++slot) {
        int pick = 0;
        for (int k = 1; k < remainingCount; ++k) {
            const CSongMarker& chosen = *pool[remaining[pick]];
            const CSongMarker& later = *pool[remaining[k]];
            if (chosen.start == -1 || (later.start != -1 && later.start < chosen.start))
                pick = k;
        }
        Extra().cues[slot] = std::move(pool[remaining[pick]]);
        // Closes the gap without changing the order of the rest, which the handling of equal
        // positions depends on.
        for (int k = pick; k + 1 < remainingCount; ++k)
            remaining[k] = remaining[k + 1];
        --remainingCount;
    }
    NotifyMarkerChanged();
}

void CSongInfo::RestoreCueOrder()
{
    if (Extra().cueOrderSaved) {
        for (int i = 0; i < kHotCueCount; ++i) {
            // Slots before `i` are already right, so the search starts there. With C, A, B and the
            // saved order A, B, C, the first swap gives A, C, B and the second A, B, C.
            for (int j = i; j < kHotCueCount; ++j) {
                if (Extra().cues[j].get() == Extra().savedCueOrder[i]) {
                    std::swap(Extra().cues[i], Extra().cues[j]);
                    break;
                }
            }
        }
        NotifyMarkerChanged();
    }
    // Cleared even when nothing was moved back, so that the next sort marks its order as saved
    // again.
    Extra().cuesSorted = false;
}

CSongMarker* CSongInfo::GetStartMarker()
{
    if (!Extra().startMarker)
        Extra().startMarker = std::make_unique<CSongMarker>();
    return Extra().startMarker.get();
}

void CSongInfo::KeepMarkerEntry(const void* bytes, size_t length)
{
    if (bytes == nullptr || length == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Stores a copy of the bytes; the caller's buffer may go afterwards.
    Extra().keptMarkerEntries.emplace_back(p, p + length);
}

void CSongInfo::FreeKeptMarkerEntries()
{
    // Clearing alone keeps the list's own memory, so shrink_to_fit asks for that back as well.
    Extra().keptMarkerEntries.clear();
    Extra().keptMarkerEntries.shrink_to_fit();
}

// ---- Task and event --------------------------------------------------------

std::u16string CSongInfo::GetTaskName() const
{
    std::u16string name = m_hasPath ? GetFileName() : std::u16string();
    return name.empty() ? std::u16string(u"unknown song") : name;
}

// The task gets its name when it is first made; a path set later does not rename it.
bool CSongInfo::Start()
{
    Task* task = m_task.load(std::memory_order_acquire);
    if (task == nullptr) {
        auto made = std::make_unique<Task>(*this, GetTaskName());
        // If two threads get here together, one exchange succeeds. The other thread's task is
        // deleted with its unique_ptr, and `task` then holds the winner's.
        if (m_task.compare_exchange_strong(task, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            task = made.release();
        // else: another thread made it first; `task` is that one.
    }
    return task->Start();
}

bool CSongInfo::Stop()
{
    Task* task = m_task.load(std::memory_order_acquire);
    // Without a task there is nothing running, which counts as stopped.
    return task == nullptr || task->Stop();
}

bool CSongInfo::IsActive() const
{
    const Task* task = m_task.load(std::memory_order_acquire);
    return task != nullptr && task->IsActive();
}

float CSongInfo::GetPriority(uint32_t)
{
    return 0.0f;
}

void CSongInfo::StartUse()
{
    // Counted before the task starts, so a step that runs at once already finds this use.
    m_useCount.fetch_add(1);
    Start();
}

// A step takes back one use. `count` still holds the value from before the subtraction, so 2
// leaves one use and the task goes on, while 1 was the last and stops it; 0 stops it without
// subtracting.
void CSongInfo::Run()
{
    int32_t count = m_useCount.load();
    while (count > 0 && !m_useCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 1)
        Stop();
}

void CSongInfo::SignalEvent()
{
    {
        std::lock_guard<std::mutex> guard(Extra().eventMutex);
        Extra().eventSignalled = true;
    }
    // Notified after the mutex is left, so the woken thread does not run straight into it.
    Extra().eventCondition.notify_one();
}

bool CSongInfo::WaitEvent(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(Extra().eventMutex);
    // The condition is checked before waiting, so a signal given earlier is not lost, and a
    // wake-up without a signal does not end the wait. On a timeout the result is the state of the
    // signal at that moment.
    const bool signalled = Extra().eventCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                     [this] { return Extra().eventSignalled; });
    // One signal lets one wait through, and several signals before a wait count as one.
    Extra().eventSignalled = false; // auto-reset
    return signalled;
}
