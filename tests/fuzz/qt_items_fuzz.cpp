// The readers of the program's MP4 items: the input is one item payload
// (envelope included), handed to every reader on a fresh song record. No
// reader may read past the payload, crash or leak, and no beat grid may
// exceed 128 entries.
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/QtItems.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (InstallSongBeatGridHolders(), true);
    (void)installed;
    const std::vector<uint8_t> item(data, data + size);
    auto* song = new CSongInfo(0, u"/tmp/qt_items_fuzz.m4a", false);
    song->AddRef();
    CSongOverview* overview = GetOrCreateSongOverview(song);
    qtitems::ReadOverview(song, item);
    qtitems::ReadAnalysis(song, item);
    qtitems::ReadRelVolAd(song, item);
    qtitems::ReadMarkers(song, item);
    qtitems::ReadMarkers2(song, item);
    qtitems::ReadBeatGrid(song, item);
    qtitems::ReadAutotags(song, item);
    qtitems::ReadVideoAssoc(song, item);
    if (GetSongBeatGridHolder(song)->ExportForTags().size() > 128)
        std::abort();
    // What the song now holds builds again.
    for (const qtitems::Item& built : qtitems::BuildItems(song))
        if (built.bytes.size() < qtitems::kEnvelopeBytes)
            std::abort();
    overview->Release();
    song->Release();
    return 0;
}
