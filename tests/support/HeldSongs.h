#pragma once

#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

// The song records of a test's own library: one per path, made of the
// path's format on first request and held until the holder goes.
class HeldSongs {
public:
    explicit HeldSongs(uint16_t volumeKey) : m_volumeKey(volumeKey) {}
    ~HeldSongs()
    {
        for (auto& held : m_songs)
            held.second->Release();
    }
    HeldSongs(const HeldSongs&) = delete;
    HeldSongs& operator=(const HeldSongs&) = delete;

    // The path's song; null for a path of no supported format.
    CSongInfo* At(const std::u16string& path)
    {
        auto held = m_songs.find(path);
        if (held != m_songs.end())
            return held->second;
        CSongInfo* song = CreateSongInfoForPath(m_volumeKey, path.c_str(), false);
        if (!song)
            return nullptr;
        song->AddRef();
        m_songs[path] = song;
        return song;
    }
    const std::map<std::u16string, CSongInfo*>& All() const { return m_songs; }

private:
    uint16_t m_volumeKey;
    std::map<std::u16string, CSongInfo*> m_songs;
};

} // namespace testsupport
