#pragma once

#include "core/Lock.h"
#include "core/MadeOnFirstUse.h"
#include "core/MessageBus.h"
#include "core/NameHashTable.h"
#include "core/Task.h"
#include "library/songs/Entry.h"
#include "library/songs/SongMarker.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CBeatGrid;
class CBufferReader;
class CTagWriter;
class VAdariroDodAzadoz;

// The bucket of a path in the name hash tables: for each UTF-16 unit c,
// h = (rotate-left-10(h) xor c) & 0x3FF. Null or empty text gives 0. The same
// rule as CNameHashTable::HashKey (it is that function).
uint32_t HashNameToBucket(const char16_t* text);
// False when the file name (the text after the path's last '/') begins with
// '.'; the folders in the path do not count ("./a.ogg" is no dot-file).
bool IsNotDotFile(const char16_t* path);
// In place: skips leading blanks, keeps the digits that follow and, after at
// least one digit, a '.' with at most two digits; ends the text there.
// "128.456" -> "128.45", " 96" -> "96", ".5" -> "".
void TrimBpmText(std::u16string& text);

// The beat-grid holder of a song as the record sees it. The deck subsystem
// owns the holder's type and installs a factory; a record keeps the factory
// installed when the record was made (none: the record has no holder) and
// makes its holder with it the first time the holder is asked for, so the
// records of a large library that no deck or tag reader touched carry none.
class ISongBeatGridHolder {
public:
    virtual ~ISongBeatGridHolder() = default;
    // Tempo of the grid segment with the most beats over the length, or -1.
    virtual double GetDominantBPM(double lengthMs) = 0;
    // Replaces the live grid (the holder takes it) under the holder's lock.
    virtual void SetGrid(CBeatGrid* grid) = 0;
};
using BeatGridHolderFactory = std::unique_ptr<ISongBeatGridHolder> (*)();
void SetBeatGridHolderFactory(BeatGridHolderFactory factory);

// CSongInfo: the library's one record of an audio file: path, tag columns
// (the CEntry values, each with its lower-case sort text), status flags, cue
// points and loops, beat-grid holder and analysis facts. The song database
// owns it; decks, lists, crates, histories, views and jobs hold counted
// references. Each format's song information derives from it and fills the
// format slots (ReadSongInfo .. IsStreaming).
//
// Threads: every column setter of every record runs under the process-wide
// song data lock (SongDataLock()); sort texts and the rarely used texts
// (messages, art) are written and copied under the record's lock (one of a
// shared set, see SharedLocks.h). Flags and numbers read by other threads are
// atomics. Marker fields have no lock: their users (GUI thread, tag readers
// and writers) take the song data lock around multi-field changes. The open
// file count is changed by readers on any thread. Not for the audio thread.
class CSongInfo : public CSongEntryData, public CMessageReceiver, public CHashedPathItem {
public:
    // Status bits of column 65.
    static constexpr uint32_t kStatusUnsupported = 0x01;
    static constexpr uint32_t kStatusBeatGridLocked = 0x02;
    static constexpr uint32_t kStatusFromITunes = 0x04;
    static constexpr uint32_t kStatusCorrupt = 0x08;
    static constexpr uint32_t kStatusMissing = 0x10;
    static constexpr uint32_t kStatusVideoFile = 0x40;
    static constexpr uint32_t kStatusVideoAssociated = 0x80;
    static constexpr uint32_t kStatusReadOnly = 0x100;

    // File kinds set by the format classes.
    static constexpr int32_t kFileKindNone = 0;
    static constexpr int32_t kFileKindMp3 = 1;
    static constexpr int32_t kFileKindWave = 2;
    static constexpr int32_t kFileKindOggVorbis = 3;
    static constexpr int32_t kFileKindAiff = 4;
    static constexpr int32_t kFileKindQuickTime = 5;

    static constexpr int kCueCount = 32;
    static constexpr int kHotCueCount = 5;
    static constexpr int kLoopCount = 10;
    static constexpr int kAutoLoopSlot = 9;
    static constexpr int kLoopLinkCount = 3;
    static constexpr uint32_t kNewTrackColour = 0xFFFFFF;

    // volumeKey 0 = find the drive from the path; path may be null.
    CSongInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded);
    ~CSongInfo() override;

    // The one lock of every column setter of every song record.
    static CLock& SongDataLock();

    // Held by a loader while it fills a record that no other thread can reach
    // yet: the song data lock, then the record's lock, taken once for all of
    // the record's values; its setters on this thread take neither again (nor
    // its sort store's lock). Paused around a call that may reach the database.
    class FillLocks {
    public:
        explicit FillLocks(const CSongInfo& song);
        ~FillLocks();
        FillLocks(const FillLocks&) = delete;
        FillLocks& operator=(const FillLocks&) = delete;
        void Pause();
        void Resume();

    private:
        CLock& m_record;
        bool m_held = false;
    };

    void OnFinalRelease() override;
    // The record handles no application message.
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // Name hash tables keep songs by path in the bucket cached here.
    const std::u16string& GetHashedPath() const override { return m_path; }
    uint32_t GetHashedPathBucket() const override { return m_pathHash; }

    // ---- Format slots: each format class fills these; the bodies here are
    // the neutral behaviour of a record without a format.
    // Reads the file's information and tags into the record, then sets the
    // information-ready, tags-read and markers-read flags. Base: tags read.
    virtual void ReadSongInfo();
    // A new decoder of the file (the caller owns it), or null.
    virtual CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority);
    // A new tag writer for the file (the caller owns it), or null.
    virtual CTagWriter* CreateTagWriter();
    // Opens the file for reading and counts the open (IncrementOpenFileCount).
    virtual bool OpenFile();
    virtual void CloseFile();
    virtual void ReleaseFile();
    // True for the formats that keep an ID3v2 tag.
    virtual bool IsTaggedFormat();
    // True: the record stands for a file that can be looked up.
    virtual bool HasFile();
    // Forgets the embedded picture description, then locates the picture in
    // the tag (formats); true.
    virtual bool ReadTagLayout();
    bool LocateEmbeddedPicture() { return ReadTagLayout(); }
    virtual void SetWriteTagsAfterScan(bool write);
    // Reads the waveform overview stored in the tags.
    virtual void ReadOverviewFromTags();
    virtual void RequestFrameScan();
    // False for a format whose reader builds no overview (audio CD).
    virtual bool HasOverview();
    // Called by the reader thread until it answers true while the
    // information is not ready.
    virtual bool BeginBackgroundScan();
    virtual void EndBackgroundScan();
    virtual bool IsStreaming();

    // ---- Path and columns.
    virtual void SetPath(const char16_t* path);
    // Whether SetPath may ask the song database: while the record knows no
    // drive key or no root for it. Otherwise SetPath asks nothing outside
    // the record (a loader holding FillLocks need not pause them).
    bool SetPathMayAskDatabase() const;
    // Stores the text (by the column's type) without notification and
    // its lower-case copy as the sort text; a null text clears a text column
    // and stores 0 in a number column.
    virtual void SetTextWithSortKey(ColumnId column, const char16_t* text);
    virtual void SetAlbum(const char16_t* text);
    virtual void SetArtist(const char16_t* text);
    // BPM field from the text; column 16 the text, column 15 the nearest
    // whole number ("%.f"), 0 when the BPM is 0.
    virtual void SetBpmText(const char16_t* text);
    virtual void SetBitrateText(const char16_t* text);
    // Three-letter 8-bit text, column 18, no sort text.
    virtual void SetCommentLanguage(const char* text);
    virtual void SetCommentDescriptor(const char16_t* text);
    virtual void SetComment(const char16_t* text);
    virtual void SetComposer(const char16_t* text);
    virtual void SetDateAdded(int64_t seconds);
    virtual void SetGenre(const char16_t* text);
    virtual void SetGrouping(const char16_t* text);
    virtual void SetLabel(const char16_t* text);
    virtual void SetLengthText(const char16_t* text);
    virtual void SetRemixer(const char16_t* text);
    virtual void SetSampleRateText(const char16_t* text);
    virtual void SetSizeText(const char16_t* text);
    virtual void SetTitle(const char16_t* text);
    virtual void SetYear(const char16_t* text);
    // "%.2f" of the value (empty for 0) through SetBpmText.
    virtual void SetBpm(double bpm);
    // The holder's dominant tempo over the song's length, when known and
    // different from the BPM field.
    virtual void UpdateBpmFromBeatGrid();
    virtual void SetVideoAssociation(CSongInfo* video);
    virtual void SetVideoPathText(const char16_t* relativePath);
    virtual void SetVideoEffects(const char16_t* text);
    virtual void SetKey(const char16_t* text);
    virtual void SetBeatGrid(CBeatGrid* grid);
    virtual void SetBeatGridLocked(bool locked, bool scheduleWrite);
    virtual bool IsBeatGridLocked();
    virtual bool IsUnsupported();
    virtual void SetUnsupportedByName(bool unsupported, const char* utf8Name);
    virtual void SetUnsupported(bool unsupported, const char16_t* reason, const char16_t* second);
    virtual void CopyFormatInfoFrom(CSongInfo* other);

    // ---- Status.
    // Returns the kept message (the first one given while corrupt).
    std::optional<std::u16string> SetCorrupt(bool corrupt, const char16_t* message);
    bool IsCorrupt() const { return HasFlag(kFlagCorrupt); }
    std::optional<std::u16string> GetCorruptMessage() const;
    void SetMissing(bool missing);
    bool IsMissing() const { return HasFlag(kFlagMissing); }
    void SetFromITunes(bool fromITunes);
    bool IsFromITunes() const { return HasFlag(kFlagFromITunes); }
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return HasFlag(kFlagReadOnly); }
    void SetVideoFile(bool video);
    bool IsVideoFile() const { return HasFlag(kFlagVideoFile); }
    bool HasVideoAssociation() const { return HasFlag(kFlagVideoAssociated); }
    // Looks the file up (unless HasFile is false) and returns the missing flag.
    bool CheckFileExists();
    // Column 65, 0 when absent.
    uint32_t GetStatusBits();
    std::optional<std::u16string> GetUnsupportedReason() const;
    std::optional<std::u16string> GetUnsupportedSecondText() const;

    // ---- Identity.
    uint16_t GetVolumeKey() const { return m_volumeKey.load(); }
    std::u16string GetVolumeRoot() const;
    const std::u16string& GetPath() const { return m_path; }
    std::u16string GetLowerCasePath() const;
    bool HasPath() const { return m_hasPath; }
    // Folder (the path up to its last '/'), none when there is none.
    std::optional<std::u16string> GetFolder() const;
    std::optional<std::u16string> GetLowerCaseFolder() const;
    // The file name (after the last '/'), empty when there is no path.
    std::u16string GetFileName() const;
    std::u16string GetLowerCaseFileName() const;
    uint32_t GetPathHash() const { return m_pathHash; }
    int32_t GetFileKind() const { return m_fileKind; }
    void SetFileKind(int32_t kind) { m_fileKind = kind; }
    // The name of the record's task: the file name, "unknown song" without one.
    std::u16string GetTaskName() const;

    // ---- Numbers.
    double GetBpm() const { return m_bpm.load(); }
    int32_t GetTrackNumber() const { return m_trackNumber.load(); }
    // Stores n (and column 26) when above 0 and different.
    void SetTrackNumber(int32_t n);
    int32_t GetDiscNumber() const { return m_discNumber.load(); }
    void SetDiscNumber(int32_t n) { m_discNumber = n; }
    uint32_t GetTrackColour() const { return m_trackColour.load(); }
    // Field and column 66.
    void SetTrackColour(uint32_t colour, bool notify);
    double GetLengthSamples() const { return ReadFacts().lengthSamples.load(); }
    void SetLengthSamples(double samples) { Facts().lengthSamples = samples; }
    double GetSampleRate() const { return ReadFacts().sampleRate.load(); }
    void SetSampleRate(double rate) { Facts().sampleRate = rate; }
    // Length in samples / sample rate x 1000; 0 without a rate.
    double GetLengthMs() const;
    double SamplesToMilliseconds(double samples) const;
    double GetPlaybackGain() const { return ReadFacts().playbackGain.load(); }
    void SetPlaybackGain(double gain) { Facts().playbackGain = gain; }
    double GetStoredGain() const { return ReadFacts().storedGain.load(); }
    void SetStoredGain(double gain) { Facts().storedGain = gain; }
    double GetAutoGainDb() const { return ReadFacts().autoGainDb.load(); }
    void SetAutoGainDb(double db) { Facts().autoGainDb = db; }
    double GetGainAdjustDb() const { return ReadFacts().gainAdjustDb.load(); }
    void SetGainAdjustDb(double db) { Facts().gainAdjustDb = db; }
    bool HasAutoGain() const { return HasFlag(kFlagHasAutoGain); }
    void SetHasAutoGain(bool has) { PutFlag(kFlagHasAutoGain, has); }
    uint16_t GetLibraryAnalysisVersion() const { return m_libraryAnalysisVersion.load(); }
    void SetLibraryAnalysisVersion(uint16_t version) { m_libraryAnalysisVersion = version; }
    uint16_t GetTagAnalysisVersion() const { return m_tagAnalysisVersion.load(); }
    void SetTagAnalysisVersion(uint16_t version) { m_tagAnalysisVersion = version; }
    // "major.minor": when both parts exist, the tag analysis version becomes
    // major x 256 + (minor mod 256).
    void SetAnalysisVersionText(const char16_t* text);
    int64_t GetFileTime() const { return m_fileTime.load(); }
    void SetFileTime(int64_t time) { m_fileTime = time; }
    // 64-bit time of column 25, 0 when absent.
    int64_t GetDateAdded();
    float GetScanProgress() const { return ReadFacts().scanProgress.load(); }
    void SetScanProgress(float progress) { Facts().scanProgress = progress; }
    int32_t GetPlayability() const { return ReadFacts().playability.load(); }
    // 0 for an "Apple Lossless" kind, 1 when unsupported, else 2.
    void SetPlayabilityFromKind(const char16_t* kind);

    // Open-file count: handles open on the file by the record and its
    // readers. Never below 0; a close without an open is ignored.
    void IncrementOpenFileCount();
    void DecrementOpenFileCount();
    int32_t GetOpenFileCount() const { return m_openFileCount.load(); }

    // ---- Flags without a status bit.
    bool AreTagsRead() const { return HasFlag(kFlagTagsRead); }
    void SetTagsRead(bool on) { PutFlag(kFlagTagsRead, on); }
    bool AreMarkersRead() const { return HasFlag(kFlagMarkersRead); }
    void SetMarkersRead(bool on) { PutFlag(kFlagMarkersRead, on); }
    bool IsInformationReady() const { return HasFlag(kFlagInformationReady); }
    void SetInformationReady(bool on) { PutFlag(kFlagInformationReady, on); }
    bool IsReaderAttached() const { return HasFlag(kFlagReaderAttached); }
    void SetReaderAttached(bool on) { PutFlag(kFlagReaderAttached, on); }
    bool IsStereo() const { return HasFlag(kFlagStereo); }
    void SetStereo(bool on) { PutFlag(kFlagStereo, on); }
    bool IsOverviewComplete() const { return HasFlag(kFlagOverviewComplete); }
    void SetOverviewComplete(bool on) { PutFlag(kFlagOverviewComplete, on); }
    // The overview builder has given the song its automatic tempo.
    bool IsAutoTempoDone() const { return HasFlag(kFlagAutoTempoDone); }
    void SetAutoTempoDone(bool on) { PutFlag(kFlagAutoTempoDone, on); }
    bool IsSidecarRead() const { return HasFlag(kFlagSidecarRead); }
    void SetSidecarRead(bool on) { PutFlag(kFlagSidecarRead, on); }
    bool IsLoop() const { return HasFlag(kFlagLoop); }
    void SetLoop(bool on) { PutFlag(kFlagLoop, on); }
    bool GetStoredPlayFlag() const { return HasFlag(kFlagStoredPlay); }
    void SetStoredPlayFlag(bool on) { PutFlag(kFlagStoredPlay, on); }
    bool IsPlayed() const { return HasFlag(kFlagPlayed); }
    void SetPlayed(bool on) { PutFlag(kFlagPlayed, on); }
    bool WasPreviouslyPlayed() const { return HasFlag(kFlagPreviousPlayed); }
    void SetPreviouslyPlayed(bool on) { PutFlag(kFlagPreviousPlayed, on); }
    bool IsInLibrary() const { return HasFlag(kFlagInLibrary); }
    void SetInLibrary(bool on) { PutFlag(kFlagInLibrary, on); }
    bool IsAnalysed() const { return HasFlag(kFlagAnalysed); }
    void SetAnalysed(bool on) { PutFlag(kFlagAnalysed, on); }
    bool IsExcludedFromHistory() const { return HasFlag(kFlagExcludedFromHistory); }
    void SetExcludedFromHistory(bool on) { PutFlag(kFlagExcludedFromHistory, on); }
    // The recorder's file of a recording not kept: moved to the trash when the
    // record is destroyed.
    bool IsTemporaryFile() const { return HasFlag(kFlagTemporaryFile); }
    void SetTemporaryFile(bool on) { PutFlag(kFlagTemporaryFile, on); }

    // ---- Texts.
    void SetITunesId(const char16_t* text);
    std::u16string GetITunesId() const;
    void SetPendingArtPath(const char16_t* path);
    std::optional<std::u16string> GetPendingArtPath() const;
    void SetSidecarArtPath(const char16_t* path);
    std::optional<std::u16string> GetSidecarArtPath() const;
    // Embedded picture description (filled by the formats' tag readers).
    void SetEmbeddedArt(const char16_t* mimeType, int32_t position, int32_t length, int32_t extra);
    std::u16string GetEmbeddedArtMimeType() const;
    int32_t GetEmbeddedArtPosition() const;
    int32_t GetEmbeddedArtLength() const;
    int32_t GetEmbeddedArtExtra() const;
    // Where the picture's frame (its identifier) starts in the file, -1 when
    // not known.
    void SetEmbeddedArtFramePosition(int32_t position);
    int32_t GetEmbeddedArtFramePosition() const;
    // A copy of the column's sort text, taken under the sort lock (empty when
    // none).
    std::u16string GetSortTextCopy(ColumnId column);
    // Whether the lower-case sort text of any column whose flag is set
    // (kColumnCount flags) holds `word`: read under the sort lock, taken
    // once, nothing copied; a column without text holds nothing.
    bool AnySortTextContains(const bool* columns, std::u16string_view word);
    // Appends the lower-case sort text of every column whose flag is set
    // (kColumnCount flags), each followed by a 0 character, read under the
    // sort lock; returns the sort version they belong to.
    uint32_t AppendSortTexts(const bool* columns, std::u16string& out);

    // Title from the file name when the title is empty or blank.
    void DefaultTitleFromFileName();
    // Re-reads the tags and queues the song on its drive's journal when a
    // compared column changed; true then.
    bool UpdateDatabaseIfChanged();

    // ---- Markers.
    // Cue slot n (0..31), made empty on first use; null above 31 or below 0.
    CSongMarker* GetCuePoint(int n);
    // 0..9 the loop slots, 10..41 cue (index - 10); null otherwise.
    CSongMarker* GetLoopOrCue(int jointIndex);
    // Loop slot n (0..9, 9 the automatic loop), made with kind loop on first
    // use; null outside 0..9.
    CSongMarker* GetLoop(int n);
    void SetCuePoint(int32_t position, uint32_t colour, int n);
    void DeleteCuePoint(int n);
    void ClearCueEnd(int n);
    // Clears loop slot n; the first loop link holding n is set to -1 and its
    // index returned (3 when none held it).
    int DeleteLoop(int n);
    // First loop link holding the joint index, or -1.
    int FindLoopAssignment(int jointIndex) const;
    int32_t GetLoopLink(int link) const;
    void SetLoopLink(int link, int32_t jointIndex);
    // Nearest set hot cue (0..4) to the position; lower slot on ties; the
    // spare empty marker when none is set.
    CSongMarker* GetNearestCue(int32_t position);
    void SortCuesChronologically();
    void RestoreCueOrder();
    // A temporary chronological cue order and its end.
    void BeginTemporaryCues() { SortCuesChronologically(); }
    void EndTemporaryCues() { RestoreCueOrder(); }
    bool AreCuesSorted() const { return ReadExtra().cuesSorted; }
    bool IsCueOrderSaved() const { return ReadExtra().cueOrderSaved; }
    // The sample player's start marker, made empty on first use.
    CSongMarker* GetStartMarker();
    // Queues the song once on the song writer's marker queue.
    void ScheduleTagWrite();
    // Unrecognised stored marker entries, kept to be written back unchanged.
    void KeepMarkerEntry(const void* bytes, size_t length);
    void FreeKeptMarkerEntries();
    const std::vector<std::vector<uint8_t>>& GetKeptMarkerEntries() const { return Extra().keptMarkerEntries; }

    // ---- Beat grid.
    // The holder, made on the first call (any thread but the audio thread:
    // a deck or sample player asks for it while it loads the song, before
    // playing it); null while no factory is installed.
    ISongBeatGridHolder* GetBeatGridHolder();

    // ---- The record's task (named after the file): a holder that starts
    // using the song adds one use and starts the task; each run of the base
    // task takes one use off and stops the task at 0. The base task's
    // priority is always 0, so the task list never runs it; a format may give
    // it a priority and a run of its own. The task list's entry is made on
    // the first start (most records are never started) and kept until the
    // record goes.
    void StartUse();
    // Base: 0 (never runs).
    virtual float GetPriority(uint32_t now);
    virtual void Run();
    // Adds the record's task to the global task list (any thread, as
    // CTask::Start); true when it was already active.
    bool Start();
    // Takes it off the list (as CTask::Stop); true when it was not active.
    bool Stop();
    bool IsActive() const;
    int32_t GetUseCount() const { return m_useCount.load(); }

    // ---- The record's event (auto-reset), waited on by threads that need
    // GUI-thread work on the record done.
    void SignalEvent();
    // True when signalled within the time-out.
    bool WaitEvent(uint32_t timeoutMs);

protected:
    // Rewrites column 65 with only `mask` changed (no notification).
    void SetStatusBit(uint32_t mask, bool on);

private:
    void StoreSortText(ColumnId column, const char16_t* text);
    // A text column's sort text: its value in lower case (see
    // CEntry::SetLowerCaseSortText), under the record's lock.
    bool SortByLowerCaseValue(ColumnId column);
    // A number column's sort text: its value (see CEntry::SetSortTextFromValue),
    // under the record's lock.
    bool SortByValue(ColumnId column);
    // Stores a number column's value (`number` as SetValue takes it) with the
    // sort text SetTextWithSortKey gives it: that of its text when `fromText`
    // (a text it was parsed from, which any text in lower case parses to as
    // well), else that of no text.
    void SetNumberWithSortKey(ColumnId column, const void* number, bool fromText);
    void SetVideoColumns(const char16_t* fullPath, const char16_t* relativePath, const char16_t* videoPath);
    void ClearVideoColumns();
    void NotifyMarkerChanged();

    // Identity (changed by SetPath; the drive key and the path flag are
    // among the small fields at the end).
    // The drive's root, one copy for every song on the drive (null: none).
    const std::u16string* m_volumeRoot = nullptr;
    std::u16string m_path;
    // The folder is m_path's first m_folderLength characters (kNoFolder:
    // none); the lower-case path, folder and file name are made when asked
    // for.
    static constexpr uint32_t kNoFolder = UINT32_MAX;
    uint32_t m_folderLength = kNoFolder;
    uint32_t m_fileNameOffset = 0;
    uint32_t m_pathHash = 0;
    int32_t m_fileKind = kFileKindNone;

    // Numbers.
    std::atomic<double> m_bpm{0.0};
    std::atomic<int32_t> m_trackNumber{0};
    std::atomic<int32_t> m_discNumber{0};
    std::atomic<uint16_t> m_libraryAnalysisVersion{0};
    std::atomic<uint16_t> m_tagAnalysisVersion{0};
    std::atomic<uint32_t> m_trackColour{kNewTrackColour};
    std::atomic<int64_t> m_fileTime{0};

    // What a record learns of its audio when its file is read, analysed or
    // played; most records of a large library never are. Made by the first
    // setter (any thread, see MadeOnFirstUse) and kept until the record
    // goes; until then every reader gets the defaults below.
    struct AudioFacts {
        std::atomic<double> lengthSamples{0.0};
        std::atomic<double> sampleRate{0.0};
        std::atomic<double> playbackGain{1.0};
        std::atomic<double> storedGain{1.0};
        std::atomic<double> autoGainDb{0.0};
        std::atomic<double> gainAdjustDb{0.0};
        std::atomic<int32_t> playability{2};
        std::atomic<float> scanProgress{0.0f};
    };
    static const AudioFacts kNoAudioFacts;
    AudioFacts& Facts() { return MadeOnFirstUse(m_facts); }
    const AudioFacts& ReadFacts() const
    {
        const AudioFacts* facts = m_facts.load(std::memory_order_acquire);
        return facts ? *facts : kNoAudioFacts;
    }
    std::atomic<AudioFacts*> m_facts{nullptr};


    // The record's flags, one bit each (any thread); the first eight have a
    // status bit.
    enum : uint32_t {
        kFlagUnsupported = 1u << 0,
        kFlagBeatGridLocked = 1u << 1,
        kFlagFromITunes = 1u << 2,
        kFlagCorrupt = 1u << 3,
        kFlagMissing = 1u << 4,
        kFlagVideoFile = 1u << 5,
        kFlagVideoAssociated = 1u << 6,
        kFlagReadOnly = 1u << 7,
        kFlagTagsRead = 1u << 8,
        kFlagMarkersRead = 1u << 9,
        kFlagInformationReady = 1u << 10,
        kFlagReaderAttached = 1u << 11,
        kFlagStereo = 1u << 12,
        kFlagOverviewComplete = 1u << 13,
        kFlagAutoTempoDone = 1u << 14,
        kFlagSidecarRead = 1u << 15,
        kFlagLoop = 1u << 16,
        kFlagStoredPlay = 1u << 17,
        kFlagPlayed = 1u << 18,
        kFlagPreviousPlayed = 1u << 19,
        kFlagInLibrary = 1u << 20,
        kFlagAnalysed = 1u << 21,
        kFlagExcludedFromHistory = 1u << 22,
        kFlagTemporaryFile = 1u << 23,
        kFlagHasAutoGain = 1u << 24,
    };
    bool HasFlag(uint32_t flag) const { return (m_flags.load() & flag) != 0; }
    // Sets or clears the flag; returns whether it was set before.
    bool PutFlag(uint32_t flag, bool on)
    {
        return ((on ? m_flags.fetch_or(flag) : m_flags.fetch_and(~flag)) & flag) != 0;
    }

    // Guards the sort texts and the texts of the extras.
    CLock& RecordLock() const;

    // Made on first use (see GetBeatGridHolder), deleted with the record.
    std::atomic<ISongBeatGridHolder*> m_beatGridHolder{nullptr};
    BeatGridHolderFactory m_beatGridHolderFactory = nullptr;

    // The task list's entry for this record, made by the first Start (any
    // thread; one of two racing callers' tasks wins).
    class Task;
    std::atomic<Task*> m_task{nullptr};

    // The parts of a record that most records never use: messages, art,
    // markers and the event. Made on first use (and kept until the record
    // goes), so a plain library record stays small.
    struct Extras {
        // Texts (guarded by RecordLock()).
        std::optional<std::u16string> corruptMessage;
        std::optional<std::u16string> unsupportedReason;
        std::optional<std::u16string> unsupportedSecond;
        std::u16string iTunesId;
        std::optional<std::u16string> pendingArtPath;
        std::optional<std::u16string> sidecarArtPath;
        std::u16string artMimeType;
        int32_t artPosition = -1;
        int32_t artLength = -1;
        int32_t artExtra = -1;
        int32_t artFramePosition = -1;

        // Markers.
        // Cue and loop markers are made on first use (a loop slot with kind
        // loop), so a record that never shows its markers carries none.
        std::array<std::unique_ptr<CSongMarker>, kCueCount> cues;
        std::array<std::unique_ptr<CSongMarker>, kLoopCount> loops;
        std::array<CSongMarker*, kHotCueCount> savedCueOrder{};
        bool cuesSorted = false;
        bool cueOrderSaved = false;
        std::array<int32_t, kLoopLinkCount> loopLinks{{-1, -1, -1}};
        CSongMarker spareMarker;
        std::unique_ptr<CSongMarker> startMarker;
        std::vector<std::vector<uint8_t>> keptMarkerEntries;

        // Event.
        std::mutex eventMutex;
        std::condition_variable eventCondition;
        bool eventSignalled = false;
    };
    // The extras, made on the first call (any thread; one of two racing
    // callers' copies wins, the other is dropped).
    Extras& Extra() const;
    // The extras when made, else a set of defaults (nothing is made).
    const Extras& ReadExtra() const;
    mutable std::atomic<Extras*> m_extras{nullptr};

    // The small fields, last and together, so that a record carries no
    // padding between them (a format's own fields follow).
    std::atomic<int32_t> m_openFileCount{0};
    // The flags above.
    std::atomic<uint32_t> m_flags{0};
    // Uses counted by the task.
    std::atomic<int32_t> m_useCount{0};
    std::atomic<uint16_t> m_volumeKey{0};
    bool m_hasPath = false;
};
