/*
 * Gives a saved recording its library record. A song already held under the temporary path is
 * moved to the new one; failing that, a record is obtained for the saved path. Either way the
 * function then owns one reference, which it hands to the caller or releases at the end. Title and
 * comment are set before the record goes to the database, the crate and the tag writer.
 */
#include "library/SavedRecording.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "formats/AiffInfo.h"
#include "formats/WaveInfo.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"

namespace {

// The song a deck or the library holds for the recording's temporary file.
CSongInfo* FindTemporarySong(CDatabaseManager* database, const std::u16string& tempPath)
{
    // Both sides are compared in normalised form. The decks are searched too, as a deck may hold a
    // song the database does not find.
    const std::u16string normal = CDatabaseManager::NormalisePath(tempPath);
    if (database != nullptr)
        if (CSongInfo* song = database->FindSong(normal))
            return song;
    if (gDeckManager == nullptr)
        return nullptr;
    for (int32_t d = 0; d < gDeckManager->GetDeckCount(); ++d) {
        CSongInfo* song = gDeckManager->GetSong(d);
        if (song != nullptr && CDatabaseManager::NormalisePath(song->GetPath()) == normal)
            return song;
    }
    return nullptr;
}

std::u16string TitleOf(const std::u16string& path)
{
    // Without a slash, npos + 1 wraps to 0, the start of the text. "/Music/a.b.aiff" gives "a.b";
    // in "/x.y/take" the dot lies before the name, so the whole "take" is kept.
    const size_t slash = path.find_last_of(u'/') + 1;
    const size_t dot = path.find_last_of(u'.');
    return path.substr(slash, dot == std::u16string::npos || dot < slash ? std::u16string::npos : dot - slash);
}

} // namespace

bool AddSavedRecordingToLibrary(const std::u16string& tempPath, const std::u16string& savedPath, bool wave,
                                CSongInfo** added)
{
    CDatabaseManager* database = GetDatabaseManager();
    CSongInfo* record = FindTemporarySong(database, tempPath);
    if (record != nullptr) {
        // Its file moved under the deck's feet (the open file reads on): the
        // song follows it, no reload needed.
        record->AddRef();
        if (database != nullptr) {
            // A failed move gives the reference back and clears the pointer, so the branch below
            // gets a record for the saved path instead.
            if (!database->MoveSongToPath(record, savedPath)) {
                record->Release();
                record = nullptr;
            }
        } else {
            record->SetPath(savedPath.c_str());
        }
    }
    if (record == nullptr) {
        record = database != nullptr ? database->GetOrCreateSong(savedPath.c_str(), false, true)
                 : wave              ? static_cast<CSongInfo*>(new CWaveInfo(0, savedPath.c_str(), false))
                                     : static_cast<CSongInfo*>(new CAiffInfo(0, savedPath.c_str(), false));
        if (record == nullptr)
            return false;
        record->AddRef();
        // Read now, so the queued tag read cannot take the title back.
        record->ReadSongInfo();
        record->SetTagsRead(true);
    }
    // Set after the tag read above, which could otherwise replace it.
    record->SetTitle(TitleOf(savedPath).c_str());
    record->SetComment((u"Recorded " + GetCurrentDateTimeText()).c_str());
    if (database != nullptr) {
        record->SetInLibrary(true);
        database->AddSongToDatabase(record, true, false);
        database->QueueSongDatabaseWrite(record);
    }
    if (CCrateManager* crates = GetCrateManager())
        crates->AddToRecordedCrate(record);
    if (ISongWriterLink* writer = songrecord::WriterLink())
        writer->QueueFullWrite(record);
    PostInternalMessage(kUpdateVisiblePlaylists, nullptr, nullptr);
    if (added)
        *added = record; // the caller takes this function's reference
    else
        record->Release();
    return true;
}
