/*
 * Reads, builds and edits the atom tree of an MP4 or QuickTime file. MakeAtomFromFile looks at the
 * bytes at the reader's position and picks a class; Read then takes the header, checks it, notes
 * the position and, for containers, lets ReadChildren do the same for the atoms inside. Payloads
 * stay in the file until they are loaded, and ReadDataRange serves both cases. A parent owns its
 * children and guards their list with a recursive lock. Size fields follow an edit only where
 * RecomputeSize or RecomputeSizes is called.
 */
#include "formats/QtAtom.h"

#include "core/FileReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace QTVNX {

namespace {

uint32_t ReadU32(const uint8_t* p)
{
    return ChunkIdOf(p);
}

uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) << 32 | ReadU32(p + 4);
}

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Counts the bytes between an atom's header and its data or children. For kStco the second four of
// them hold the entry count.
uint32_t PreambleLengthOf(uint32_t type)
{
    return type == kMeta ? 4u : type == kStco ? 8u : 0u;
}

// Reads `count` bytes at `offset` and puts the reader back where it was.
int64_t PeekAt(Tarvex::CFileReader& reader, int64_t offset, uint8_t* buffer, int64_t count)
{
    const int64_t back = reader.Tell();
    if (back < 0 || !reader.SeekSet(offset))
        return 0;
    const int64_t got = reader.Read(buffer, count);
    reader.SeekSet(back);
    // A failed read counts as 0 bytes, so callers need only compare the result with the count they
    // asked for.
    return std::max<int64_t>(got, 0);
}

// The end of what the reader may read: the file's size.
int64_t ReaderEnd(Tarvex::CFileReader& reader)
{
    return reader.GetSize();
}

// Builds the fixed start of a freeform atom from its type onwards. The size in front varies with
// the value and is left out, which is why callers compare from head + 4. The inner sizes cover 8
// header bytes, 4 zero bytes and the text: 8 + 4 + 22 = 34 and 8 + 4 + 11 = 23. The last byte
// written is at 60, so the buffer needs at least 61.
const uint8_t* BuildSignature()
{
    static uint8_t bytes[kTarvexSignatureBytes];
    uint8_t* p = bytes;
    std::memcpy(p, "----", 4);
    PutU32(p + 4, 34);
    std::memcpy(p + 8, "mean", 4);
    PutU32(p + 12, 0);
    std::memcpy(p + 16, kTarvexMean, 22);
    PutU32(p + 38, 23);
    std::memcpy(p + 42, "name", 4);
    PutU32(p + 46, 0);
    std::memcpy(p + 50, kTarvexName, 11);
    return bytes;
}

} // namespace

const uint8_t* TarvexSignature()
{
    // A static initialiser runs once even with several threads, so the shared buffer is filled
    // before a caller gets the pointer.
    static const uint8_t* signature = BuildSignature();
    return signature;
}

// Returns 0 for an index without an item: 5, 12, 13 and whatever lies outside 0 to 18. The
// literals are split after the A9 escape because a hex escape swallows the hex digits that follow,
// such as the a of alb.
uint32_t ItemTypeForIndex(int index)
{
    switch (index) {
    case 0: return FourCC("\xA9" "alb");
    case 1: return kCovr;
    case 2: return kAart;
    case 3: return kTmpo;
    case 4: return FourCC("\xA9" "cmt");
    case 6: return FourCC("\xA9" "day");
    case 7: return FourCC("\xA9" "gen");
    case 8: return FourCC("\xA9" "wrt");
    case 9: return FourCC("disk");
    case 10: return kGnre;
    case 11: return FourCC("\xA9" "grp");
    case 14: return FourCC("purd");
    case 15: return FourCC("rtng");
    case 16: return FourCC("\xA9" "ART");
    case 17: return FourCC("\xA9" "nam");
    case 18: return FourCC("trkn");
    default: return 0;
    }
}

// kTmpo and kAart are not in this list; MakeAtomFromFile tests for them itself.
bool IsItemType(uint32_t type)
{
    static constexpr uint32_t items[] = {
        FourCC("disk"), kGnre, FourCC("purd"), FourCC("rtng"), FourCC("trkn"), kCovr,
        FourCC("\xA9" "alb"), FourCC("\xA9" "ART"), FourCC("\xA9" "day"), FourCC("\xA9" "gen"),
        FourCC("\xA9" "grp"), FourCC("\xA9" "nam"), FourCC("\xA9" "wrt"), FourCC("\xA9" "cmt")};
    return std::find(std::begin(items), std::end(items), type) != std::end(items);
}

// Decides which atoms CQtAtom::Read opens. Items count as containers because their value sits in a
// child atom.
bool IsContainerType(uint32_t type)
{
    static constexpr uint32_t containers[] = {kMoov, FourCC("udta"), kMeta, FourCC("ilst"), FourCC("trak"),
                                              FourCC("mdia"), FourCC("minf"), FourCC("stbl"), kAart};
    return std::find(std::begin(containers), std::end(containers), type) != std::end(containers) ||
           IsItemType(type);
}

// A zero byte or other control character in any of the four places fails, which lets IsPlausible
// refuse arbitrary bytes that were taken for a header.
bool IsPlausibleType(uint32_t type)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t c = uint8_t(type >> shift);
        if (!((c >= 0x20 && c <= 0x7E) || c == 0xA9))
            return false;
    }
    return true;
}

// The text can be longer than four bytes, since 0xA9 becomes two: that sign followed by nam gives
// five.
std::string TypeText(uint32_t type)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t c = uint8_t(type >> shift);
        if (c == 0xA9)
            text += "\xC2\xA9"; // © in UTF-8
        else
            text += (c >= 0x20 && c <= 0x7E) ? char(c) : '?';
    }
    return text;
}

// ---- CQtAtom

CQtAtom::CQtAtom() = default;

CQtAtom::CQtAtom(uint32_t sizeField, uint32_t type, uint64_t largeSize)
    : m_sizeField(sizeField), m_largeSize(largeSize), m_type(type), m_preambleLength(PreambleLengthOf(type))
{
}

// Deletes the whole subtree. An atom does not take itself out of its parent's list here, so one
// that is still listed must go through RemoveChild or Detach, or the parent would delete it again.
CQtAtom::~CQtAtom()
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    for (CQtAtom* child : m_children) {
        child->m_parent = nullptr;
        delete child;
    }
    m_children.clear();
}

// A size field of 0 stands for the length measured in ReadHeader, and 1 for the 64-bit size. A
// 64-bit size of 16 or less yields 0, because that header alone takes 16 bytes.
uint64_t CQtAtom::GetSize() const
{
    if (m_sizeField >= 2)
        return m_sizeField;
    if (m_sizeField == 0)
        return m_measuredSize;
    return (m_largeSize > 16 || (m_largeSize >> 32) != 0) ? m_largeSize : 0;
}

// Works the size out from the present content instead of the size field. Only an atom with neither
// children nor loaded data falls back to the size it was read with.
uint64_t CQtAtom::TotalSize() const
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    if (m_children.empty()) {
        if (m_dataInMemory)
            return HeaderLength() + m_preambleLength + m_data.size();
        return GetSize();
    }
    uint64_t total = HeaderLength() + m_preambleLength;
    for (const CQtAtom* child : m_children)
        total += child->TotalSize();
    return total;
}

uint64_t CQtAtom::DataLength() const
{
    if (m_dataInMemory)
        return m_data.size();
    const uint64_t whole = HasChildren() ? TotalSize() : GetSize();
    const uint64_t overhead = uint64_t(m_preambleLength) + HeaderLength();
    return whole > overhead ? whole - overhead : 0;
}

// The content length does not depend on the header form, so an atom can change between the 8-byte
// and the 16-byte header. Content of 4294967287 bytes still fits the short form, with a size of
// 4294967295; one byte more sets the field to 1 and uses m_largeSize. The parents are not touched.
void CQtAtom::RecomputeSize()
{
    const uint64_t content = TotalSize() - HeaderLength();
    if (content + 8 < (uint64_t(1) << 32)) {
        m_sizeField = uint32_t(content + 8);
        m_largeSize = 0;
    } else {
        m_sizeField = 1;
        m_largeSize = content + 16;
    }
}

// Children go first, because a child that changes to the longer header adds 8 bytes to its parent.
// Leaves whose data is still in the file keep their size.
void CQtAtom::RecomputeSizes()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_childLock);
        for (CQtAtom* child : m_children)
            child->RecomputeSizes();
    }
    if (HasChildren() || m_dataInMemory)
        RecomputeSize();
}

// Needs the size field to be set. An atom of 8 bytes has no payload, and the offset 0 makes
// ReadDataRange return nothing for it.
void CQtAtom::SetPosition(int64_t start)
{
    m_start = start;
    m_payloadOffset = m_sizeField == 8 ? 0 : start + HeaderLength();
}

int CQtAtom::Depth() const
{
    int depth = 0;
    for (const CQtAtom* p = m_parent; p != nullptr; p = p->m_parent)
        ++depth;
    return depth;
}

CQtAtom* CQtAtom::NextSibling() const
{
    if (m_parent == nullptr)
        return nullptr;
    // Held over both calls so that the index stays valid. ChildIndex and ChildAt lock again, which
    // works because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_parent->m_childLock);
    const int index = m_parent->ChildIndex(this);
    return index >= 0 ? m_parent->ChildAt(size_t(index) + 1) : nullptr;
}

CQtAtom* CQtAtom::PreviousSibling() const
{
    if (m_parent == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_parent->m_childLock);
    const int index = m_parent->ChildIndex(this);
    return index > 0 ? m_parent->ChildAt(size_t(index) - 1) : nullptr;
}

bool CQtAtom::HasChildren() const
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    return !m_children.empty();
}

size_t CQtAtom::ChildCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    return m_children.size();
}

CQtAtom* CQtAtom::ChildAt(size_t index) const
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    return index < m_children.size() ? m_children[index] : nullptr;
}

int CQtAtom::ChildIndex(const CQtAtom* child) const
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    return it == m_children.end() ? -1 : int(it - m_children.begin());
}

// Takes ownership. The child must not be in any list yet, since each parent deletes its entries.
// Sizes stay as they are.
void CQtAtom::AddChild(CQtAtom* child)
{
    if (child == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    m_children.push_back(child);
    child->m_parent = this;
}

// Hands ownership back to the caller; nothing is deleted and no size is updated.
bool CQtAtom::RemoveChild(CQtAtom* child)
{
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return false;
    m_children.erase(it);
    child->m_parent = nullptr;
    return true;
}

// Meant for atoms built in memory, hence the mark as completely read. Only this atom's size is
// renewed, not those of the atoms above it.
void CQtAtom::AddChildAndResize(CQtAtom* child)
{
    if (child == nullptr)
        return;
    AddChild(child);
    child->m_readComplete = true;
    RecomputeSize();
}

// Without an old child the replacement is appended; without a replacement nothing changes and the
// result is still true. False means that old is not a child here, and the caller keeps both atoms.
// On success the replacement takes the same place in the order and old is deleted.
bool CQtAtom::ReplaceChild(CQtAtom* old, CQtAtom* replacement)
{
    if (replacement == nullptr)
        return true;
    if (old == nullptr) {
        AddChildAndResize(replacement);
        return true;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_childLock);
        const auto it = std::find(m_children.begin(), m_children.end(), old);
        if (it == m_children.end())
            return false;
        *it = replacement;
        replacement->m_parent = this;
        old->m_parent = nullptr;
    }
    delete old;
    RecomputeSize();
    return true;
}

// The caller's pointer is dead afterwards. The parent is held in a local variable because no
// member may be used after the atom has deleted itself.
void CQtAtom::Detach()
{
    CQtAtom* parent = m_parent;
    if (parent != nullptr && parent->RemoveChild(this)) {
        delete this;
        parent->RecomputeSize();
        return;
    }
    delete this;
}

// Searches depth first, beginning with the atom itself, so a caller that wants a descendant must
// compare the result with the atom it asked. A child's subtree is searched before the next
// sibling.
CQtAtom* CQtAtom::Find(uint32_t type)
{
    if (m_type == type)
        return this;
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    for (CQtAtom* child : m_children) {
        if (child->m_type == type)
            return child;
        if (child->HasChildren())
            if (CQtAtom* found = child->Find(type))
                return found;
    }
    return nullptr;
}

// Adds at most one atom for each direct child: the child itself or the first match below it. Two
// children with two matches each inside give two results, not four. An atom that has the type
// itself adds nothing.
void CQtAtom::FindEach(uint32_t type, std::vector<CQtAtom*>& found)
{
    if (m_type == type)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_childLock);
    for (CQtAtom* child : m_children) {
        if (child->m_type == type)
            found.push_back(child);
        else if (CQtAtom* inside = child->Find(type))
            found.push_back(inside);
    }
}

bool CQtAtom::IsTarvexAtom()
{
    if (!((m_type >> 24) == '-' || ((m_type >> 16) & 0xFF) == '-' || ((m_type >> 8) & 0xFF) == '-' ||
          (m_type & 0xFF) == '-'))
        return false;
    if (Find(kName) == nullptr || Find(kData) == nullptr)
        return false;
    // The mean text is at hand only if LoadData kept it in memory. It follows four leading bytes,
    // as laid out in BuildSignature, hence the offset of 4.
    CQtAtom* mean = Find(kMean);
    if (mean == nullptr || !mean->m_dataInMemory)
        return false;
    const size_t n = std::strlen(kTarvexMean);
    return mean->m_data.size() >= 4 + n && std::memcmp(mean->m_data.data() + 4, kTarvexMean, n) == 0;
}

// Copies the bytes. Empty input is refused and leaves the old data in place. With updateSize false
// the size field must already match or be renewed by the caller.
bool CQtAtom::SetData(const uint8_t* bytes, uint64_t length, bool updateSize)
{
    if (bytes == nullptr || length == 0)
        return false;
    m_data.assign(bytes, bytes + length);
    m_dataInMemory = true;
    if (updateSize)
        RecomputeSize();
    return true;
}

// Replaces the data with zeros of the new length and does not keep the old bytes: with 100 bytes,
// a delta of -40 leaves 60 zeros. A length of zero or less, or above kMaxValueBytes, is refused
// without a change.
bool CQtAtom::GrowData(int64_t delta)
{
    if (delta == 0)
        return true;
    const int64_t now = int64_t(DataLength());
    const int64_t wanted = now + delta;
    if (wanted <= 0 || wanted > kMaxValueBytes)
        return false;
    m_data.assign(size_t(wanted), 0);
    m_dataInMemory = true;
    RecomputeSize();
    return true;
}

CQtAtom* CQtAtom::MakeAtom(uint32_t type, const uint8_t* bytes, uint64_t length)
{
    auto* atom = new CQtAtom(uint32_t(length + 8), type, 0);
    // The bytes passed in are the whole payload, so a preamble counted as well would make the
    // computed size too large.
    atom->m_preambleLength = 0;
    if (bytes != nullptr && length != 0)
        atom->SetData(bytes, length, false);
    atom->m_readComplete = true;
    return atom;
}

// Without force, only mean and name atoms directly inside a freeform atom are kept in memory. The
// bytes go to a local buffer first, so a short read leaves the atom unchanged.
bool CQtAtom::LoadData(Tarvex::CFileReader& reader, bool force)
{
    if (HasChildren())
        return false;
    const bool wanted = force || ((m_type == kMean || m_type == kName) && m_childOfFreeform);
    if (!wanted)
        return false;
    const uint64_t length = DataLength();
    if (length == 0 || int64_t(length) > kMaxValueBytes)
        return false;
    std::vector<uint8_t> bytes(length);
    if (ReadDataRange(reader, bytes.data(), 0, int64_t(length)) != int64_t(length))
        return false;
    m_data = std::move(bytes);
    m_dataInMemory = true;
    return true;
}

bool CQtAtom::ReadData(Tarvex::CFileReader& reader, uint8_t* buffer)
{
    const int64_t length = int64_t(DataLength());
    return ReadDataRange(reader, buffer, 0, length) == length;
}

// The offset counts from behind the preamble, and the count is cut at the end of the data: of 20
// bytes, a request for 10 at offset 15 returns 5. Data in memory takes precedence over the file,
// so edits are seen.
int64_t CQtAtom::ReadDataRange(Tarvex::CFileReader& reader, uint8_t* buffer, int64_t offset, int64_t count)
{
    const int64_t length = int64_t(DataLength());
    if (buffer == nullptr || offset < 0 || offset > length)
        return 0;
    count = std::min(count, length - offset);
    if (count <= 0)
        return 0;
    if (m_dataInMemory) {
        std::memcpy(buffer, m_data.data() + offset, size_t(count));
        return count;
    }
    if (m_payloadOffset <= 0)
        return 0;
    return PeekAt(reader, m_payloadOffset + m_preambleLength + offset, buffer, count);
}

// The buffer needs room for 16 bytes; the result says whether 8 or 16 were used. The preamble is
// not part of this.
uint32_t CQtAtom::WriteHeader(uint8_t* buffer) const
{
    PutU32(buffer, m_sizeField);
    PutU32(buffer + 4, m_type);
    if (m_sizeField != 1)
        return 8;
    PutU32(buffer + 8, uint32_t(m_largeSize >> 32));
    PutU32(buffer + 12, uint32_t(m_largeSize));
    return 16;
}

// On failure the reader goes back to the offset; on success it stands behind the header. m_parent
// must be set beforehand, as it decides whether a size field of 0 is accepted. The values 2 to 7
// are refused, being smaller than the header itself.
bool CQtAtom::ReadHeader(Tarvex::CFileReader& reader, int64_t offset)
{
    uint8_t header[8];
    if (!reader.SeekSet(offset) || reader.Read(header, 8) != 8) {
        reader.SeekSet(offset);
        return false;
    }
    m_sizeField = ReadU32(header);
    m_type = ReadU32(header + 4);
    m_preambleLength = PreambleLengthOf(m_type);
    if (m_sizeField == 1) {
        uint8_t large[8];
        if (reader.Read(large, 8) != 8) {
            reader.SeekSet(offset);
            return false;
        }
        m_largeSize = ReadU64(large);
        if (m_largeSize < 16) {
            reader.SeekSet(offset);
            return false;
        }
    } else if (m_sizeField == 0) {
        // Runs to the end of what may be read; taken only at the top level.
        const int64_t end = ReaderEnd(reader);
        if (m_parent != nullptr || end < offset + 8) {
            reader.SeekSet(offset);
            return false;
        }
        m_measuredSize = uint64_t(end - offset);
    } else if (m_sizeField < 8) {
        reader.SeekSet(offset);
        return false;
    }
    return true;
}

bool CQtAtom::IsPlausible(Tarvex::CFileReader& reader) const
{
    // The 64-bit large size is not taken anywhere in the tree that is read.
    if (m_sizeField == 1)
        return false;
    const uint64_t size = GetSize();
    const int64_t readable = reader.GetSize();
    if (readable < 0 || size > uint64_t(readable)) {
        // A cut download: only the media data at the top level may be
        // longer than the file.
        if (!(m_type == kMdat && m_parent == nullptr))
            return false;
    }
    if (size < HeaderLength() + m_preambleLength)
        return false;
    return m_type == kFreeform || m_type == FourCC("xid ") || IsPlausibleType(m_type);
}

bool CQtAtom::ReadPreamble(Tarvex::CFileReader& reader)
{
    m_preamble.clear();
    if (m_preambleLength == 0)
        return true;
    m_preamble.resize(m_preambleLength);
    if (!reader.SeekSet(m_start + HeaderLength()) ||
        reader.Read(m_preamble.data(), m_preambleLength) != int64_t(m_preambleLength)) {
        m_preamble.clear();
        return false;
    }
    return true;
}

void CQtAtom::ReportFailedChild(const CQtAtom* child)
{
    // A diagnostic for the log (standard error): standard output belongs to
    // the tools that print the tree.
    std::fprintf(stderr, "mp4: atom \"%s\" at %lld does not parse; the rest of its parent is skipped\n",
                 TypeText(child->m_type).c_str(), static_cast<long long>(child->m_start));
}

// Succeeds only if the children fill the parent exactly; a tail of 1 to 7 bytes is a failure. With
// 42 bytes to fill, a child of 30 leaves 12, and a next one claiming 16 ends the walk. Children
// read before that stay in the tree, and so does one whose own Read fails, marked as incomplete.
bool CQtAtom::ReadChildren(Tarvex::CFileReader& reader, int childFlags, bool plainChildren)
{
    if (Depth() >= kMaxDepth)
        return false;
    const uint64_t overhead = uint64_t(HeaderLength()) + m_preambleLength;
    // This cannot wrap below zero, because the Read methods that come here first call IsPlausible,
    // which refuses a size smaller than the overhead.
    uint64_t remaining = GetSize() - overhead;
    int64_t position = m_start + int64_t(overhead);
    bool ok = true;
    while (remaining != 0) {
        // A child must fit in what remains of its parent.
        uint8_t header[8];
        if (remaining < 8 || PeekAt(reader, position, header, 8) != 8) {
            ok = false;
            break;
        }
        const uint32_t sizeField = ReadU32(header);
        // This also rules out the special values 0 and 1, so an atom inside a parent needs a plain
        // 32-bit size.
        if (sizeField < 8 || sizeField > remaining) {
            ok = false;
            break;
        }
        if (!reader.SeekSet(position)) {
            ok = false;
            break;
        }
        CQtAtom* child = plainChildren ? new CQtAtom() : MakeAtomFromFile(reader);
        if (child == nullptr) {
            ok = false;
            break;
        }
        // Has to come before Read, where the depth limit, the handling of size 0 and the freeform
        // test look at the parent.
        AddChild(child);
        child->m_start = position;
        if (!child->Read(reader, childFlags) || child->GetSize() > remaining) {
            child->m_readComplete = false;
            ReportFailedChild(child);
            ok = false;
            break;
        }
        remaining -= child->GetSize();
        position += int64_t(child->GetSize());
    }
    return ok;
}

// Starts at m_start if that is set, otherwise at the reader's position. Bit 0 of flags opens an
// atom whose type is not a known container, for this level only, since its children are read with
// 0.
bool CQtAtom::Read(Tarvex::CFileReader& reader, int flags)
{
    const int64_t start = m_start >= 0 ? m_start : reader.Tell();
    if (start < 0 || !ReadHeader(reader, start) || !IsPlausible(reader))
        return false;
    // Must be known before LoadData runs below, which uses it to decide whether the bytes are
    // kept.
    m_childOfFreeform = m_parent != nullptr && m_parent->m_type == kFreeform;
    SetPosition(start);
    const uint64_t payload = GetSize() - HeaderLength();
    // A payload of 8 bytes has room for no more than an empty child, so such a container is
    // treated as a leaf.
    const bool descend = ((flags & 1) != 0 || m_type == kFreeform || IsContainerType(m_type)) && payload > 8;
    if (!descend) {
        m_readComplete = true;
        LoadData(reader, false);
        reader.SeekSet(int64_t(EndOffset()));
        return true;
    }
    if (!ReadPreamble(reader))
        return false;
    m_readComplete = ReadChildren(reader, 0, false);
    reader.SeekSet(start + int64_t(GetSize()));
    return m_readComplete;
}

// ---- CQtPaddingAtom

CQtPaddingAtom::~CQtPaddingAtom() = default;

// Eight zero bytes stand for padding up to the end of the file: zeros starting at 900 in a file of
// 1000 bytes give a measured size of 100. Later bytes are not looked at here; ReadZeroRange does
// that on request.
bool CQtPaddingAtom::ReadHeader(Tarvex::CFileReader& reader, int64_t offset)
{
    uint8_t header[8];
    if (!reader.SeekSet(offset) || reader.Read(header, 8) != 8) {
        reader.SeekSet(offset);
        return false;
    }
    if (ReadU32(header) != 0 || ReadU32(header + 4) != 0) {
        reader.SeekSet(offset);
        return false;
    }
    const int64_t end = ReaderEnd(reader);
    m_sizeField = 0;
    m_type = 0;
    m_measuredSize = uint64_t(std::max<int64_t>(end - offset, 8));
    return true;
}

bool CQtPaddingAtom::Read(Tarvex::CFileReader& reader, int)
{
    const int64_t start = m_start >= 0 ? m_start : reader.Tell();
    if (start < 0 || m_parent != nullptr || !ReadHeader(reader, start))
        return false;
    SetPosition(start);
    m_readComplete = true;
    reader.SeekEnd(0);
    return true;
}

// Returns the number of bytes read if all of them are zero. The result 0 covers a refused range,
// nothing read and a byte other than zero alike.
int64_t CQtPaddingAtom::ReadZeroRange(Tarvex::CFileReader& reader, int64_t offset, int64_t count)
{
    if (count <= 0 || count > kMaxValueBytes)
        return 0;
    std::vector<uint8_t> bytes(size_t(count), 0);
    const int64_t got = ReadDataRange(reader, bytes.data(), offset, count);
    return std::all_of(bytes.begin(), bytes.begin() + got, [](uint8_t b) { return b == 0; }) ? got : 0;
}

// ---- CQtChunkOffsetDataAtom

CQtChunkOffsetDataAtom::~CQtChunkOffsetDataAtom() = default;

// Unlike the base method, this takes the whole atom: 8 header bytes, 8 of preamble with the count
// at byte 12, and entries from byte 16. The entries are limited to the bytes supplied: 28 bytes
// hold (28 - 16) / 4 = 3, even if the count says 5.
bool CQtChunkOffsetDataAtom::SetData(const uint8_t* bytes, uint64_t length, bool)
{
    if (bytes == nullptr || length < 16)
        return false;
    const uint32_t count = ReadU32(bytes + 12);
    if (count >= kMaxEntries)
        return false;
    m_preamble.assign(bytes + 8, bytes + 16);
    m_preambleLength = 8;
    m_count = count;
    const uint64_t held = (length - 16) / 4;
    const uint64_t n = std::min<uint64_t>(count, held);
    m_entries.resize(size_t(n));
    for (uint64_t i = 0; i < n; ++i)
        m_entries[size_t(i)] = ReadU32(bytes + 16 + 4 * i);
    m_data.assign(bytes + 16, bytes + length);
    m_dataInMemory = true;
    m_payloadOffset = m_start + 16;
    return true;
}

// Takes only the count from the file. The entries come from SetData, which must run before offsets
// can be moved.
bool CQtChunkOffsetDataAtom::Read(Tarvex::CFileReader& reader, int)
{
    const int64_t start = m_start >= 0 ? m_start : reader.Tell();
    if (start < 0 || !ReadHeader(reader, start) || !IsPlausible(reader))
        return false;
    SetPosition(start);
    if (!ReadPreamble(reader))
        return false;
    m_count = ReadU32(m_preamble.data() + 4);
    m_readComplete = true;
    reader.SeekSet(int64_t(EndOffset()));
    return true;
}

// Keeps m_entries and m_data in step, because ReadDataRange hands out the bytes and not the
// entries.
void CQtChunkOffsetDataAtom::Shift(int64_t delta)
{
    m_data.resize(m_entries.size() * 4);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        m_entries[i] = uint32_t(int64_t(m_entries[i]) + delta);
        PutU32(m_data.data() + 4 * i, m_entries[i]);
    }
    m_dataInMemory = true;
}

// Offsets below the limit stay: with from 1000 and delta 200, 900 stays 900 and 1000 becomes 1200.
bool CQtChunkOffsetDataAtom::ShiftFrom(int64_t from, int64_t delta)
{
    return MoveEntries([&](int64_t entry) { return entry >= from ? entry + delta : entry; });
}

bool CQtChunkOffsetDataAtom::MoveEntries(const std::function<int64_t(int64_t)>& moved)
{
    // Results are collected apart, so a single offset outside the 32-bit range leaves the whole
    // table as it was.
    std::vector<uint32_t> entries(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const int64_t to = moved(int64_t(m_entries[i]));
        if (to < 0 || to > int64_t(UINT32_MAX))
            return false;
        entries[i] = uint32_t(to);
    }
    m_entries = std::move(entries);
    m_data.resize(m_entries.size() * 4);
    for (size_t i = 0; i < m_entries.size(); ++i)
        PutU32(m_data.data() + 4 * i, m_entries[i]);
    m_dataInMemory = true;
    return true;
}

// ---- CQtMetaAtom

CQtMetaAtom::~CQtMetaAtom() = default;

CQtAtom* CQtMetaAtom::MakeAtom(uint32_t type, const uint8_t* bytes, uint64_t length)
{
    CQtMetaAtom* item = NewItem(type);
    item->SetType(0);
    if (bytes != nullptr && length != 0) {
        item->m_dataChild->SetData(bytes, length, true);
        item->RecomputeSize();
    }
    return item;
}

// The empty data child takes 8 bytes, which brings the new item to 16. m_dataChild merely points
// into the child list, which owns the atom.
CQtMetaAtom* CQtMetaAtom::NewItem(uint32_t type)
{
    CQtMetaAtom* item = type == kTmpo ? new CQtUInt16MetaDataAtom(8, type, 0)
                        : type == kCovr ? new CQtArtworkAtom(8, type, 0)
                                        : new CQtMetaAtom(8, type, 0);
    auto* data = new CQtAtom(8, kData, 0);
    data->SetReadComplete(true);
    item->AddChildAndResize(data);
    item->m_dataChild = data;
    return item;
}

bool CQtMetaAtom::Read(Tarvex::CFileReader& reader, int)
{
    const int64_t start = m_start >= 0 ? m_start : reader.Tell();
    if (start < 0 || !ReadHeader(reader, start) || !IsPlausible(reader))
        return false;
    SetPosition(start);
    bool ok = true;
    if (GetSize() - HeaderLength() > 8) {
        // The children are bounded by the item: each must fit in what
        // remains of its payload.
        ok = ReadChildren(reader, 2, true);
    }
    // LoadValue refuses an atom that is not complete, so the flag is raised for that call and gets
    // the real result afterwards. A value can thus be loaded even if a later child is broken.
    m_readComplete = true;
    m_dataChild = Find(kData) != this ? Find(kData) : nullptr;
    LoadValue(reader);
    m_readComplete = ok;
    reader.SeekSet(start + int64_t(GetSize()));
    return ok;
}

bool CQtMetaAtom::LoadValue(Tarvex::CFileReader& reader)
{
    m_value.clear();
    if (!m_readComplete || m_dataChild == nullptr)
        return false;
    const int64_t length = int64_t(m_dataChild->DataLength());
    if (length > kMaxValueBytes)
        return false;
    // One extra byte stays zero, so text at the end of the value is terminated.
    std::vector<uint8_t> value(size_t(length) + 1, 0);
    if (length > 0 && !m_dataChild->ReadData(reader, value.data()))
        return false;
    m_value = std::move(value);
    return true;
}

// The data atom gets a 4-byte code, 4 zero bytes and the text: 5 bytes of text make a payload of
// 13, a data atom of 21 and an item of 29. The item and its direct parent are resized, but nothing
// further up.
bool CQtMetaAtom::SetText(const uint8_t* bytes, uint64_t length)
{
    if (m_dataChild == nullptr || int64_t(length) > kMaxValueBytes)
        return false;
    std::vector<uint8_t> payload(size_t(length) + 8, 0);
    PutU32(payload.data(), m_type == kGnre ? 0u : 1u);
    if (length != 0)
        std::memcpy(payload.data() + 8, bytes, size_t(length));
    m_dataChild->SetData(payload.data(), payload.size(), true);
    m_value.assign(size_t(length) + 8, 0);
    if (length != 0)
        std::memcpy(m_value.data(), bytes, size_t(length));
    RecomputeSize();
    if (m_parent != nullptr)
        m_parent->RecomputeSize();
    return true;
}

// ---- CQtUInt16MetaDataAtom

bool CQtUInt16MetaDataAtom::LoadValue(Tarvex::CFileReader& reader)
{
    if (!CQtMetaAtom::LoadValue(reader))
        return false;
    // The number follows the 8 leading bytes, high byte first: 0 and 120 give 120. For another
    // length m_value16 keeps its previous value and the result is still true.
    if (m_dataChild != nullptr && m_dataChild->DataLength() == 10 && m_value.size() >= 10)
        m_value16 = uint16_t(m_value[8] << 8 | m_value[9]);
    return true;
}

// 300 is stored as the bytes 1 and 44, and the item comes to 8 + 8 + 10 = 26 bytes. m_value gets a
// closing zero byte, as it does in LoadValue. The parent's size is left to the caller.
void CQtUInt16MetaDataAtom::SetValue16(uint16_t value)
{
    m_value16 = value;
    if (m_dataChild == nullptr)
        return;
    uint8_t payload[10] = {0, 0, 0, uint8_t(IsUInt16Type(m_type) ? 21 : 0), 0, 0, 0, 0,
                           uint8_t(value >> 8), uint8_t(value)};
    m_dataChild->SetData(payload, 10, true);
    m_value.assign(payload, payload + 10);
    m_value.push_back(0);
    RecomputeSize();
}

CQtUInt16MetaDataAtom* CQtUInt16MetaDataAtom::MakeTempoItem(uint32_t type, uint16_t value)
{
    auto* item = new CQtUInt16MetaDataAtom(8, type, 0);
    auto* data = new CQtAtom(8, kData, 0);
    data->SetReadComplete(true);
    item->AddChildAndResize(data);
    item->m_dataChild = data;
    item->SetValue16(value);
    item->SetReadComplete(true);
    return item;
}

// ---- CQtArtworkAtom

bool CQtArtworkAtom::Read(Tarvex::CFileReader& reader, int)
{
    const int64_t start = m_start >= 0 ? m_start : reader.Tell();
    if (start < 0 || !ReadHeader(reader, start) || !IsPlausible(reader))
        return false;
    SetPosition(start);
    // The result is not used, so a broken child here does not make the parent end its walk at this
    // atom.
    if (GetSize() - HeaderLength() > 8)
        ReadChildren(reader, 2, true);
    m_readComplete = true;
    CQtAtom* data = Find(kData);
    m_dataChild = data != this ? data : nullptr;
    // The image stays in the file and only its place is noted, behind the 8 bytes in front of the
    // value: a payload at 1008 puts the image at 1016.
    if (m_dataChild != nullptr && m_dataChild->IsReadComplete() && m_dataChild->DataLength() >= 8)
        m_imageOffset = m_dataChild->GetPayloadOffset() + 8;
    reader.SeekSet(start + int64_t(GetSize()));
    return true;
}

int64_t CQtArtworkAtom::GetImageLength() const
{
    if (m_dataChild == nullptr || m_imageOffset < 0)
        return 0;
    const uint64_t length = m_dataChild->DataLength();
    return length >= 8 ? int64_t(length - 8) : 0;
}

// ---- CQtTarvexAtom

CQtTarvexAtom::~CQtTarvexAtom() = default;

bool CQtTarvexAtom::Read(Tarvex::CFileReader& reader, int)
{
    const int64_t start = m_start >= 0 ? m_start : reader.Tell();
    uint8_t head[4 + kTarvexSignatureBytes];
    if (start < 0 || PeekAt(reader, start, head, sizeof head) != int64_t(sizeof head) ||
        std::memcmp(head + 4, TarvexSignature(), kTarvexSignatureBytes) != 0)
        return false;
    m_sizeField = ReadU32(head);
    // Set before the children are read, because they check the parent's type to know that mean and
    // name are to be loaded.
    m_type = kFreeform;
    m_preambleLength = 0;
    if (m_sizeField < 8 + kTarvexSignatureBytes || !IsPlausible(reader))
        return false;
    SetPosition(start);
    uint64_t remaining = m_sizeField - 8;
    int64_t position = start + 8;
    bool dataMet = false;
    while (remaining != 0) {
        uint8_t header[8];
        if (remaining < 8 || PeekAt(reader, position, header, 8) != 8)
            break;
        const uint32_t sizeField = ReadU32(header);
        if (sizeField < 8 || sizeField > remaining)
            break;
        dataMet = dataMet || ReadU32(header + 4) == kData;
        auto* child = new CQtAtom();
        AddChild(child);
        child->SetStart(position);
        reader.SeekSet(position);
        if (!child->Read(reader, dataMet ? 1 : 0)) {
            // The child must leave the list before it is deleted, or the destructor would delete
            // it again. Unlike in ReadChildren, it is not kept, and the atom still counts as
            // complete.
            RemoveChild(child);
            delete child;
            break;
        }
        remaining -= child->GetSize();
        position += int64_t(child->GetSize());
    }
    m_readComplete = true;
    reader.SeekSet(start + int64_t(m_sizeField));
    return true;
}

// ---- The factory

CQtAtom* MakeAtomFromFile(Tarvex::CFileReader& reader)
{
    // The bytes are only peeked at, so the reader still stands at the header when the caller goes
    // on to Read, which takes the size and type afresh. The caller owns the new atom.
    const int64_t position = reader.Tell();
    if (position < 0)
        return nullptr;
    uint8_t head[4 + kTarvexSignatureBytes] = {};
    const int64_t got = PeekAt(reader, position, head, sizeof head);
    if (got < 8)
        return nullptr;
    const uint32_t sizeField = ReadU32(head);
    const uint32_t type = ReadU32(head + 4);
    if (sizeField == 0 && type == 0)
        return new CQtPaddingAtom();
    // Comes before the item test because IsItemType accepts kCovr too.
    if (type == kCovr)
        return new CQtArtworkAtom(sizeField, type, 0);
    if (type == kAart || IsItemType(type))
        return new CQtMetaAtom(sizeField, type, 0);
    if (type == kTmpo)
        return new CQtUInt16MetaDataAtom(sizeField, type, 0);
    // Skipped when the file ends before a full signature could be read. A freeform atom with
    // another mean or name becomes a plain CQtAtom, which opens it by its type.
    if (got == int64_t(sizeof head) && std::memcmp(head + 4, TarvexSignature(), kTarvexSignatureBytes) == 0)
        return new CQtTarvexAtom();
    if (type == kStco)
        return new CQtChunkOffsetDataAtom();
    return new CQtAtom(sizeField, type, 0);
}

} // namespace QTVNX
