#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGUISongEntryData;
class CSongInfo;

// CTrackSearchIndex: the searched texts of a track list's rows in one
// buffer, so that a search is one scan of contiguous memory instead of a
// visit to every row's own copy. Each row (a slot) holds the lower-case sort
// texts of the searched columns, each followed by a 0 character, as the song
// gives them (CSongInfo::AppendSortTexts); each UTF-16 unit is stored as the
// UTF-8 bytes of its value alone (a surrogate as three bytes), so a word's
// bytes occur in the buffer exactly where its units occur in a row's texts,
// and only at the start of a unit.
//
// The index follows the songs: when some sort text changed anywhere (the
// sort text change count), each slot's song is asked for its sort version
// and the slots whose song changed take their texts again (at the end of
// the buffer; the buffer is made anew once more than half of it is stale).
// Rows that came or went, or other searched columns, make it anew.
//
// The texts may be gathered ahead of the first search, a slice at a time
// (Start, then Gather while the GUI is idle); a search finishes what is
// left first, so its results do not depend on how far gathering went.
//
// Threads: GUI thread; the caller holds the list's lock while it updates
// and searches.
class CTrackSearchIndex {
public:
    // Makes the index current for the rows Start was given: gathers what is
    // left, then takes again the texts of songs changed since (the caller
    // starts anew first unless Follows holds).
    void Update();
    // Whether the index is made, or being gathered, for these rows and
    // searched columns.
    bool Follows(const bool* flags, uint32_t generation, uint64_t rowsGeneration, size_t rowCount) const;
    // Starts gathering the rows' texts anew (nothing is read yet).
    void Start(const std::vector<CGUISongEntryData*>& rows, const bool* flags, uint32_t generation,
               uint64_t rowsGeneration);
    // Gathers the texts of up to `count` more rows; true when every row's
    // are gathered. Only while Follows holds for the rows Start was given.
    bool Gather(size_t count);
    // Whether every row's texts are gathered.
    bool IsGathered() const { return m_valid; }
    // Whether the row is a slot of the index.
    bool Holds(const CGUISongEntryData* row) const;
    // Marks the slots whose texts hold every word (lower case, no 0
    // character, not empty); only the slots of `candidates` need to be
    // looked at (null: all). Then Matches tells.
    void Search(const std::vector<std::u16string>& words, const std::vector<const CGUISongEntryData*>* candidates);
    bool Matches(const CGUISongEntryData* row) const;
    size_t SlotCount() const { return m_rows.size(); }
    // Drops everything (rows are going away).
    void Clear();

private:
    struct Segment {
        uint32_t start; // byte offset of the slot's texts
        uint32_t slot;  // kDead: texts of a slot taken again later
    };
    static constexpr uint32_t kDead = UINT32_MAX;

    void Rebuild(const std::vector<CGUISongEntryData*>& rows);
    // Appends the slot's texts as a new segment.
    void AppendSlot(uint32_t slot);
    // Marks the slots of the segments a word occurs in, in [from, to).
    void ScanSegments(const std::string& word, size_t fromSegment, size_t toSegment, uint32_t wordIndex);
    void MarkSlot(uint32_t slot, uint32_t wordIndex);
    size_t SegmentEnd(size_t segment) const;

    std::vector<CGUISongEntryData*> m_rows; // by slot
    std::vector<CSongInfo*> m_songs;        // by slot, not counted (the rows hold them)
    std::vector<uint32_t> m_versions;       // by slot: the song's sort version of the texts
    std::vector<uint32_t> m_segmentOf;      // by slot: its live segment
    std::vector<uint32_t> m_marks;          // by slot: how many words in a row matched
    std::vector<Segment> m_segments;        // by start
    std::string m_buffer;
    size_t m_deadBytes = 0;
    uint32_t m_wordCount = 0; // of the last search
    bool m_valid = false;   // every slot gathered
    bool m_started = false; // Start was called since the last Clear
    uint32_t m_gathered = 0; // slots gathered so far
    const bool* m_flags = nullptr;
    uint32_t m_generation = 0;
    uint64_t m_rowsGeneration = 0;
    uint32_t m_changeCount = 0;
    std::u16string m_scratch;
};
