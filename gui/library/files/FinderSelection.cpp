/*
 * Keeps the selection of one tree level and fills a selected folder's children from disk. Select
 * claims an item for this level, UpdateCurrent counts its siblings and drops its old children, and
 * ScanFolder lists, filters and sorts the directory. Items belong to the tree and are held here as
 * bare pointers, so an item's owner pointer and the m_owned set have to change together, and
 * ForgetItem has to run before an item goes away.
 */
#include "gui/library/files/FinderSelection.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/QtInfo.h"
#include "formats/SongFormats.h"
#include "library/songs/NaturalCompare.h"
#include "library/songs/SongInfo.h"
#include "platform/DirectoryListing.h"

#include <algorithm>
#include <memory>

namespace {

bool IsPlaylistName(const char16_t* name)
{
    const size_t length = PathLength(name);
    // The length tests demand at least one character before the extension: "a.m3u" passes with 5
    // characters, a bare ".m3u" or ".m3u8" does not.
    return (length > 4 && PathEndsWith(name, length, u".m3u")) || (length >= 6 && PathEndsWith(name, length, u".m3u8"));
}

bool IsAudioName(const char16_t* name)
{
    const size_t length = PathLength(name);
    if (length > 4 && PathEndsWith(name, length, u".mp3"))
        return IsNotDotFile(name);
    return IsWaveFile(name) || IsOggFile(name) || IsAiffFile(name) || IsQuickTimeImportable(name, false, false);
}

std::u16string LowerCase(const std::u16string& text)
{
    std::u16string lower(text);
    // Only ASCII letters are folded; accented and other letters keep their case in the sort name.
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

// The name the drive roots keep although it begins with a dot (case
// matters).
constexpr char16_t kLibraryFolderName[] = u".Spinorastix";

} // namespace

bool IsImportableFile(const char16_t* name)
{
    if (name == nullptr)
        return false;
    return IsAudioName(name) || IsPlaylistName(name);
}

bool IsAudioFileItem(const CFinderItem* item)
{
    if (item == nullptr)
        return false;
    const std::u16string& text = item->DisplayText();
    return !text.empty() && IsAudioName(text.c_str());
}

std::unique_ptr<CFinderItem> MakeFinderDragItem(const CFinderItem& row)
{
    auto item = std::make_unique<CFinderItem>(row.type, row.LoadPath(), row.GetSong());
    item->displayName = row.DisplayText();
    item->sourceList = row.sourceList;
    return item;
}

CFinderSelection::~CFinderSelection()
{
    // Items can outlive the selection, so their back pointers are cleared; otherwise a later clear
    // of an item would call into a destroyed owner.
    for (CFinderItem* item : m_owned)
        if (item->owner == this)
            item->owner = nullptr;
}

void CFinderSelection::ForgetItem(CFinderItem* item)
{
    // The item's selected flag is left alone on purpose of order: Select sets it before it asks
    // the former owner to forget the item, and clearing it here would undo that.
    m_owned.erase(item);
    RemoveFromList(item);
    if (m_current == item) {
        m_current = nullptr;
        m_currentIndex = -1;
        m_count = 0;
    }
}

void CFinderSelection::AddToHead(CFinderItem* item)
{
    // An item already listed keeps its place, so a caller that wants it at the front removes it
    // first, as SelectRange does.
    if (!item || std::find(m_selected.begin(), m_selected.end(), item) != m_selected.end())
        return;
    m_selected.insert(m_selected.begin(), item);
}

void CFinderSelection::RemoveFromList(CFinderItem* item)
{
    m_selected.erase(std::remove(m_selected.begin(), m_selected.end(), item), m_selected.end());
}

void CFinderSelection::OnOwnedItemCleared(CFinderItem* item)
{
    // A deleted item never stays selected: the level lets go of its
    // selection (of every item, as a clear of any owned item does).
    if (m_current)
        Select(nullptr, true, true);
    // Dropping the selection does not end ownership; the entry in m_owned goes only here.
    ForgetItem(item);
}

void CFinderSelection::Select(CFinderItem* item, bool rescan, bool exclusive)
{
    if (exclusive) {
        // The flags are reset through the list, so this has to happen before the list is emptied
        // and while its items still exist.
        for (CFinderItem* selected : m_selected)
            selected->selected = false;
        m_selected.clear();
        if (m_current)
            m_current->selected = false;
    }
    m_current = item;
    if (item) {
        item->selected = true;
        // An item has one owner at a time. Without this the former level would keep a pointer in
        // its own set and touch the item again in its destructor.
        if (item->owner && item->owner != this)
            item->owner->ForgetItem(item);
        item->owner = this;
        m_owned.insert(item);
    }
    UpdateCurrent(item, rescan);
    AddToHead(item);
}

void CFinderSelection::UpdateCurrent(CFinderItem* item, bool rescan)
{
    if (!item) {
        m_currentIndex = -1;
        m_count = 0;
        return;
    }
    // The third of five siblings has 2 before and 2 after it, which gives index 2 and count 5.
    int32_t before = 0, after = 0;
    for (CFinderItem* at = item->previous; at; at = at->previous)
        ++before;
    for (CFinderItem* at = item->next; at; at = at->next)
        ++after;
    m_currentIndex = before;
    m_count = before + 1 + after;
    // The children go even without a rescan, so no pointer to a child may be kept across this
    // call.
    item->ClearChildren();
    if (rescan)
        ScanFolder(item);
}

void CFinderSelection::ScanFolder(CFinderItem* item)
{
    const std::u16string folder = item ? item->path : std::u16string();
    std::u16string base = folder;
    // "/Music" becomes "/Music/", so that base + name is a full path; an empty path stays empty
    // and is not listed.
    if (!base.empty() && base.back() != u'/')
        base += u'/';
    bool filter = true;
    // The filter stays on unless a receiver of the message switches it off through the pointer.
    SendInternalMessage(kQueuryFilterImport, &filter, this);
    const std::string bytes = WideToUtf8(base);
    std::vector<platform::DirectoryEntry> entries;
    // A path that cannot be listed, such as that of a plain file, ends up with no children and
    // keeps its type.
    if (bytes.empty() || !platform::ListDirectory(bytes, entries)) {
        if (item)
            item->ClearChildren();
        return;
    }
    if (!item)
        return;
    if (!item->IsRoot())
        item->type = CFinderItem::kFolder;
    std::vector<std::unique_ptr<CFinderItem>> kept;
    for (const platform::DirectoryEntry& entry : entries) {
        // Every name is listed; bytes that are no text show as replacement
        // characters and the path keeps them.
        const std::u16string name = PathFromBytes(entry.name);
        if (name.empty())
            continue;
        // The dot test comes before the filter, so a dot playlist is left out here although
        // IsImportableFile accepts it.
        const bool hidden = name[0] == u'.';
        if (hidden && !(item->type == CFinderItem::kDriveRoot && name == kLibraryFolderName))
            continue;
        if (!entry.isDirectory && filter && !IsImportableFile(name.c_str()))
            continue;
        auto child = std::make_unique<CFinderItem>(entry.isDirectory ? CFinderItem::kFolder : CFinderItem::kFile,
                                                   base + name);
        child->displayName = name;
        child->sortName = LowerCase(name);
        kept.push_back(std::move(child));
    }
    std::sort(kept.begin(), kept.end(), [](const std::unique_ptr<CFinderItem>& a, const std::unique_ptr<CFinderItem>& b) {
        return CompareTextNatural(a->sortName.c_str(), b->sortName.c_str()) < 0;
    });
    item->SetChildren(std::move(kept));
}

void CFinderSelection::SelectRange(CFinderItem* anchor, CFinderItem* other)
{
    if (!anchor)
        return;
    if (!other || other == anchor) {
        // Only one of several selected items can be toggled off; the last one stays selected and
        // is merely listed again.
        const bool listed = std::find(m_selected.begin(), m_selected.end(), anchor) != m_selected.end();
        if (m_selected.size() > 1 && anchor->selected && listed) {
            anchor->selected = false;
            RemoveFromList(anchor);
            if (m_current == anchor) {
                CFinderItem* head = m_selected.front();
                RemoveFromList(head);
                Select(head, true, false);
            }
        } else {
            Select(anchor, true, false);
        }
        return;
    }
    // A copy is walked because Deselect erases from m_selected.
    const std::vector<CFinderItem*> selected = m_selected;
    for (CFinderItem* item : selected)
        if (item != m_current)
            Deselect(item);
    // Which one comes first among the siblings.
    CFinderItem* start = anchor;
    CFinderItem* end = other;
    // The walk goes forward from other. With siblings a, b, c, d, anchor d and other b, it meets
    // d, so the range runs from b to d. Both must be siblings, or the range would run on to the
    // last one.
    for (CFinderItem* at = other; at; at = at->next)
        if (at == anchor) {
            start = other;
            end = anchor;
            break;
        }
    for (CFinderItem* at = start; at; at = at->next) {
        // Taken out first so that Select puts it at the front and the list stays newest first.
        if (at->selected)
            Deselect(at);
        Select(at, true, false);
        if (at == end)
            break;
    }
}

void CFinderSelection::Deselect(CFinderItem* item)
{
    if (!item)
        return;
    RemoveFromList(item);
    item->selected = false;
    if (m_current == item) {
        m_current = nullptr;
        if (!m_selected.empty()) {
            CFinderItem* newest = m_selected.front();
            // No rescan here: the promoted item loses its children and gets new ones only at a
            // later listing.
            Select(newest, false, false);
        } else {
            UpdateCurrent(nullptr, false);
        }
    }
}

CFinderItem* CFinderSelection::ItemAt(int32_t index) const
{
    if (!m_current || index < 0 || index >= m_count)
        return nullptr;
    // Back to the first sibling, then forward: from index 3 to index 1 is three steps back and one
    // forward.
    CFinderItem* first = m_current;
    while (first->previous)
        first = first->previous;
    for (int32_t i = 0; first && i < index; ++i)
        first = first->next;
    return first;
}
