/*
 * Carries a song's pending edits into its MP4 file through the song's metadata manager, which
 * holds the atom tree and does the file writes. The full step either puts the tempo and the items
 * into the manager and writes the file once, or flushes only the text requests that are waiting.
 * The in-place methods build one item at a time and share WriteItemInPlace. A failed manager call
 * leaves its reason in m_lastError.
 */
#include "formats/QtTagWriter.h"

#include "formats/QtInfo.h"
#include "formats/QtItems.h"

#include "core/FileReader.h"

#include <cstring>
#include <optional>

CQtTagWriter::CQtTagWriter(CQtInfo* song) : CTagWriter(song), m_qt(song) {}

void CQtTagWriter::StoreBpm()
{
    QTVNX::CQtMetaDataManager& manager = m_qt->GetManager();
    if (m_qt->GetBpm() == 0.0 || !manager.IsMp4())
        return;
    // The whole-file write that follows carries a structure built here.
    QTVNX::CQtAtom* meta = manager.FindMeta();
    // A structure is also built when Find hands back "meta" itself, since that result is no "free"
    // atom inside it.
    if (meta == nullptr || meta->Find(QTVNX::kFree) == nullptr || meta->Find(QTVNX::kFree) == meta)
        manager.EnsureMetaStructure();
    manager.SetBpm(m_qt->GetBpm());
}

void CQtTagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    QTVNX::CQtMetaDataManager& manager = m_qt->GetManager();
    bool ok = CheckSongWritable(m_qt) && manager.IsValid();
    if (ok && m_withItems) {
        // One replacement of the file carries everything: the text edits
        // (a grown "free" or a new structure are in the tree already), the
        // tempo and the program's items.
        StoreBpm();
        // After the first failed put, ok short-circuits the later puts and the whole-file write,
        // so a partial set of items never reaches the file by this route.
        for (const qtitems::Item& item : qtitems::BuildItems(m_qt)) {
            QTVNX::CQtMetaDataManager::TarvexItem put;
            std::memcpy(put.name, item.type, 4);
            put.bytes = item.bytes;
            ok = ok && manager.PutTarvexItem(put);
        }
        // The callback latches m_abandoned: once ShouldAbandon has answered true, each later call
        // returns true as well.
        ok = ok && manager.WriteWholeFile([this] {
            if (ShouldAbandon())
                m_abandoned = true;
            return m_abandoned;
        });
    } else if (ok) {
        // Each request is looked up only after the step before it succeeded, so every test sees
        // the state the previous flush left.
        if (manager.GetStructureRequest() != nullptr)
            ok = manager.FlushStructure();
        if (ok && manager.GetGrowRequest() != nullptr)
            ok = manager.FlushGrow();
        if (ok && manager.HasEdits())
            ok = manager.FlushEdits();
    }
    if (!ok) {
        m_error = true;
        // The manager may have no text of its own, for example when CheckSongWritable refused the
        // song, so a general one stands in.
        m_lastError = manager.GetLastError().empty() ? std::string("the file cannot be written") : manager.GetLastError();
    }
    // Set after a failure too, and Finish makes a second call return at once.
    m_qt->SetAtomTreeStale(true);
    Finish();
}

bool CQtTagWriter::WriteItemInPlace(const char* type, const std::vector<uint8_t>& bytes)
{
    QTVNX::CQtMetaDataManager& manager = m_qt->GetManager();
    if (!manager.IsValid() || !CheckSongWritable(m_qt))
        return false;
    QTVNX::CQtMetaDataManager::TarvexItem item;
    // Copies exactly four characters without a terminator, so type must hold at least four.
    std::memcpy(item.name, type, 4);
    item.bytes = bytes;
    if (!manager.PutTarvexItem(item) || !manager.WriteAtomInPlace(manager.FindTarvexAtom())) {
        m_lastError = manager.GetLastError();
        return false;
    }
    return true;
}

bool CQtTagWriter::WriteMarkersInPlace()
{
    if (!WriteItemInPlace("mark", qtitems::BuildMarkers(m_qt)))
        return false;
    // Having no second marker item counts as success. If writing it fails, the result is false
    // although "mark" is already in the file.
    const auto markers2 = qtitems::BuildMarkers2(m_qt);
    return !markers2 || WriteItemInPlace("mrkr", *markers2);
}

bool CQtTagWriter::WriteGainInPlace()
{
    // A song without a tempo takes the gain in place too ("gain" then
    // carries a BPM of 0.00).
    if (!m_qt->HasAutoGain() || !WriteItemInPlace("gain", qtitems::BuildAutotags(m_qt)))
        return false;
    return WriteItemInPlace("rvad", qtitems::BuildRelVolAd(m_qt));
}

bool CQtTagWriter::WriteOverviewInPlace()
{
    const auto overview = qtitems::BuildOverview(m_qt);
    return overview && WriteItemInPlace("over", *overview);
}

bool CQtTagWriter::WriteVideoAssocInPlace()
{
    return WriteItemInPlace("vida", qtitems::BuildVideoAssoc(m_qt));
}

bool CQtTagWriter::WriteBeatGridInPlace()
{
    return WriteItemInPlace("grid", qtitems::BuildBeatGrid(m_qt));
}

bool CQtTagWriter::WriteAlbumArtInPlace()
{
    const std::optional<std::u16string> art = m_qt->GetPendingArtPath();
    QTVNX::CQtMetaDataManager& manager = m_qt->GetManager();
    if (!art || !manager.IsValid() || !CheckSongWritable(m_qt))
        return false;
    Tarvex::CFileReader image(*art);
    const int64_t size = image.GetSize();
    // The limit covers the whole payload, so the 8 leading bytes are taken off it; an empty image
    // is refused.
    if (image.HasError() || size <= 0 || size > QTVNX::kMaxValueBytes - 8)
        return false;
    // The zero fill supplies those leading bytes: a 1000-byte image gives 1008 bytes, with the
    // image starting at index 8.
    std::vector<uint8_t> payload(static_cast<size_t>(size) + 8, 0);
    if (!image.SeekSet(0) || image.Read(payload.data() + 8, size) != size)
        return false;
    const bool written = manager.WriteArtwork(payload.data(), payload.size());
    if (!written)
        m_lastError = manager.GetLastError();
    m_qt->SetAtomTreeStale(true);
    return written;
}
