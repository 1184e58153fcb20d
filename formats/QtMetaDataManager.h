#pragma once

#include "formats/QtAtom.h"

namespace Tarvex {
class CFileReader;
}

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// CQtMetaDataManager: owns the atom tree (formats/QtAtom.h) of one MP4 file
// and is the one way the program reads or changes that file's metadata. It
// opens and parses the file, finds "moov", its "meta" with the "ilst" item
// list and the "free" padding, "covr", "mdat" and the program's freeform
// atom, and edits items in memory while "moov" keeps its size: every change
// of an item's size is balanced by the "free" atom inside "meta" (the real
// change, also when the caller announced another). When the padding is too
// short or the structure is missing, the edit records a grow or structure
// request for the rewrite that writes the file. Edits stay in memory; the
// file is written by the tag writer.
//
// Threads: the song record's tag-reading thread and the tag writer's thread
// use one manager, one at a time (the song writer runs writers one by one).
// The top-level list has its own lock; Open holds the file lock; the writes
// hold the write lock and then the file lock, in that order.
namespace QTVNX {

// Index 0 "Blues" .. 125 "Dance Hall": the names a "gnre" item (index + 1)
// may give.
constexpr int kGenreCount = 126;
const char* GenreName(int index); // null outside 0..125
// 1-based position of the text among the genre names (without case), 0
// when it is none of them.
int GenreIndex(const std::string& utf8Text);

// The 16-bit tempo a BPM is stored as: rounded half away from zero.
int16_t TempoValue(double bpm);

class CQtMetaDataManager {
public:
    struct GrowRequest {
        uint32_t amount = 0;       // bytes by which "free" was enlarged
        uint32_t oldMoovEnd = 0;   // end of "moov" in the file before
        uint32_t oldFreeSize = 0;  // size of "free" before
    };
    struct StructureRequest {
        uint32_t oldMoovEnd = 0;
        bool needsBuilding = false;
    };
    struct TarvexItem {
        char name[4] = {0, 0, 0, 0};
        std::vector<uint8_t> bytes;
    };

    CQtMetaDataManager();
    virtual ~CQtMetaDataManager();
    CQtMetaDataManager(const CQtMetaDataManager&) = delete;
    CQtMetaDataManager& operator=(const CQtMetaDataManager&) = delete;

    // True when the file opened, begins with "ftyp" and parsed completely.
    virtual bool Open(const std::string& utf8Path);
    virtual void Empty() {}
    bool Parse();
    bool Reparse();

    bool IsValid() const { return m_valid; }
    bool IsMp4() const { return m_isMp4; }
    bool AllFit() const { return m_allFit; }
    const std::string& GetPath() const { return m_path; }

    // ---- Finding.
    std::vector<CQtAtom*> TopLevelAtoms() const;
    CQtAtom* FindAtom(uint32_t type) const;
    CQtAtom* FindMeta() const;
    void NoteFreeSize();
    uint64_t GetFreeBudget() const { return m_freeBudget; }
    CQtMetaAtom* FindItem(int index, CQtAtom* meta) const;
    CQtAtom* NextInPreorder(CQtAtom* atom) const;
    CQtAtom* FindTarvexAtom() const;

    // ---- The program's items.
    // The payload of the item `name` (four characters) of the program's
    // atom; none when absent or larger than the cap.
    std::optional<std::vector<uint8_t>> ReadTarvexItem(const char* name);
    bool PutTarvexItem(const TarvexItem& item);
    static CQtAtom* BuildTarvexAtom(const std::vector<TarvexItem>& items);

    // ---- Edits (in memory).
    // text is UTF-8; growth is the caller's count of bytes by which the
    // item's text grows (negative when it shrinks). True when the item was
    // changed or added.
    bool SetTextItem(const std::string& text, int32_t growth, int index);
    bool SetGenre(const std::string& text, int32_t growth);
    bool RemoveItem(int index);
    // True only when a new tempo item was added; an existing one is changed
    // in place (false).
    bool SetBpm(double bpm);
    // Appends the file offset of the cover image (below 2^31) to an empty
    // list.
    void CollectArtworkOffsets(std::vector<int64_t>& offsets) const;
    // Adds the missing "udta", "meta", "ilst" and "free" in memory: the new
    // atoms together take exactly 1,024 bytes.
    void EnsureMetaStructure();

    // ---- Writing the file. Each route builds the new file beside the old
    // one (platform/FileReplacement.h: O_EXCL temporary, every read and
    // write checked, fsync, rename over the old file; a failure leaves the
    // old file as it was) and then parses the new file.
    //
    // The file rebuilt with the tree's current "moov": the bytes before it,
    // the new "moov", the bytes after its old end. Chunk offsets ("stco"
    // and "co64") that point behind the old "moov" move by its growth; an
    // "stco" entry that would not fit 32 bits refuses the write.
    bool Rewrite(int64_t oldMoovEnd);
    // The whole file written from the tree (every edit in memory, the
    // program's atom included); each "mdat" keeps its bytes and the chunk
    // offsets into it move with it. `abandon` is asked before each buffer
    // of the copy: true drops the new file (the old one stays whole, no
    // temporary is left) and the tree is read again from the old file.
    bool WriteWholeFile(const std::function<bool()>& abandon = nullptr);
    // The program's atom written over its own place, with one positioned,
    // synced write: only when it is the last top-level atom (or followed
    // only by zero padding), so nothing after it moves. A shorter atom is
    // followed by a "free" atom over the rest of its old place; a gap too
    // small for one, a pending request, or an atom elsewhere answers false
    // (the caller writes the whole file instead).
    bool WriteAtomInPlace(CQtAtom* atom);
    // Carry out a pending structure or grow request (false when none is
    // pending); a failure is shown on the status bar.
    bool FlushStructure();
    bool FlushGrow();
    // Text edits that "free" absorbed ("moov" kept its size): the rewrite
    // without moving anything.
    bool FlushEdits();
    // The cover item's whole "data" payload (type, locale, image), at most
    // kMaxValueBytes; adds a "covr" item when there is none.
    bool WriteArtwork(const uint8_t* bytes, size_t length);
    bool HasEdits() const { return m_edited; }
    // Why the last write failed (empty when it did not).
    const std::string& GetLastError() const { return m_lastError; }
    // The end of "moov" in the file as last parsed.
    int64_t GetParsedMoovEnd() const { return m_parsedMoovEnd; }

    const GrowRequest* GetGrowRequest() const { return m_grow.get(); }
    const StructureRequest* GetStructureRequest() const { return m_structure.get(); }

    static constexpr uint32_t kStructureBytes = 1024;

private:
    bool SetTextItemOnce(const std::string& text, int32_t growth, int index, bool mayRetry);
    bool SetItemValue(CQtMetaAtom* item, const std::string& text, int index);
    // Appends a new item to "ilst" taking its bytes from "free"; deletes it
    // and answers false when the budget is short.
    bool AddNewItem(CQtAtom* item, CQtAtom* ilst, CQtAtom* free, CQtAtom* moov, int64_t budget);
    void DeleteTree();
    // Moves every chunk offset of the "stco" and "co64" tables under moov.
    bool MoveChunkOffsets(Tarvex::CFileReader& source, CQtAtom* moov, const std::function<int64_t(int64_t)>& moved);
    bool Fail(const std::string& why);
    CQtAtom* FirstFreeIn(CQtAtom* meta) const;

    mutable std::recursive_mutex m_listLock;
    std::vector<CQtAtom*> m_topLevel; // owned
    bool m_valid = false;
    bool m_isMp4 = false;
    bool m_allFit = true;
    std::string m_path;
    uint64_t m_freeBudget = 0;
    std::recursive_mutex m_writeLock;
    std::unique_ptr<GrowRequest> m_grow;
    std::unique_ptr<StructureRequest> m_structure;
    std::recursive_mutex m_fileLock;
    bool m_edited = false;
    int64_t m_parsedMoovEnd = 0;
    // [start, end) of the program's atom in the file as last parsed (-1
    // when there was none).
    int64_t m_parsedTarvexStart = -1;
    int64_t m_parsedTarvexEnd = -1;
    // [start, end) of each top-level "mdat" in the file as last parsed.
    std::vector<std::pair<int64_t, int64_t>> m_parsedMdats;
    std::string m_lastError;
};

} // namespace QTVNX
