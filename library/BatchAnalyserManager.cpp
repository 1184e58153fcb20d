/*
 * Runs the batch analysis: the manager steps its analysers once per Run, and each takes a song
 * from NextSong and carries it through deck removal, file scan, overview building and tag writing.
 * No step blocks; waiting means staying in the same step until a later call finds the condition
 * met. The song's overview-complete flag is the shared record of what is done, since NextSong
 * skips songs that carry it. An analyser owns one reference to its song and, through the hook
 * installed at the end, keeps decks from loading it meanwhile.
 */
#include "library/BatchAnalyserManager.h"

#include "core/LogFiles.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "library/DatabaseManager.h"
#include "library/OverviewFiller.h"
#include "library/SongDatabase.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

const char16_t kLogName[] = u"OverviewBuilder.log";
const char16_t kLockedGridText[] = u"Files with locked Beat Grids were encountered, these files have not been analyzed.";
constexpr uint32_t kBatchStatusMs = 3000;

void Show(IBatchProgressView* view, float progress)
{
    if (view != nullptr)
        view->SetProgress(progress);
}

void ShowText(IBatchProgressView* view, const std::u16string& text)
{
    if (view != nullptr)
        view->SetText(text);
}

// Builds plain char text and widens it unit by unit, so patterns must be ASCII; snprintf cuts
// anything beyond 95 characters. "processing %d of %d" with 3 and 12 gives "processing 3 of 12",
// and a pattern with one %d ignores b.
std::u16string Format(const char* pattern, int32_t a, int32_t b = 0)
{
    char text[96];
    std::snprintf(text, sizeof(text), pattern, a, b);
    return std::u16string(text, text + std::strlen(text));
}

bool IsDeckPlaying(int32_t deck)
{
    CTurntableDecoder* engine = gDeckManager != nullptr ? gDeckManager->GetEngine(deck) : nullptr;
    return engine != nullptr && !engine->IsStopped();
}

} // namespace

// ---- One analyser ----------------------------------------------------------------------

CBatchAnalyser::CBatchAnalyser(CBatchAnalyserManager& manager, const SAnalysisBufferParameters& parameters)
    : m_manager(manager), m_builder(std::make_unique<COverviewFiller>(parameters, nullptr))
{
    // The reader's own thread scans the file (an MP3's frames) at once.
    m_builder->SetStartReader(true);
    // Every analyser empties the same log; no path is lost because the manager builds them all
    // before the first Step.
    ClearLogFile(kLogName);
}

// SetActive(false) also clears the displays, so views passed to SetDisplays must still exist here
// or have been replaced by null.
CBatchAnalyser::~CBatchAnalyser()
{
    SetActive(false);
    m_builder.reset();
}

void CBatchAnalyser::SetDisplays(IBatchProgressView* songBox, IBatchProgressView* overviewBar,
                                 IBatchProgressView* tagBar)
{
    m_songBox = songBox;
    m_overviewBar = overviewBar;
    m_tagBar = tagBar;
}

void CBatchAnalyser::ClearDisplays()
{
    Show(m_overviewBar, 0.0f);
    Show(m_tagBar, 0.0f);
    ShowText(m_songBox, std::u16string());
    Show(m_songBox, 0.0f);
}

void CBatchAnalyser::SetActive(bool active)
{
    if (active) {
        m_builder->SetSong(nullptr);
        if (m_builder->IsStopped())
            m_builder->StartThread();
        m_builder->SetEnabled(true);
    } else {
        // The builder drops the song and its thread is joined before the reader count falls and
        // the reference goes, so that thread cannot still be using a song that ReleaseSong closes
        // or frees.
        m_builder->SetSong(nullptr);
        m_builder->StopThread();
        m_builder->SetEnabled(false);
        CountReaderDown();
        ReleaseSong();
    }
    m_active = active;
    ClearDisplays();
}

// m_readerCounted pairs the increment in StartSong with a single decrement, so Finish, ReleaseSong
// and SetActive may all call this for the same song.
void CBatchAnalyser::CountReaderDown()
{
    if (m_readerCounted && m_song != nullptr)
        m_song->DecrementOpenFileCount();
    m_readerCounted = false;
}

void CBatchAnalyser::ReleaseSong()
{
    if (m_song != nullptr) {
        CountReaderDown();
        // The file stays open for a deck that holds the song.
        if (gDeckManager != nullptr && !gDeckManager->IsSongOnAnyDeck(m_song))
            m_song->CloseFile();
        // The member is cleared first, as Release may free the song and IsSongHeld compares this
        // pointer.
        CSongInfo* song = m_song;
        m_song = nullptr;
        song->Release();
    }
    m_decksEmptied = false;
    m_step = EStep::Pick;
}

// In every step but Pick m_song is set, which is why the cases use it unchecked.
void CBatchAnalyser::Step()
{
    if (!m_active)
        return;
    switch (m_step) {
    case EStep::Pick: Pick(); break;
    case EStep::WaitForDecks:
        if (TakeSongOffDecks())
            break; // a playing deck holds it
        if (gSongWriterManager == nullptr || !gSongWriterManager->IsTagWritePending(m_song))
            m_step = EStep::Start;
        break;
    case EStep::Start: StartSong(); break;
    case EStep::WaitForScan:
        Show(m_songBox, m_song->GetScanProgress());
        if (m_song->IsInformationReady())
            m_step = EStep::FollowBuilder;
        break;
    case EStep::FollowBuilder: FollowBuilder(); break;
    case EStep::WriteTags: WriteTags(); break;
    }
}

void CBatchAnalyser::Pick()
{
    // ReleaseSong leaves this flag alone, and an analyser switched off during a tag write still
    // has it set; the next song would then never be queued for writing.
    m_queuedForWriting = false;
    ReleaseSong();
    Show(m_overviewBar, 0.0f);
    Show(m_tagBar, 0.0f);
    Show(m_songBox, 0.0f);
    m_song = m_manager.NextSong();
    if (m_song == nullptr) {
        ShowText(m_songBox, std::u16string());
        // Only this analyser goes idle; its builder thread runs on until the manager switches all
        // analysers off.
        m_active = false;
        return;
    }
    // Every song waits as a deck's song does: off the stopped decks, and
    // until no tag write of it waits or runs.
    m_step = EStep::WaitForDecks;
}

bool CBatchAnalyser::TakeSongOffDecks()
{
    if (gDeckManager == nullptr)
        return false;
    bool playing = false;
    // The loop goes on after finding a playing deck: with the song on stopped deck 0 and playing
    // deck 1, deck 0 is emptied at once, and the result stays true until deck 1 has stopped.
    for (int32_t d = 0; d < gDeckManager->GetDeckCount(); ++d) {
        if (gDeckManager->GetSong(d) != m_song)
            continue;
        if (IsDeckPlaying(d)) {
            playing = true;
            continue;
        }
        gDeckManager->LoadSongToDeck(d, nullptr, nullptr, true);
        m_decksEmptied = true;
    }
    return playing;
}

void CBatchAnalyser::ShowSong(float progress)
{
    if (m_song == nullptr)
        return;
    ShowText(m_songBox, m_song->GetFileName());
    Show(m_songBox, progress);
}

void CBatchAnalyser::StartSong()
{
    CSongInfo* song = m_song;
    ShowSong(0.0f);
    AppendToLogFile(song->GetPath(), kLogName, true);
    song->SetCorrupt(false, nullptr);
    if (song->CheckFileExists()) {
        m_step = EStep::WriteTags;
        return;
    }
    if (gSongWriterManager != nullptr)
        gSongWriterManager->CancelTagWrite(song);
    // Read as a deck reads a song it loads (before the analyser counts as
    // its reader, so the song is free to be read anew).
    if (!ReadSongBeforeDecoding(song, CBufferParameters::ForDeck(), gDeckManager, this)) {
        m_step = EStep::Pick;
        return;
    }
    song->IncrementOpenFileCount();
    m_readerCounted = true;
    CSongOverview* overview = GetOrCreateSongOverview(song);
    // Both conditions count: a locked grid with an incomplete overview is still analysed.
    // Otherwise the song is only marked complete again, because QueueSong cleared that flag and
    // NextSong would offer the song once more.
    if (song->IsBeatGridLocked() && overview != nullptr && overview->IsComplete()) {
        overview->Release();
        song->SetOverviewComplete(true);
        CountReaderDown();
        SetStatusBarMessage(kLockedGridText, false, kBatchStatusMs, 0);
        m_step = EStep::Pick;
        return;
    }
    // Old rows and results are reset before SetSong, because the builder works on its own thread
    // and may begin as soon as it has the song.
    if (overview != nullptr) {
        overview->Clear();
        overview->Release();
    }
    song->SetLibraryAnalysisVersion(0);
    song->SetOverviewComplete(false);
    song->SetAutoTempoDone(false);
    song->SetHasAutoGain(false);
    m_builder->SetSong(song);
    m_step = EStep::WaitForScan;
}

// Callers take the song from the builder first; the reader count then falls before the tag write,
// while m_song keeps its reference.
void CBatchAnalyser::Finish(EStep next)
{
    CountReaderDown();
    m_step = next;
}

void CBatchAnalyser::FollowBuilder()
{
    CSongInfo* song = m_song;
    Show(m_songBox, 1.0f);
    CSongOverview* overview = AcquireSongOverview(song);
    if (overview == nullptr) {
        song->SetCorrupt(true, nullptr);
        m_builder->SetSong(nullptr);
        Finish(EStep::WriteTags);
        return;
    }
    Show(m_overviewBar, overview->GetPercentFilled() / 100.0f);
    const COverviewFiller::EState state = m_builder->GetState();
    // The builder stores the tempo, gain and grid after its last row: the
    // song is done when it says so, not when the rows are full.
    const bool built = state == COverviewFiller::EState::Done || state == COverviewFiller::EState::Failed;
    // A failed build ends the wait like a finished one and is stored below; waiting for Done alone
    // could keep the song in this step for good.
    if (!built && !song->IsOverviewComplete()) {
        if (song->IsMissing()) {
            song->SetOverviewComplete(true);
            m_builder->SetSong(nullptr);
            overview->Release();
            Finish(EStep::WriteTags);
        } else {
            overview->Release();
        }
        return;
    }
    // The builder lets go first: the rows are clamped once nobody writes them.
    m_builder->SetSong(nullptr);
    if (overview->IsChanged())
        overview->ClampForStorage();
    overview->Release();
    song->SetOverviewComplete(true);
    if (CDatabaseManager* database = GetDatabaseManager())
        database->QueueSongDatabaseWrite(song);
    PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    // WriteTags queues its full write only while none is pending for the song, so an older one is
    // withdrawn first.
    if (gSongWriterManager != nullptr)
        gSongWriterManager->CancelTagWrite(song);
    Finish(EStep::WriteTags);
}

// Repeats until the write is over. The first call queues it and returns while it is pending; once
// a later call finds it gone, m_queuedForWriting prevents a second write and the step becomes
// Pick. A missing or corrupt song with nothing pending passes through in one call.
void CBatchAnalyser::WriteTags()
{
    CSongWriterManager* writer = gSongWriterManager;
    if (writer == nullptr) {
        m_step = EStep::Pick;
        return;
    }
    CSongInfo* song = m_song;
    Show(m_songBox, 1.0f);
    Show(m_overviewBar, 1.0f);
    // A file that could not be decoded gets no tag write.
    if (!song->IsMissing() && !song->IsCorrupt() && !m_queuedForWriting && !writer->IsTagWritePending(song)) {
        writer->QueueFullWrite(song);
        m_queuedForWriting = true;
    }
    // The writer's progress belongs to the song it is writing now, so a song still waiting its
    // turn shows 0.
    Show(m_tagBar, writer->GetCurrentSong() == song ? writer->GetWriteProgress() : 0.0f);
    if (writer->IsTagWritePending(song))
        return;
    m_queuedForWriting = false;
    Show(m_tagBar, 1.0f);
    m_step = EStep::Pick;
}

// ---- The manager -----------------------------------------------------------------------

CBatchAnalyserManager::CBatchAnalyserManager(const SAnalysisBufferParameters& parameters, int analysers)
    : CTask(u"CBatchAnalyser")
{
    // hardware_concurrency may return 0 when the number is unknown; max turns that into one
    // analyser.
    if (analysers <= 0)
        analysers = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < analysers; ++i)
        m_analysers.push_back(std::make_unique<CBatchAnalyser>(*this, parameters));
}

CBatchAnalyserManager::~CBatchAnalyserManager()
{
    // The task leaves the list first, so that Run no longer steps analysers that are being taken
    // down.
    CTask::Stop();
    for (auto& analyser : m_analysers)
        analyser->SetActive(false);
    m_analysers.clear();
    ClearQueue();
}

CDatabase* CBatchAnalyserManager::Database()
{
    if (m_database != nullptr)
        return m_database;
    CDatabaseManager* manager = GetDatabaseManager();
    return manager != nullptr ? &manager->GetSongDatabase() : nullptr;
}

void CBatchAnalyserManager::SetLowestPriority(bool lowest)
{
    for (auto& analyser : m_analysers)
        analyser->GetBuilder().SetLowestPriority(lowest);
}

CBatchAnalyser* CBatchAnalyserManager::GetAnalyser(int index) const
{
    return index >= 0 && size_t(index) < m_analysers.size() ? m_analysers[size_t(index)].get() : nullptr;
}

bool CBatchAnalyserManager::IsSongHeld(const CSongInfo* song) const
{
    // An idle analyser's GetSong is null too, so without this test a null song would count as
    // held.
    if (song == nullptr)
        return false;
    for (const auto& analyser : m_analysers)
        if (analyser->GetSong() == song)
            return true;
    return false;
}

float CBatchAnalyserManager::GetPriority(uint32_t) { return IsAnalysing() ? 1.0f : -1.0f; }

void CBatchAnalyserManager::Run()
{
    if (!IsAnalysing())
        return;
    // The count reaches the queue length when a Pick finds nothing left, but other analysers may
    // still be working, so the run ends only when none holds a song either. It is read before the
    // steps: with five songs, the call in which Pick stores 5 goes on and a later one ends the
    // run. An empty queue gives 0 == 0 and ends in the first call.
    const bool queueDone = m_processed.load() == GetQueueLength();
    for (auto& analyser : m_analysers)
        analyser->Step();
    bool anyHeld = false;
    for (auto& analyser : m_analysers)
        anyHeld = anyHeld || analyser->GetSong() != nullptr;
    if (queueDone && !anyHeld) {
        for (auto& analyser : m_analysers)
            analyser->SetActive(false);
        m_analysing.store(false, std::memory_order_release);
        UpdateProgress();
        return;
    }
    UpdateProgress();
}

void CBatchAnalyserManager::SetActive(bool active)
{
    if (active == IsAnalysing())
        return;
    for (auto& analyser : m_analysers)
        analyser->SetActive(active);
    m_analysing.store(active, std::memory_order_release);
    if (active)
        PostInternalMessage(kBuildingOverviews, reinterpret_cast<void*>(intptr_t(1)), this);
    UpdateProgress();
}

bool CBatchAnalyserManager::Stop()
{
    const bool result = CTask::Stop();
    for (auto& analyser : m_analysers)
        analyser->SetActive(false);
    return result;
}

int32_t CBatchAnalyserManager::GetQueueLength()
{
    std::lock_guard<CLock> guard(m_queueLock);
    return int32_t(m_queue.size());
}

bool CBatchAnalyserManager::IsQueued(const CSongInfo* song)
{
    std::lock_guard<CLock> guard(m_queueLock);
    return std::find(m_queue.begin(), m_queue.end(), song) != m_queue.end();
}

void CBatchAnalyserManager::QueueUnanalysedSongs()
{
    ClearQueue();
    CDatabase* database = Database();
    if (database == nullptr)
        return;
    // The lock spans the whole visit, so the duplicate check and the append see one state of the
    // queue. Each entry takes its own reference, which ClearQueue gives back.
    std::lock_guard<CLock> guard(m_queueLock);
    database->VisitSongs([&](CSongInfo* song) {
        if (song->IsOverviewComplete() || song->IsUnsupported() ||
            std::find(m_queue.begin(), m_queue.end(), song) != m_queue.end())
            return;
        song->AddRef();
        m_queue.push_back(song);
    });
}

void CBatchAnalyserManager::QueueSong(CSongInfo* song)
{
    if (song == nullptr || song->IsMissing() || song->IsUnsupported())
        return;
    {
        std::lock_guard<CLock> guard(m_queueLock);
        song->SetOverviewComplete(false);
        if (std::find(m_queue.begin(), m_queue.end(), song) == m_queue.end()) {
            song->AddRef();
            m_queue.push_back(song);
        }
    }
    UpdateProgress();
}

// Songs are swapped out under the lock and released after it, so no song is freed while the queue
// is locked. The processed count restarts too, as it is an index into the queue.
void CBatchAnalyserManager::ClearQueue()
{
    std::vector<CSongInfo*> released;
    {
        std::lock_guard<CLock> guard(m_queueLock);
        released.swap(m_queue);
        m_processed.store(0);
    }
    for (CSongInfo* song : released)
        song->Release();
}

void CBatchAnalyserManager::MarkAllForReanalysis()
{
    if (CDatabase* database = Database())
        database->VisitSongs([](CSongInfo* song) { song->SetOverviewComplete(false); });
}

// Searches from the front each time, because finished songs stay in the queue and are told apart
// by their flag. The processed count becomes the index handed out: with songs 0 and 1 complete and
// 2 held, song 3 is returned and the count is 3. At the end it is the queue's size, which Run
// looks for.
CSongInfo* CBatchAnalyserManager::NextSong()
{
    std::lock_guard<CLock> guard(m_queueLock);
    for (size_t i = 0; i < m_queue.size(); ++i) {
        CSongInfo* song = m_queue[i];
        if (song->IsMissing() || IsSongHeld(song) || song->IsOverviewComplete())
            continue;
        m_processed.store(int32_t(i));
        song->AddRef();
        return song;
    }
    m_processed.store(int32_t(m_queue.size()));
    return nullptr;
}

void CBatchAnalyserManager::SetProgressView(IBatchProgressView* view) { m_progress = view; }

// While analysing, 3 processed of 12 sets the bar to 0.25. When idle, a count above 0 is reported
// as finished, an empty queue as all analysed, and a filled queue not yet started clears the text.
// Without a view neither progress nor the completion message goes out.
void CBatchAnalyserManager::UpdateProgress()
{
    if (m_progress == nullptr)
        return;
    const int32_t n = GetQueueLength();
    const int32_t p = m_processed.load();
    const auto complete = [this] {
        SendInternalMessage(kBuildingOverviewsComplete, reinterpret_cast<void*>(intptr_t(1)), this);
    };
    if (IsAnalysing()) {
        if (p <= n) {
            m_progress->SetProgress(n > 0 ? float(p) / float(n) : 0.0f);
            m_progress->SetText(Format("processing %d of %d", p, n));
        } else if (n == 0) {
            m_progress->SetProgress(0.0f);
            m_progress->SetText(u"all files have been analyzed");
            complete();
        }
    } else if (p > 0) {
        m_progress->SetProgress(0.0f);
        m_progress->SetText(Format("finished analyzing %d files", p));
        complete();
    } else if (p == n) {
        m_progress->SetProgress(0.0f);
        m_progress->SetText(u"all files have been analyzed");
        complete();
    } else {
        m_progress->SetText(std::u16string());
    }
}

// ---- The controller's part --------------------------------------------------------------

namespace {

std::unique_ptr<CBatchAnalyserManager> g_batchAnalyserManager;

bool IsHeldByBatchAnalysis(CSongInfo* song)
{
    return g_batchAnalyserManager != nullptr && g_batchAnalyserManager->IsSongHeld(song);
}

} // namespace

CBatchAnalyserManager* GetBatchAnalyserManager() { return g_batchAnalyserManager.get(); }

void InstallBatchAnalyserPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters& parameters) {
        g_batchAnalyserManager = std::make_unique<CBatchAnalyserManager>(parameters);
        SetDeckLoadRefusal(&IsHeldByBatchAnalysis);
    };
    hooks.destroy = [] {
        // The refusal goes before the manager it asks, the reverse of the order in create.
        SetDeckLoadRefusal(nullptr);
        g_batchAnalyserManager.reset();
    };
    SetControllerPartHooks(EControllerPart::BatchAnalyser, hooks);
    GetControllerPartCalls().setBatchAnalysisActive = [](bool active) {
        if (g_batchAnalyserManager == nullptr)
            return;
        if (active) {
            g_batchAnalyserManager->Start();
        } else {
            // SetActive(false) comes first because it clears the analysing flag, which the body of
            // Stop does not touch; with the flag left set, the next SetActive(true) would return
            // at once.
            g_batchAnalyserManager->SetActive(false);
            g_batchAnalyserManager->Stop();
        }
    };
}
