/*
 * Holds an MP4 file as a tree of atoms, edits that tree in memory and writes it back. Open and
 * Parse build the tree and note where the media data, "moov" and the program's own atom lie in the
 * file; the edits then mostly trade bytes with the "free" atom inside "meta" so that "moov" keeps
 * its size. Requests that need more room are remembered in m_structure and m_grow, and smaller
 * edits in m_edited, until a Flush function or WriteWholeFile writes them. A successful write ends
 * with a new Parse, which replaces the tree, so atom pointers must not be held across it. Locks
 * are taken in the order write, file, list.
 */
#include "formats/QtMetaDataManager.h"

#include "core/FileReader.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "formats/QtAtomCopier.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace QTVNX {

namespace {

// A genre can be held under either of these two item indexes; SetGenre removes one before it sets
// the other.
constexpr int kGenreNumberIndex = 10;
constexpr int kGenreTextIndex = 7;
// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

bool SameWithoutCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

} // namespace

const char* GenreName(int index)
{
    return index >= 0 && index < kGenreCount ? CID3TagHandler::Id3v1GenreName(index) : nullptr;
}

// The result is one-based: the first name in the list gives 1, which leaves 0 to mean that the
// text is no listed genre.
int GenreIndex(const std::string& utf8Text)
{
    for (int i = 0; i < kGenreCount; ++i)
        if (SameWithoutCase(utf8Text, GenreName(i)))
            return i + 1;
    return 0;
}

int16_t TempoValue(double bpm)
{
    // NaN would pass through the clamp below, and converting it to an integer is undefined, so
    // anything not finite becomes 0. Otherwise 127.5 gives 128 and 40000 gives 32767.
    if (!std::isfinite(bpm))
        return 0;
    const double rounded = std::round(bpm); // half away from zero
    return int16_t(std::clamp(rounded, -32768.0, 32767.0));
}

CQtMetaDataManager::CQtMetaDataManager() = default;

CQtMetaDataManager::~CQtMetaDataManager()
{
    DeleteTree();
}

// Every atom pointer handed out before is invalid after this. Clearing the list makes a second
// call do nothing.
void CQtMetaDataManager::DeleteTree()
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (CQtAtom* atom : m_topLevel)
        delete atom;
    m_topLevel.clear();
}

bool CQtMetaDataManager::Open(const std::string& utf8Path)
{
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    m_path = utf8Path;
    // Has to be cleared before Parse, which returns at once while the tree counts as valid.
    m_valid = false;
    m_isMp4 = false;
    DeleteTree();
    m_freeBudget = 0;
    Tarvex::CFileReader reader(utf8Path);
    if (reader.HasError() || reader.GetSize() < 0 || !reader.SeekSet(0)) {
        m_path.clear();
        return false;
    }
    uint8_t head[32] = {};
    const int64_t got = reader.Read(head, 8);
    // The first atom's type follows its four size bytes. A file with fewer than 8 bytes is not an
    // MP4 file; in that case the path stays set and the tree stays empty.
    m_isMp4 = got == 8 && std::memcmp(head + 4, "ftyp", 4) == 0;
    if (!m_isMp4)
        return false;
    return Parse();
}

// Rebuilds the tree from m_path unless it is still valid. On a failed read, the atoms read so far
// stay in the list, but m_valid is false, and the edits and writes that need a valid tree are
// refused.
bool CQtMetaDataManager::Parse()
{
    // A grow request refers to the tree being replaced and is dropped. A structure request
    // survives, but its atoms have to be built again in the new tree, so it is marked for that.
    m_grow.reset();
    if (m_structure)
        m_structure->needsBuilding = true;
    if (m_valid)
        return true;
    DeleteTree();
    Tarvex::CFileReader reader(m_path);
    if (reader.HasError() || !reader.SeekSet(0))
        return false;
    const int64_t fileSize = reader.GetSize();
    m_allFit = true;
    bool result = true;
    while (!reader.IsEOF()) {
        CQtAtom* atom = MakeAtomFromFile(reader);
        if (atom == nullptr) {
            result = false;
            break;
        }
        const int64_t start = reader.Tell();
        // The atom is not in m_topLevel yet, so DeleteTree would not reach it and it is deleted
        // here.
        if (!atom->Read(reader, 0)) {
            delete atom;
            result = false;
            break;
        }
        const uint64_t size = atom->GetSize();
        // Cleared by an atom of 4 GiB or more, or by one that claims to be larger than the file.
        if (size >= (uint64_t(1) << 32) || size > uint64_t(fileSize))
            m_allFit = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            m_topLevel.push_back(atom);
        }
        // Never go backwards (a read that left the position behind).
        if (reader.Tell() <= start && !reader.SeekSet(start + int64_t(size)))
            break;
        if (int64_t(start + size) >= fileSize)
            break;
    }
    NoteFreeSize();
    m_valid = result;
    m_edited = false;
    // These are the places in the file itself. EnsureMetaStructure may later change an atom's
    // recorded position in memory, and WriteWholeFile then relies on this list.
    m_parsedMdats.clear();
    for (CQtAtom* atom : TopLevelAtoms())
        if (atom->GetType() == kMdat)
            m_parsedMdats.push_back({atom->GetStart(), atom->GetStart() + int64_t(atom->GetSize())});
    // A start of -1 tells WriteAtomInPlace that the file held no such atom when it was parsed.
    m_parsedTarvexStart = m_parsedTarvexEnd = -1;
    if (CQtAtom* tarvex = FindTarvexAtom()) {
        m_parsedTarvexStart = tarvex->GetStart();
        m_parsedTarvexEnd = tarvex->GetStart() + int64_t(tarvex->GetSize());
    }
    // Taken before any edit resizes "moov". FlushEdits passes it to Rewrite as the point from
    // which the old file's remaining bytes are kept.
    if (CQtAtom* moov = FindAtom(kMoov); moov != nullptr && moov->GetParent() == nullptr)
        m_parsedMoovEnd = moov->GetStart() + int64_t(moov->GetSize());
    return result;
}

// The file is probed first because Parse deletes the tree before it opens the file. When the probe
// fails, the old atoms still exist, but the object no longer counts as valid.
bool CQtMetaDataManager::Reparse()
{
    m_valid = false;
    if (m_path.empty())
        return false;
    Tarvex::CFileReader probe(m_path);
    if (probe.HasError() || probe.GetSize() < 0)
        return false;
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    return Parse();
}

// Returns a copy of the list, so a caller can walk it without holding the lock. The atoms
// themselves still belong to the manager.
std::vector<CQtAtom*> CQtMetaDataManager::TopLevelAtoms() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return m_topLevel;
}

// Searches each top-level atom and what lies below it, in file order, so the result may be nested
// at any depth. Callers that need a top-level atom check its parent.
CQtAtom* CQtMetaDataManager::FindAtom(uint32_t type) const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (CQtAtom* atom : m_topLevel)
        if (CQtAtom* found = atom->Find(type))
            return found;
    return nullptr;
}

// Looks only inside "moov", unlike FindAtom(kMeta), which would also accept a "meta" found
// elsewhere in the file.
CQtAtom* CQtMetaDataManager::FindMeta() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (CQtAtom* atom : m_topLevel)
        if (atom->GetType() == kMoov)
            if (CQtAtom* meta = atom->Find(kMeta))
                return meta;
    return nullptr;
}

CQtAtom* CQtMetaDataManager::FirstFreeIn(CQtAtom* meta) const
{
    if (meta == nullptr)
        return nullptr;
    CQtAtom* found = meta->Find(kFree);
    // Find may return the atom it was called on, so a result equal to the start counts as nothing
    // found. The same test appears at the other searches below a known atom.
    return found != meta ? found : nullptr;
}

// Runs after edits that resize "free", so that the next edit is measured against the room really
// left. Without a "free" atom the earlier budget stays.
void CQtMetaDataManager::NoteFreeSize()
{
    if (CQtAtom* free = FirstFreeIn(FindMeta()))
        m_freeBudget = free->TotalSize();
}

CQtMetaAtom* CQtMetaDataManager::FindItem(int index, CQtAtom* meta) const
{
    const uint32_t type = ItemTypeForIndex(index);
    if (meta == nullptr || type == 0)
        return nullptr;
    return dynamic_cast<CQtMetaAtom*>(meta->Find(type));
}

// Visits a parent before its children. With "moov" holding "udta" holding an empty "meta",
// followed by "mdat", the step from "meta" climbs through "udta" and "moov" and arrives at "mdat".
CQtAtom* CQtMetaDataManager::NextInPreorder(CQtAtom* atom) const
{
    if (atom == nullptr)
        return nullptr;
    if (atom->HasChildren())
        return atom->ChildAt(0);
    for (CQtAtom* at = atom; at != nullptr; at = at->GetParent()) {
        if (at->GetParent() == nullptr) {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            const auto it = std::find(m_topLevel.begin(), m_topLevel.end(), at);
            // Null at the end of the list, and also for an atom whose root is not in the list.
            return it == m_topLevel.end() || it + 1 == m_topLevel.end() ? nullptr : *(it + 1);
        }
        if (CQtAtom* next = at->NextSibling())
            return next;
    }
    return nullptr;
}

CQtAtom* CQtMetaDataManager::FindTarvexAtom() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    // Searched from the back, so the last matching atom counts if there are several.
    for (auto it = m_topLevel.rbegin(); it != m_topLevel.rend(); ++it)
        if ((*it)->IsTarvexAtom())
            return *it;
    return nullptr;
}

std::optional<std::vector<uint8_t>> CQtMetaDataManager::ReadTarvexItem(const char* name)
{
    if (name == nullptr || std::strlen(name) != 4)
        return std::nullopt;
    CQtAtom* atom = FindTarvexAtom();
    if (atom == nullptr)
        return std::nullopt;
    CQtAtom* data = atom->Find(kData);
    CQtAtom* item = data != nullptr ? data->Find(FourCC(name)) : nullptr;
    if (item == nullptr || item == data)
        return std::nullopt;
    const uint64_t length = item->DataLength();
    if (int64_t(length) > kMaxValueBytes)
        return std::nullopt;
    Tarvex::CFileReader reader(m_path);
    std::vector<uint8_t> bytes(size_t(length), 0);
    // An empty item needs no read and gives an empty vector, which is different from the "none" of
    // a missing item.
    if (length != 0 && !item->ReadData(reader, bytes.data()))
        return std::nullopt;
    return bytes;
}

// The caller owns the returned atom until it is placed in the tree. Items with an empty name are
// left out.
CQtAtom* CQtMetaDataManager::BuildTarvexAtom(const std::vector<TarvexItem>& items)
{
    CQtAtom maker;
    auto* atom = new CQtAtom(8, FourCC("----"), 0);
    // The "mean" and "name" atoms carry four bytes of version and flags, here zero, ahead of their
    // text.
    std::vector<uint8_t> mean(4, 0);
    mean.insert(mean.end(), kTarvexMean, kTarvexMean + std::strlen(kTarvexMean));
    std::vector<uint8_t> name(4, 0);
    name.insert(name.end(), kTarvexName, kTarvexName + std::strlen(kTarvexName));
    atom->AddChild(maker.MakeAtom(FourCC("mean"), mean.data(), mean.size()));
    atom->AddChild(maker.MakeAtom(FourCC("name"), name.data(), name.size()));
    auto* data = new CQtAtom(8, kData, 0);
    data->SetReadComplete(true);
    for (const TarvexItem& item : items)
        if (item.name[0] != 0)
            data->AddChild(maker.MakeAtom(FourCC(item.name), item.bytes.data(), item.bytes.size()));
    atom->AddChild(data);
    // Sizes are computed once all children are in place, because a container's size includes them.
    atom->RecomputeSizes();
    atom->SetReadComplete(true);
    return atom;
}

// Changes only the tree; the file follows with a later write. An existing program atom gets the
// item replaced or added, otherwise a new atom is built around it.
bool CQtMetaDataManager::PutTarvexItem(const TarvexItem& item)
{
    if (item.name[0] == 0 || int64_t(item.bytes.size()) > kMaxValueBytes)
        return false;
    CQtAtom* atom = FindTarvexAtom();
    if (atom != nullptr) {
        CQtAtom* data = atom->Find(kData);
        if (data == nullptr || data == atom)
            return false;
        CQtAtom maker;
        CQtAtom* replacement = maker.MakeAtom(FourCC(item.name), item.bytes.data(), item.bytes.size());
        // Find searches at any depth and may return `data` itself. Only a direct child may be
        // replaced, so any other match is treated as no old item.
        CQtAtom* old = data->Find(FourCC(item.name));
        if (old == data)
            old = nullptr;
        if (old != nullptr && old->GetParent() != data)
            old = nullptr;
        const bool ok = data->ReplaceChild(old, replacement);
        // The tree takes the new atom only when the replacement succeeds; otherwise it still
        // belongs to this function.
        if (!ok)
            delete replacement;
        atom->RecomputeSizes();
        return ok;
    }
    CQtAtom* built = BuildTarvexAtom({item});
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    // A new atom goes ahead of the closing padding, because WriteAtomInPlace accepts nothing but
    // padding behind the atom it writes.
    if (!m_topLevel.empty() && dynamic_cast<CQtPaddingAtom*>(m_topLevel.back()) != nullptr)
        m_topLevel.insert(m_topLevel.end() - 1, built);
    else
        m_topLevel.push_back(built);
    return true;
}

bool CQtMetaDataManager::SetItemValue(CQtMetaAtom* item, const std::string& text, int index)
{
    // A genre number is stored as two bytes with the high one zero. SetTextItemOnce counts on this
    // length of 2 when it computes the change in size.
    if (index == kGenreNumberIndex) {
        const uint8_t number[2] = {0, uint8_t(GenreIndex(text))};
        return item->SetText(number, 2);
    }
    return item->SetText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool CQtMetaDataManager::SetTextItem(const std::string& text, int32_t growth, int index)
{
    return SetTextItemOnce(text, growth, index, true);
}

// `growth` is the change in bytes the caller announces and decides whether more room is requested.
// `mayRetry` allows one extension of the tree followed by a single second attempt, so the
// recursion cannot go on.
bool CQtMetaDataManager::SetTextItemOnce(const std::string& text, int32_t growth, int index, bool mayRetry)
{
    const uint32_t type = ItemTypeForIndex(index);
    if (type == 0 || int64_t(text.size()) > kMaxValueBytes)
        return false;
    const int64_t budget = int64_t(m_freeBudget);
    CQtAtom* moov = FindAtom(kMoov);
    if (moov == nullptr)
        return false;
    CQtAtom* meta = FindMeta();
    CQtAtom* free = FirstFreeIn(meta);
    if (meta == nullptr || free == nullptr) {
        if (!mayRetry)
            return false;
        m_structure = std::make_unique<StructureRequest>();
        // The end of "moov" has to be noted before EnsureMetaStructure enlarges it, since Rewrite
        // needs the end as it is in the file.
        m_structure->oldMoovEnd = uint32_t(moov->GetStart() + int64_t(moov->GetSize()));
        m_structure->needsBuilding = true;
        EnsureMetaStructure();
        return SetTextItemOnce(text, growth, index, false);
    }
    CQtMetaAtom* existing = FindItem(index, meta);
    // Eight bytes of the budget stay reserved, and a new item needs 24 more for its own headers
    // and fields. With a budget of 100, an existing item may grow by 92 and a new one may announce
    // at most 68.
    if ((growth > 0 && growth > budget - 8) || (existing == nullptr && int64_t(growth) + 24 > budget - 8)) {
        if (!mayRetry || growth < 0)
            return false;
        // A new item with an announced growth of 100 asks for 100 + 32 + 24 = 156 bytes. The
        // second attempt then compares 124 with 156 - 8 = 148 and goes through. Negative growth
        // was turned away above, because it would not survive the unsigned conversion.
        const uint32_t amount = uint32_t(growth) + 32 + (existing == nullptr ? 24 : 0);
        auto request = std::make_unique<GrowRequest>();
        request->amount = amount;
        request->oldMoovEnd = uint32_t(moov->GetStart() + int64_t(moov->GetSize()));
        request->oldFreeSize = uint32_t(free->GetSize());
        m_grow = std::move(request);
        m_freeBudget = amount;
        if (!free->GrowData(amount))
            return false;
        // "moov" is now larger in memory than in the file; the request above keeps the old end
        // until FlushGrow writes it.
        moov->RecomputeSizes();
        return SetTextItemOnce(text, growth, index, false);
    }
    if (!m_valid)
        return false;
    if (int64_t(growth) + 8 >= int64_t(free->TotalSize()))
        return false;
    if (existing != nullptr) {
        // "free" takes the real change of the item, whatever the caller
        // announced, so "moov" keeps its size; an edit "free" cannot take
        // is refused before anything changes.
        CQtAtom* data = existing->GetDataChild();
        if (data == nullptr)
            return false;
        // The 8 are the bytes ahead of the value in the "data" atom. Changing a text from 5 to 9
        // characters gives 17 - 13 = 4, so "free" shrinks by 4; a shorter text gives bytes back in
        // the same way.
        const int64_t newPayload = 8 + (index == kGenreNumberIndex ? 2 : int64_t(text.size()));
        const int64_t change = newPayload - int64_t(data->DataLength());
        if (int64_t(free->DataLength()) - change <= 0)
            return false;
        if (!SetItemValue(existing, text, index) || !free->GrowData(-change))
            return false;
        moov->RecomputeSizes();
        NoteFreeSize();
        m_edited = true;
        return true;
    }
    CQtMetaAtom maker;
    CQtMetaAtom* item = maker.NewItem(type);
    CQtAtom* ilst = meta->Find(kIlst);
    // The new item belongs to no list yet, so it is deleted here on failure. From the call of
    // AddNewItem on, that function is responsible for it.
    if (ilst == nullptr || ilst == meta || !SetItemValue(item, text, index)) {
        delete item;
        return false;
    }
    return AddNewItem(item, ilst, free, moov, budget);
}

bool CQtMetaDataManager::AddNewItem(CQtAtom* item, CQtAtom* ilst, CQtAtom* free, CQtAtom* moov, int64_t budget)
{
    // "free" gives up the item's bytes, so "moov" keeps its size.
    const int64_t size = int64_t(item->TotalSize());
    // "free" is shrunk first because that step can be refused, and then the tree has not yet
    // received the item. The item is either handed to `ilst` or deleted, so the caller must not
    // touch it after a false result.
    if (size > budget - 8 || !free->GrowData(-size)) {
        delete item;
        return false;
    }
    ilst->AddChildAndResize(item);
    moov->RecomputeSizes();
    NoteFreeSize();
    m_edited = true;
    return true;
}

// A listed genre is stored as its number and any other as text. The other form is removed first so
// that the file never holds two different genres. RemoveItem succeeds when there was nothing to
// remove and fails only without "meta" or "free".
bool CQtMetaDataManager::SetGenre(const std::string& text, int32_t growth)
{
    if (GenreIndex(text) != 0) {
        if (!RemoveItem(kGenreTextIndex))
            return false;
        return SetTextItem(text, growth, kGenreNumberIndex);
    }
    if (!RemoveItem(kGenreNumberIndex))
        return false;
    return SetTextItem(text, growth, kGenreTextIndex);
}

bool CQtMetaDataManager::RemoveItem(int index)
{
    CQtAtom* meta = FindMeta();
    CQtAtom* free = FirstFreeIn(meta);
    if (meta == nullptr || free == nullptr)
        return false;
    CQtMetaAtom* item = FindItem(index, meta);
    if (item != nullptr) {
        // The size is read before the item leaves the tree. Handing the same number of bytes to
        // "free" keeps "moov" at its size.
        const int64_t size = int64_t(item->TotalSize());
        item->Detach();
        free->GrowData(size);
        m_edited = true;
        if (CQtAtom* moov = FindAtom(kMoov))
            moov->RecomputeSizes();
        NoteFreeSize();
    }
    return true;
}

bool CQtMetaDataManager::SetBpm(double bpm)
{
    const uint16_t value = uint16_t(TempoValue(bpm));
    CQtAtom* meta = FindMeta();
    if (meta == nullptr)
        return false;
    if (auto* tempo = dynamic_cast<CQtUInt16MetaDataAtom*>(meta->Find(kTmpo))) {
        // The new value takes the same two bytes as the old one, so neither "free" nor the sizes
        // of the parents change.
        tempo->SetValue16(value);
        m_edited = true;
        return false;
    }
    CQtAtom* free = FirstFreeIn(meta);
    CQtAtom* ilst = meta->Find(kIlst);
    CQtAtom* moov = FindAtom(kMoov);
    if (free == nullptr || ilst == nullptr || ilst == meta || moov == nullptr || !m_valid)
        return false;
    return AddNewItem(CQtUInt16MetaDataAtom::MakeTempoItem(kTmpo, value), ilst, free, moov, int64_t(m_freeBudget));
}

void CQtMetaDataManager::CollectArtworkOffsets(std::vector<int64_t>& offsets) const
{
    // Adds at most one offset, and only to an empty list. An offset that is negative or does not
    // fit a signed 32-bit number is left out.
    if (!m_valid || !offsets.empty())
        return;
    auto* art = dynamic_cast<CQtArtworkAtom*>(FindAtom(kCovr));
    if (art != nullptr && art->GetImageOffset() >= 0 && art->GetImageOffset() < (int64_t(1) << 31))
        offsets.push_back(art->GetImageOffset());
}

// Adds whichever of "udta", "meta", "ilst" and "free" is missing, from the outside in, because
// each new atom needs its parent. Only the tree changes; `added` counts the bytes the new atoms
// take.
void CQtMetaDataManager::EnsureMetaStructure()
{
    CQtAtom* moov = FindAtom(kMoov);
    if (moov == nullptr)
        return;
    CQtAtom* meta = FindMeta();
    CQtAtom* ilst = FindAtom(kIlst);
    CQtAtom* mdat = FindAtom(kMdat);
    CQtAtom* free = FirstFreeIn(meta);
    std::vector<CQtAtom*> udtas;
    moov->FindEach(kUdta, udtas);
    CQtAtom* udta = nullptr;
    for (CQtAtom* candidate : udtas)
        if (candidate->GetParent() == moov) {
            udta = candidate;
            break;
        }
    uint64_t oldUdtaSize = 0;
    uint32_t added = 0;
    if (udta != nullptr) {
        oldUdtaSize = udta->DataLength() + udta->HeaderLength();
    } else {
        const int64_t oldEnd = moov->GetStart() + int64_t(moov->TotalSize());
        udta = new CQtAtom(8, kUdta, 0);
        udta->SetReadComplete(true);
        moov->AddChild(udta);
        udta->SetPosition(oldEnd);
        added = 8;
    }
    if (meta == nullptr) {
        const int64_t oldEnd = udta->GetStart() + int64_t(udta->TotalSize());
        meta = new CQtAtom(12, kMeta, 0);
        meta->SetReadComplete(true);
        udta->AddChild(meta);
        meta->SetPosition(oldEnd);
        added += 12;
    }
    if (ilst == nullptr) {
        auto* list = new CQtAtom(8, kIlst, 0);
        list->SetReadComplete(true);
        meta->AddChild(list);
        added += 8;
    }
    if (free == nullptr) {
        auto* padding = new CQtAtom(8, kFree, 0);
        // The padding fills the new atoms up to kStructureBytes in total. If all four are missing,
        // the first three take 8 + 12 + 8 = 28 bytes and the padding another 8 for its header,
        // which leaves kStructureBytes - 36 zeros.
        const std::vector<uint8_t> zeros(kStructureBytes - added - 8, 0);
        padding->SetData(zeros.data(), zeros.size(), true);
        padding->SetReadComplete(true);
        meta->AddChild(padding);
        added = kStructureBytes;
    }
    if (mdat != nullptr && udta != nullptr && mdat->GetStart() >= udta->GetStart())
        mdat->SetPosition(mdat->GetStart() + int64_t(oldUdtaSize) + added);
    moov->RecomputeSizes();
    NoteFreeSize();
    if (m_structure)
        m_structure->needsBuilding = false;
    m_edited = true;
}

} // namespace QTVNX

namespace QTVNX {

// The fixed result lets callers end with "return Fail(...)" or "Parse() || Fail(...)" and still
// record the reason.
bool CQtMetaDataManager::Fail(const std::string& why)
{
    m_lastError = why;
    return false;
}

// Passes every chunk offset below `moov` through `moved`, in memory only. It has to run before
// "moov" is serialised, or the new file would point at the old places of the media data.
bool CQtMetaDataManager::MoveChunkOffsets(Tarvex::CFileReader& source, CQtAtom* moov,
                                          const std::function<int64_t(int64_t)>& moved)
{
    std::vector<CQtAtom*> tables;
    moov->FindEach(kStco, tables);
    for (CQtAtom* atom : tables) {
        auto* table = dynamic_cast<CQtChunkOffsetDataAtom*>(atom);
        const int64_t size = int64_t(atom->GetSize());
        if (table == nullptr || size > kMaxValueBytes)
            return Fail("a chunk offset table cannot be read");
        // The table is read from the file each time, so the moves start from the offsets on disk
        // and not from the results of an earlier call.
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
        if (!source.SeekSet(table->GetStart()) || source.Read(bytes.data(), size) != size ||
            !table->SetData(bytes.data(), bytes.size(), false))
            return Fail("a chunk offset table cannot be read");
        if (!table->MoveEntries(moved))
            return Fail("the chunk offsets would not fit 32 bits");
    }
    // 64-bit tables move the same way.
    std::vector<CQtAtom*> wide;
    moov->FindEach(FourCC("co64"), wide);
    for (CQtAtom* table : wide) {
        if (!table->LoadData(source, true) || table->GetData().size() < 8)
            return Fail("a 64-bit chunk offset table cannot be read");
        std::vector<uint8_t> bytes = table->GetData();
        // Four bytes of version and flags come before the count, and the entries start at byte 8,
        // so entry 2 begins at byte 24. The loop also ends with the data when the count promises
        // more entries than are there.
        const uint64_t count = uint64_t(bytes[4]) << 24 | uint64_t(bytes[5]) << 16 | uint64_t(bytes[6]) << 8 | bytes[7];
        for (uint64_t i = 0; i < count && 8 + 8 * (i + 1) <= bytes.size(); ++i) {
            uint8_t* p = bytes.data() + 8 + 8 * i;
            uint64_t v = 0;
            for (int k = 0; k < 8; ++k)
                v = v << 8 | p[k];
            v = uint64_t(moved(int64_t(v)));
            for (int k = 7; k >= 0; --k, v >>= 8)
                p[k] = uint8_t(v);
        }
        table->SetData(bytes.data(), bytes.size(), false);
    }
    return true;
}

// Writes a new file from three pieces: the old bytes before "moov", "moov" from the tree, and the
// old bytes from `oldMoovEnd` on. That argument must be the end of "moov" in the file, not in the
// edited tree, or bytes would be lost or doubled at the seam.
bool CQtMetaDataManager::Rewrite(int64_t oldMoovEnd)
{
    m_lastError.clear();
    CQtAtom* moov = FindAtom(kMoov);
    if (!m_valid || !m_isMp4 || m_path.empty() || moov == nullptr || moov->GetParent() != nullptr)
        return Fail("the file's structure was not read");
    Tarvex::CFileReader source(m_path);
    const int64_t fileSize = source.GetSize();
    const int64_t moovStart = moov->GetStart();
    if (source.HasError() || oldMoovEnd < moovStart + 8 || oldMoovEnd > fileSize)
        return Fail("the file changed since it was read");
    moov->RecomputeSizes();
    const int64_t delta = int64_t(moov->TotalSize()) - (oldMoovEnd - moovStart);
    // The media data behind "moov" moves by its growth.
    if (delta != 0 && !MoveChunkOffsets(source, moov, [&](int64_t at) { return at >= oldMoovEnd ? at + delta : at; }))
        return false;
    platform::CFileReplacement out;
    if (!out.Begin(m_path))
        return Fail(out.Error());
    if (!out.AppendFileRange(m_path, 0, moovStart))
        return Fail("the bytes before the metadata could not be copied: " + out.Error());
    CQtAtomCopier copier(*this, source, moov, moov);
    if (!copier.CopyAll([&](const uint8_t* bytes, size_t length) { return out.Write(bytes, length); }))
        return Fail("the metadata could not be written");
    if (!out.AppendFileRange(m_path, oldMoovEnd, fileSize - oldMoovEnd))
        return Fail("the bytes after the metadata could not be copied: " + out.Error());
    if (!out.Commit())
        return Fail(out.Error());
    // Without this Parse would keep the old tree. Afterwards `moov` points to a deleted atom.
    m_valid = false;
    // The Flush functions and WriteArtwork already hold this lock, which works because the mutex
    // is recursive.
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    return Parse() || Fail("the new file does not parse");
}

// Writes every top-level atom from the tree into a new file, so atoms may have been added or
// resized anywhere. `abandon`, when given, is asked before each buffer, and a true answer drops
// the new file.
bool CQtMetaDataManager::WriteWholeFile(const std::function<bool()>& abandon)
{
    std::lock_guard<std::recursive_mutex> writeLock(m_writeLock);
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    m_lastError.clear();
    CQtAtom* moov = FindAtom(kMoov);
    if (!m_valid || !m_isMp4 || m_path.empty() || moov == nullptr)
        return Fail("the file's structure was not read");
    // A structure asked for before the last parse is built again.
    if (m_structure && m_structure->needsBuilding)
        EnsureMetaStructure();
    Tarvex::CFileReader source(m_path);
    const int64_t fileSize = source.GetSize();
    // Where each top-level atom goes; the media data of every "mdat" moves
    // with it, and the chunk offsets into it follow.
    struct Move {
        int64_t from, end, to;
    };
    std::vector<Move> moves;
    // Runs along as the offset in the new file at which the next atom will start.
    int64_t at = 0;
    size_t mdat = 0;
    for (CQtAtom* atom : TopLevelAtoms()) {
        atom->RecomputeSizes();
        // The media data as the file holds it (a structure built in memory
        // may have moved the atom's recorded start).
        if (atom->GetType() == kMdat && mdat < m_parsedMdats.size()) {
            // Parse recorded the ranges in list order, so the n-th "mdat" of the tree matches the
            // n-th range.
            const auto [from, end] = m_parsedMdats[mdat++];
            if (end > fileSize)
                return Fail("the media data reaches past the end of the file");
            atom->SetPosition(from);
            moves.push_back({from, end, at});
        }
        at += int64_t(atom->TotalSize());
    }
    // All moves must be known before the first offset is translated. If media data from 5000 to
    // 9000 now begins at 5300, an offset of 6000 becomes 6000 - 5000 + 5300 = 6300. Offsets
    // outside every "mdat" stay as they are.
    if (!MoveChunkOffsets(source, moov, [&](int64_t offset) {
            for (const Move& m : moves)
                if (offset >= m.from && offset < m.end)
                    return offset - m.from + m.to;
            return offset;
        }))
        return false;
    platform::CFileReplacement out;
    if (!out.Begin(m_path))
        return Fail(out.Error());
    CQtAtomCopier copier(*this, source, nullptr, nullptr);
    for (;;) {
        if (abandon && abandon()) {
            out.Discard();
            // The chunk offsets moved in memory: the tree is the old file's
            // again.
            m_valid = false;
            Parse();
            return Fail("the write was abandoned");
        }
        const CQtAtomCopier::StepResult step = copier.StepBuffered();
        if (step == CQtAtomCopier::StepResult::kError)
            return Fail("the file could not be copied");
        // The last step may still leave bytes in the buffer, so they are written before the test
        // for the end.
        if (copier.BufferFill() > 0 && !out.Write(copier.Buffer(), copier.BufferFill()))
            return Fail("the file could not be copied");
        if (step == CQtAtomCopier::StepResult::kFinished)
            break;
    }
    if (!out.Commit())
        return Fail(out.Error());
    // Every pending request is in the new file.
    m_structure.reset();
    // Both requests are dropped before Parse, which would mark a remaining structure request to be
    // built again.
    m_grow.reset();
    m_valid = false;
    return Parse() || Fail("the new file does not parse");
}

// Overwrites one region of the existing file instead of copying the whole file. Pending grow or
// structure requests rule this out, because they change the size of "moov" and with it the place
// of what follows.
bool CQtMetaDataManager::WriteAtomInPlace(CQtAtom* atom)
{
    std::lock_guard<std::recursive_mutex> writeLock(m_writeLock);
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    m_lastError.clear();
    if (atom == nullptr || !m_valid || !m_isMp4 || m_grow || m_structure || m_path.empty())
        return Fail("nothing can be written in place");
    const std::vector<CQtAtom*> top = TopLevelAtoms();
    const auto it = std::find(top.begin(), top.end(), atom);
    if (it == top.end() || it == top.begin())
        return Fail("the atom is not a top-level atom");
    // Only zero padding may follow: nothing after the atom moves.
    for (auto after = it + 1; after != top.end(); ++after)
        if (dynamic_cast<CQtPaddingAtom*>(*after) == nullptr)
            return Fail("other atoms follow the program's atom");
    Tarvex::CFileReader source(m_path);
    const int64_t fileSize = source.GetSize();
    // Its place: where it was (as parsed), or, for a new atom, where the
    // padding begins or the file ends.
    int64_t start = 0, oldEnd = 0;
    // Matching the recorded start shows that the atom came from the last parse, so its old end is
    // known as well. A negative start marks an atom that has not been in the file yet.
    if (atom == FindTarvexAtom() && m_parsedTarvexStart >= 0 && atom->GetStart() == m_parsedTarvexStart) {
        start = m_parsedTarvexStart;
        oldEnd = m_parsedTarvexEnd;
    } else if (atom->GetStart() < 0) {
        start = it + 1 != top.end() ? (*(it + 1))->GetStart() : fileSize;
        oldEnd = start;
    } else {
        return Fail("the atom's place is not known");
    }
    const int64_t paddingEnd = it + 1 != top.end() ? fileSize : oldEnd;
    atom->RecomputeSizes();
    // Serialised into memory first: the new length has to be known, and every refusal decided,
    // before the file is touched.
    std::vector<uint8_t> bytes;
    CQtAtomCopier copier(*this, source, atom, atom);
    if (!copier.CopyAll([&](const uint8_t* b, size_t n) {
            bytes.insert(bytes.end(), b, b + n);
            return true;
        }))
        return Fail("the atom could not be serialised");
    const int64_t newEnd = start + int64_t(bytes.size());
    if (newEnd < oldEnd) {
        // The rest of the old place becomes a "free" atom.
        const int64_t gap = oldEnd - newEnd;
        // An atom's header needs 8 bytes, so a gap of 1 to 7 cannot be filled. If the old atom ran
        // from 1000 to 1400 and the new one takes 300 bytes, a "free" header with size 100 goes in
        // at 1300, and the old bytes behind it become its content.
        if (gap < 8 || gap > int64_t(UINT32_MAX))
            return Fail("the shorter atom leaves a gap too small for padding");
        const uint32_t size = uint32_t(gap);
        bytes.insert(bytes.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'f',
                                   'r', 'e', 'e'});
    }
    (void)paddingEnd; // zero padding left after a longer atom still reads as padding
    std::FILE* file = std::fopen(m_path.c_str(), "r+b");
    if (file == nullptr)
        return Fail("the file cannot be opened for writing");
    std::string error;
    const bool written = platform::OverwriteFileRegion(file, start, bytes.data(), bytes.size(), &error);
    std::fclose(file);
    if (!written)
        return Fail(error);
    // The bytes on disk have changed, so the tree is read again to bring starts and sizes up to
    // date.
    m_valid = false;
    return Parse() || Fail("the file does not parse after the write");
}

// Returns false when nothing is pending as well as on failure. The request is dropped in both
// outcomes of the write, so a failed one is not tried again by the next call.
bool CQtMetaDataManager::FlushStructure()
{
    std::lock_guard<std::recursive_mutex> writeLock(m_writeLock);
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    if (!m_structure)
        return false;
    // A parse since the request was made has thrown the new atoms away, so they are built again
    // before writing.
    if (m_structure->needsBuilding)
        EnsureMetaStructure();
    const bool ok = Rewrite(m_structure->oldMoovEnd);
    m_structure.reset();
    if (!ok)
        ShowStatusBarMessage(
            PathFromBytes("There was an error writing the meta data structure to the media file: " + m_path));
    return ok;
}

bool CQtMetaDataManager::FlushGrow()
{
    std::lock_guard<std::recursive_mutex> writeLock(m_writeLock);
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    if (!m_grow)
        return false;
    // Parse inside Rewrite already drops m_grow; the old end is passed by value, so Rewrite does
    // not depend on the request still existing.
    const bool ok = Rewrite(m_grow->oldMoovEnd);
    m_grow.reset();
    if (!ok)
        ShowStatusBarMessage(PathFromBytes("There was an error writing to the media file: " + m_path));
    return ok;
}

bool CQtMetaDataManager::FlushEdits()
{
    std::lock_guard<std::recursive_mutex> writeLock(m_writeLock);
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    if (!m_edited)
        return false;
    // A successful Rewrite parses the file again, which clears m_edited. After a refused or failed
    // write the mark can remain, and a later call tries again.
    const bool ok = Rewrite(m_parsedMoovEnd);
    if (!ok)
        ShowStatusBarMessage(PathFromBytes("There was an error writing to the media file: " + m_path));
    return ok;
}

// `bytes` becomes the whole content of the "data" atom, including the 8 bytes ahead of the
// picture, hence the lower limit on the length. The file is rewritten at once, without a Flush
// call.
bool CQtMetaDataManager::WriteArtwork(const uint8_t* bytes, size_t length)
{
    std::lock_guard<std::recursive_mutex> writeLock(m_writeLock);
    std::lock_guard<std::recursive_mutex> fileLock(m_fileLock);
    auto fail = [&] {
        ShowStatusBarMessage(PathFromBytes("Can't write art to file " + m_path));
        return false;
    };
    CQtAtom* moov = FindAtom(kMoov);
    if (bytes == nullptr || length < 8 || int64_t(length) > kMaxValueBytes || moov == nullptr || !m_valid)
        return fail();
    // Read before the cover is added or resized, because Rewrite needs the end of "moov" as it is
    // in the file.
    const int64_t oldMoovEnd = moov->GetStart() + int64_t(moov->GetSize());
    auto* cover = dynamic_cast<CQtMetaAtom*>(FindAtom(kCovr));
    if (cover == nullptr) {
        CQtAtom* meta = FindMeta();
        CQtAtom* ilst = meta != nullptr ? meta->Find(kIlst) : nullptr;
        if (ilst == nullptr || ilst == meta)
            return fail();
        CQtMetaAtom maker;
        cover = maker.NewItem(kCovr);
        // The new cover belongs to the tree from here on. Its bytes are not taken from "free", so
        // "moov" grows and Rewrite moves the media data behind it.
        ilst->AddChildAndResize(cover);
    }
    CQtAtom* data = cover->GetDataChild();
    if (data == nullptr || !data->SetData(bytes, length, true))
        return fail();
    moov->RecomputeSizes();
    return Rewrite(oldMoovEnd) || fail();
}

} // namespace QTVNX
