#pragma once

// A song list in a fixed order, as the library's list views give songs to
// the decks: the next song after the last (or after one not in the list) is
// the first, counting how often the next song was asked for.
#include "deck/SongListSource.h"

#include <utility>
#include <vector>

namespace testsupport {

class FixedSongList : public CSongListSource {
public:
    FixedSongList() = default;
    explicit FixedSongList(std::vector<CSongInfo*> list) : songs(std::move(list)) {}
    CSongInfo* GetNextSong(CSongInfo* song) override
    {
        ++asked;
        if (songs.empty())
            return nullptr;
        for (size_t i = 0; i < songs.size(); ++i)
            if (songs[i] == song)
                return songs[(i + 1) % songs.size()];
        return songs.front();
    }
    CSongInfo* GetPreviousSong(CSongInfo* song) override
    {
        for (size_t i = 1; i < songs.size(); ++i)
            if (songs[i] == song)
                return songs[i - 1];
        return nullptr;
    }
    int32_t GetRowCount() const override { return static_cast<int32_t>(songs.size()); }
    std::vector<CSongInfo*> songs;
    int asked = 0;
};

} // namespace testsupport
