/*
 * Finds the rows whose texts hold all the words of a search by scanning one byte buffer. Start
 * sets up a slot per row, Gather fills the buffer slot by slot, Update finishes that and renews
 * changed songs, and Search counts in m_marks how many words each slot matched, which Matches
 * reads. A segment ends where the next one starts, so new texts go at the end of the buffer.
 * Search refreshes nothing itself, so Update comes first.
 */
#include "gui/library/tracks/TrackSearchIndex.h"

#include "gui/library/tracks/GUISongEntryData.h"
#include "library/songs/Entry.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cstring>

namespace {

// Each unit on its own as UTF-8 (a surrogate too): a prefix-free code whose
// first byte never continues another unit's bytes.
void AppendUnits(const char16_t* text, size_t length, std::string& out)
{
    // 0xE9 becomes the two bytes 0xC3 0xA9; a 0 stays a single 0 byte and still separates the
    // texts.
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

} // namespace

void CTrackSearchIndex::Clear()
{
    m_rows.clear();
    m_songs.clear();
    m_versions.clear();
    m_segmentOf.clear();
    m_marks.clear();
    m_segments.clear();
    m_buffer.clear();
    m_deadBytes = 0;
    m_valid = false;
    m_started = false;
    m_gathered = 0;
}

// The slot number alone is not enough: a row may carry one from an earlier index, so the pointer
// in that slot is compared too.
bool CTrackSearchIndex::Holds(const CGUISongEntryData* row) const
{
    const uint32_t slot = row->GetSearchSlot();
    return slot < m_rows.size() && m_rows[slot] == row;
}

// With no words the count and the marks are both 0, so each row held matches.
bool CTrackSearchIndex::Matches(const CGUISongEntryData* row) const
{
    return Holds(row) && m_marks[row->GetSearchSlot()] == m_wordCount;
}

bool CTrackSearchIndex::Follows(const bool* flags, uint32_t generation, uint64_t rowsGeneration,
                                size_t rowCount) const
{
    return m_started && m_flags == flags && m_generation == generation && m_rowsGeneration == rowsGeneration &&
           m_rows.size() == rowCount;
}

void CTrackSearchIndex::Update()
{
    // Texts gathered in earlier slices are checked below like any others.
    Gather(m_rows.size());
    const uint32_t changeCount = GetSortTextChangeCount();
    if (m_changeCount == changeCount)
        return;
    m_changeCount = changeCount;
    for (uint32_t slot = 0; slot < m_rows.size(); ++slot) {
        CSongInfo* song = m_songs[slot];
        if (song == nullptr || song->GetSortVersion() == m_versions[slot])
            continue;
        // The old segment is measured and marked dead before AppendSlot, which points m_segmentOf
        // at the new one.
        const uint32_t segment = m_segmentOf[slot];
        m_deadBytes += SegmentEnd(segment) - m_segments[segment].start;
        m_segments[segment].slot = kDead;
        AppendSlot(slot);
    }
    // A buffer of 1000 bytes is made anew with 501 stale, not with 500. Rebuild gets a copy
    // because Start empties m_rows before it reads its argument.
    if (m_deadBytes * 2 > m_buffer.size())
        Rebuild(std::vector<CGUISongEntryData*>(m_rows));
}

void CTrackSearchIndex::Start(const std::vector<CGUISongEntryData*>& rows, const bool* flags, uint32_t generation,
                              uint64_t rowsGeneration)
{
    Clear();
    m_flags = flags;
    m_generation = generation;
    m_rowsGeneration = rowsGeneration;
    // Texts changed after this are found by their songs' sort versions.
    m_changeCount = GetSortTextChangeCount();
    m_rows = rows;
    m_songs.assign(rows.size(), nullptr);
    m_versions.assign(rows.size(), 0);
    m_segmentOf.assign(rows.size(), 0);
    m_marks.assign(rows.size(), 0);
    m_segments.reserve(rows.size());
    m_started = true;
}

bool CTrackSearchIndex::Gather(size_t count)
{
    // Taking the smaller of count and what is left keeps a large count from overflowing or running
    // past the last row.
    const size_t end = m_gathered + std::min(count, m_rows.size() - m_gathered);
    for (; m_gathered < end; ++m_gathered) {
        const uint32_t slot = m_gathered;
        m_rows[slot]->SetSearchSlot(slot);
        m_songs[slot] = m_rows[slot]->GetSong();
        AppendSlot(slot);
    }
    m_valid = m_gathered == m_rows.size();
    // The first slices tell how many bytes a row's texts take: the buffer
    // is reserved for every row then (and a quarter more), so that it is
    // not copied whole, within one tick, each time it would double.
    if (!m_valid && m_gathered > 0) {
        // If 100 rows took 2500 bytes, that is 25 a row; for 10000 rows the estimate is 250000,
        // and 312500 are reserved.
        const size_t estimate = m_buffer.size() / m_gathered * m_rows.size();
        if (m_buffer.capacity() < estimate)
            m_buffer.reserve(estimate + estimate / 4);
    }
    return m_valid;
}

void CTrackSearchIndex::Rebuild(const std::vector<CGUISongEntryData*>& rows)
{
    Start(rows, m_flags, m_generation, m_rowsGeneration);
    Gather(rows.size());
}

// The segment is pushed before the text, while the buffer's size is still its start. A slot
// without a song keeps an empty segment.
void CTrackSearchIndex::AppendSlot(uint32_t slot)
{
    m_segmentOf[slot] = static_cast<uint32_t>(m_segments.size());
    m_segments.push_back({static_cast<uint32_t>(m_buffer.size()), slot});
    CSongInfo* song = m_songs[slot];
    if (song == nullptr)
        return;
    m_scratch.clear();
    m_versions[slot] = song->AppendSortTexts(m_flags, m_scratch);
    AppendUnits(m_scratch.data(), m_scratch.size(), m_buffer);
}

size_t CTrackSearchIndex::SegmentEnd(size_t segment) const
{
    return segment + 1 < m_segments.size() ? m_segments[segment + 1].start : m_buffer.size();
}

// A slot counts a word only if it matched all the words before it. With three words, a slot
// lacking the second stays at 1 and never reaches 3; another hit of the same word changes nothing.
void CTrackSearchIndex::MarkSlot(uint32_t slot, uint32_t wordIndex)
{
    if (m_marks[slot] == wordIndex)
        m_marks[slot] = wordIndex + 1;
}

// One hit per row is enough, so the scan then jumps to the segment's end. Texts end with a 0 and
// words hold none, so a hit cannot span two rows.
void CTrackSearchIndex::ScanSegments(const std::string& word, size_t fromSegment, size_t toSegment, uint32_t wordIndex)
{
    if (fromSegment >= toSegment)
        return;
    const char* base = m_buffer.data();
    size_t at = m_segments[fromSegment].start;
    const size_t end = SegmentEnd(toSegment - 1);
    size_t segment = fromSegment;
    while (at < end) {
        const void* hit = memmem(base + at, end - at, word.data(), word.size());
        if (hit == nullptr)
            return;
        const size_t position = static_cast<size_t>(static_cast<const char*>(hit) - base);
        // The segment holding the hit: segments are in buffer order, hits
        // come in that order too.
        while (SegmentEnd(segment) <= position)
            ++segment;
        if (m_segments[segment].slot != kDead)
            MarkSlot(m_segments[segment].slot, wordIndex);
        at = SegmentEnd(segment);
        ++segment;
    }
}

// With 1000 rows, 124 candidates are looked at singly, since 124 * 8 = 992, and 125 lead to full
// scans. Those mark rows outside the candidates too, so Matches is meaningful for candidates only.
void CTrackSearchIndex::Search(const std::vector<std::u16string>& words,
                               const std::vector<const CGUISongEntryData*>* candidates)
{
    std::fill(m_marks.begin(), m_marks.end(), 0u);
    m_wordCount = static_cast<uint32_t>(words.size());
    // A few candidates are looked at one by one; many in one scan of the
    // whole buffer.
    const bool each = candidates != nullptr && candidates->size() * 8 < m_rows.size();
    std::string bytes;
    for (uint32_t w = 0; w < words.size(); ++w) {
        bytes.clear();
        AppendUnits(words[w].data(), words[w].size(), bytes);
        if (!each) {
            ScanSegments(bytes, 0, m_segments.size(), w);
            continue;
        }
        for (const CGUISongEntryData* row : *candidates) {
            if (!Holds(row))
                continue;
            const uint32_t slot = row->GetSearchSlot();
            // The slot missed an earlier word, or was already marked for this one because its row
            // is listed twice.
            if (m_marks[slot] != w)
                continue;
            const size_t segment = m_segmentOf[slot];
            ScanSegments(bytes, segment, segment + 1, w);
        }
    }
}
