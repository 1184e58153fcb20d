#pragma once

#include "formats/ChunkId.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvex {
class CFileReader;
}

// The atom (box) tree of an MP4/M4A file, read so that its metadata can be
// found and edited without decoding audio. A fixed set of container types is
// descended into; every other atom stays a leaf whose payload is read from
// the file on demand. Special classes: the zero padding at the end of a file,
// the 32-bit chunk offset table, the items of the metadata list (text items,
// the 16-bit tempo, the cover art) and the program's own freeform atom.
//
// Reading never trusts a size: a child must fit in what remains of its
// parent, a size of 0 ("to the end of the file") is taken only at the top
// level, nesting stops at kMaxDepth, only a top-level "mdat" may reach past
// the end of the file (a cut download), and item values in memory are capped
// at kMaxValueBytes (the cover art stays in the file and is read on demand).
//
// Threads: a tree belongs to its manager (formats/QtMetaDataManager.h); each
// atom's child list has its own lock, taken by every walk and change of it.
namespace QTVNX {

// The atom types the tree code names.
constexpr uint32_t kMoov = FourCC("moov");
constexpr uint32_t kUdta = FourCC("udta");
constexpr uint32_t kMeta = FourCC("meta");
constexpr uint32_t kIlst = FourCC("ilst");
constexpr uint32_t kFree = FourCC("free");
constexpr uint32_t kMdat = FourCC("mdat");
constexpr uint32_t kStco = FourCC("stco");
constexpr uint32_t kFreeform = FourCC("----");
constexpr uint32_t kData = FourCC("data");
constexpr uint32_t kMean = FourCC("mean");
constexpr uint32_t kName = FourCC("name");
constexpr uint32_t kCovr = FourCC("covr");
constexpr uint32_t kTmpo = FourCC("tmpo");
constexpr uint32_t kAart = FourCC("aART");
constexpr uint32_t kGnre = FourCC("gnre");

constexpr int kMaxDepth = 32;
constexpr int64_t kMaxValueBytes = 16 * 1024 * 1024;

// The freeform atom of the program: "----" with this "mean" and "name".
constexpr const char* kTarvexMean = "com.tarvex.spinorastix";
constexpr const char* kTarvexName = "tarvex data";
constexpr size_t kTarvexSignatureBytes = 61;
// The 61 bytes after the size field of the program's freeform atom.
const uint8_t* TarvexSignature();

// Item index -> item type ("©alb" ...), 0 for the indices that name no type.
uint32_t ItemTypeForIndex(int index);
bool IsItemType(uint32_t type);
bool IsContainerType(uint32_t type);
// Four characters of printable ASCII or 0xA9 (©).
bool IsPlausibleType(uint32_t type);
std::string TypeText(uint32_t type);

class CQtAtom {
public:
    CQtAtom();
    // From a header as stored; fixes the preamble length from the type.
    CQtAtom(uint32_t sizeField, uint32_t type, uint64_t largeSize);
    virtual ~CQtAtom();
    CQtAtom(const CQtAtom&) = delete;
    CQtAtom& operator=(const CQtAtom&) = delete;

    // ---- Payload (virtual in slot order of the format).
    // False for no bytes or length 0; otherwise the payload becomes a copy,
    // held in memory; with updateSize the size follows.
    virtual bool SetData(const uint8_t* bytes, uint64_t length, bool updateSize);
    // A new unattached atom of the type, size length + 8, holding the bytes,
    // read complete.
    virtual CQtAtom* MakeAtom(uint32_t type, const uint8_t* bytes, uint64_t length);
    // Appends to `found` one match per child subtree (the child itself when
    // it has the type, else the first match inside it); nothing when this
    // atom has the type itself.
    virtual void FindEach(uint32_t type, std::vector<CQtAtom*>& found);
    // This atom when it has the type, else depth-first the first match.
    virtual CQtAtom* Find(uint32_t type);
    virtual CQtAtom* FindByName(const char* name) { return Find(FourCC(name)); }
    // Reads this atom and (for containers) its subtree at the reader's
    // position (or at the start offset once set). flags bit 0: descend even
    // when the type is no container.
    virtual bool Read(Tarvex::CFileReader& reader, int flags);
    // count payload bytes from offset (after the preamble) into buffer;
    // returns the count delivered.
    virtual int64_t ReadDataRange(Tarvex::CFileReader& reader, uint8_t* buffer, int64_t offset, int64_t count);
    virtual bool ReadHeader(Tarvex::CFileReader& reader, int64_t offset);

    // ---- Sizes.
    uint64_t GetSize() const;
    uint64_t TotalSize() const;
    uint64_t DataLength() const;
    uint32_t HeaderLength() const { return m_sizeField == 1 ? 16u : 8u; }
    uint32_t PreambleLength() const { return m_preambleLength; }
    void RecomputeSize();
    void RecomputeSizes();
    uint64_t EndOffset() const { return m_readComplete ? m_start + GetSize() : 0; }
    void SetPosition(int64_t start);
    int64_t GetStart() const { return m_start; }
    // Where the next Read looks for this atom.
    void SetStart(int64_t start) { m_start = start; }
    int64_t GetPayloadOffset() const { return m_payloadOffset; }
    uint32_t GetSizeField() const { return m_sizeField; }

    // ---- Tree.
    uint32_t GetType() const { return m_type; }
    void SetType(uint32_t type) { m_type = type; }
    CQtAtom* GetParent() const { return m_parent; }
    CQtAtom* NextSibling() const;
    CQtAtom* PreviousSibling() const;
    bool HasChildren() const;
    size_t ChildCount() const;
    CQtAtom* ChildAt(size_t index) const;
    int ChildIndex(const CQtAtom* child) const;
    void AddChild(CQtAtom* child);
    // Unlinks without deleting (the caller owns the child again).
    bool RemoveChild(CQtAtom* child);
    void AddChildAndResize(CQtAtom* child);
    bool ReplaceChild(CQtAtom* old, CQtAtom* replacement);
    // Removes this atom from its parent, deletes it and resizes the parent.
    void Detach();
    bool IsReadComplete() const { return m_readComplete; }
    void SetReadComplete(bool on) { m_readComplete = on; }
    bool IsTarvexAtom();

    // ---- Payload access.
    bool GrowData(int64_t delta);
    bool LoadData(Tarvex::CFileReader& reader, bool force);
    bool ReadData(Tarvex::CFileReader& reader, uint8_t* buffer);
    bool HasDataInMemory() const { return m_dataInMemory; }
    const std::vector<uint8_t>& GetData() const { return m_data; }
    const std::vector<uint8_t>& GetPreamble() const { return m_preamble; }
    uint32_t WriteHeader(uint8_t* buffer) const;

    // The depth below the top level (0 for a top-level atom).
    int Depth() const;

protected:
    bool IsPlausible(Tarvex::CFileReader& reader) const;
    bool ReadPreamble(Tarvex::CFileReader& reader);
    // Reads children from start + header + preamble until the payload is
    // used up; `make` picks each child's class.
    bool ReadChildren(Tarvex::CFileReader& reader, int childFlags, bool plainChildren);
    static void ReportFailedChild(const CQtAtom* child);

    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_preamble;
    uint64_t m_measuredSize = 0;
    uint32_t m_sizeField = 0;
    uint64_t m_largeSize = 0;
    uint32_t m_type = 0;
    mutable std::recursive_mutex m_childLock;
    std::vector<CQtAtom*> m_children; // owned
    bool m_readComplete = false;
    bool m_dataInMemory = false;
    bool m_childOfFreeform = false;
    CQtAtom* m_parent = nullptr;
    int64_t m_start = -1;
    int64_t m_payloadOffset = 0;
    uint32_t m_preambleLength = 0;
    int m_depth = 0;
};

// Zero bytes that run to the end of the file.
class CQtPaddingAtom : public CQtAtom {
public:
    ~CQtPaddingAtom() override;
    bool Read(Tarvex::CFileReader& reader, int flags) override;
    bool ReadHeader(Tarvex::CFileReader& reader, int64_t offset) override;
    // The range's length when every byte read is zero, else 0.
    virtual int64_t ReadZeroRange(Tarvex::CFileReader& reader, int64_t offset, int64_t count);
};

// "stco": the 32-bit chunk offsets of one track.
class CQtChunkOffsetDataAtom : public CQtAtom {
public:
    static constexpr uint32_t kMaxEntries = 1u << 30;
    ~CQtChunkOffsetDataAtom() override;
    // The whole atom as stored (header, version and flags, count, entries).
    bool SetData(const uint8_t* bytes, uint64_t length, bool updateSize) override;
    bool Read(Tarvex::CFileReader& reader, int flags) override;
    void Shift(int64_t delta);
    // Adds delta to every entry at or after `from`; false (nothing changed)
    // when an entry would leave the 32-bit range.
    bool ShiftFrom(int64_t from, int64_t delta);
    // Each entry e becomes moved(e); false (nothing changed) when one would
    // leave the 32-bit range.
    bool MoveEntries(const std::function<int64_t(int64_t)>& moved);
    const std::vector<uint32_t>& Entries() const { return m_entries; }
    uint32_t EntryCount() const { return m_count; }

private:
    uint32_t m_count = 0;
    std::vector<uint32_t> m_entries;
};

// An item of the metadata list: its "data" child holds the value.
class CQtMetaAtom : public CQtAtom {
public:
    using CQtAtom::CQtAtom;
    ~CQtMetaAtom() override;
    CQtAtom* MakeAtom(uint32_t type, const uint8_t* bytes, uint64_t length) override;
    bool Read(Tarvex::CFileReader& reader, int flags) override;
    // A new item of the type with an empty "data" child.
    virtual CQtMetaAtom* NewItem(uint32_t type);
    virtual bool LoadValue(Tarvex::CFileReader& reader);

    // The "data" payload: type indicator (0 for "gnre", 1 otherwise),
    // locale 0, the bytes; the sizes of the item and its parent follow.
    bool SetText(const uint8_t* bytes, uint64_t length);
    CQtAtom* GetDataChild() const { return m_dataChild; }
    // The "data" payload plus one zero byte; empty when not loaded.
    const std::vector<uint8_t>& GetValue() const { return m_value; }

protected:
    std::vector<uint8_t> m_value;
    CQtAtom* m_dataChild = nullptr;
};

// "tmpo": a 16-bit value.
class CQtUInt16MetaDataAtom : public CQtMetaAtom {
public:
    using CQtMetaAtom::CQtMetaAtom;
    bool LoadValue(Tarvex::CFileReader& reader) override;
    virtual bool IsUInt16Type(uint32_t type) const { return type == FourCC("tmpo"); }
    static CQtUInt16MetaDataAtom* MakeTempoItem(uint32_t type, uint16_t value);
    uint16_t GetValue16() const { return m_value16; }
    void SetValue16(uint16_t value);

private:
    uint16_t m_value16 = 0;
};

// "covr": the value stays in the file; its offset is known.
class CQtArtworkAtom : public CQtMetaAtom {
public:
    using CQtMetaAtom::CQtMetaAtom;
    bool Read(Tarvex::CFileReader& reader, int flags) override;
    int64_t GetImageOffset() const { return m_imageOffset; }
    int64_t GetImageLength() const;

private:
    int64_t m_imageOffset = -1;
};

// The program's freeform atom ("----" with the program's mean and name).
class CQtTarvexAtom : public CQtAtom {
public:
    ~CQtTarvexAtom() override;
    bool Read(Tarvex::CFileReader& reader, int flags) override;
};

// Picks the class of the atom at the reader's position (the position is
// kept): padding, artwork, item, tempo, the program's atom, chunk offsets,
// or a plain atom. Null when not even a header can be read.
CQtAtom* MakeAtomFromFile(Tarvex::CFileReader& reader);

} // namespace QTVNX
