/*
 * Implements the drag payload and the finder items it can carry. A payload enters the shared live
 * list when it is built and leaves it through Unlink, which the destructor also calls; lookups by
 * address or by id answer from that list, and FindLive also knows the payload named by a CHandOver
 * scope. Sources set the kind and append items, then StartDrag sizes the payload once and passes
 * it to the drag host. One lock guards the live list and the hand-over pointer, while each payload
 * has its own lock for its item lists.
 */
#include "gui/toolkit/GUIDragonDrop.h"

#include "gui/toolkit/GUIInputRouter.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

CFinderItem::CFinderItem(int32_t itemType, std::u16string itemPath, CSongInfo* song)
    : type(itemType), path(std::move(itemPath)), m_song(song)
{
    // The item holds this reference for its whole life; the destructor gives it back.
    if (m_song)
        m_song->AddRef();
}

CFinderItem::~CFinderItem()
{
    // The owner hears of the deletion first, while this item's children and song are still there
    // to be looked at.
    if (owner)
        owner->OnOwnedItemCleared(this);
    ClearChildren();
    if (m_song)
        m_song->Release();
}

void CFinderItem::ClearChildren()
{
    CFinderItem* child = firstChild;
    // Detached before the deletes, because a child's destructor can call its owner, which must not
    // reach half-deleted children through this item.
    firstChild = nullptr;
    while (child) {
        // Read before the delete, which frees the node holding the link.
        CFinderItem* following = child->next;
        delete child;
        child = following;
    }
}

void CFinderItem::SetChildren(std::vector<std::unique_ptr<CFinderItem>> children)
{
    // The old children are deleted before the new ones are linked. Entries must not be null, since
    // each is written to at once.
    ClearChildren();
    CFinderItem* last = nullptr;
    for (std::unique_ptr<CFinderItem>& owned : children) {
        // Ownership passes from the unique_ptr to the raw links; from here ClearChildren is what
        // deletes the child.
        CFinderItem* child = owned.release();
        child->parent = this;
        child->previous = last;
        child->next = nullptr;
        if (last)
            last->next = child;
        else
            firstChild = child;
        last = child;
    }
}

namespace {

// The live payloads, newest (the current one) first.
std::mutex& LiveLock()
{
    // Made on first use, so a payload built during static initialisation still finds a constructed
    // lock.
    static std::mutex lock;
    return lock;
}

std::vector<CGUIDragonDrop*>& LiveList()
{
    static std::vector<CGUIDragonDrop*> list;
    return list;
}

int32_t& RowHeight()
{
    static int32_t height = CGUIDragonDrop::kDefaultRowHeight;
    return height;
}

// Inside the window a drag runs through the input router: its moves go to
// the drag-over step and the release to the drop step.
CGUIDragonDrop::SDragHost RouterDragHost()
{
    CGUIDragonDrop::SDragHost host;
    // Without a router this answers false, and StartDrag then stops after sizing.
    host.pointer = [](SGUIPoint& point) {
        CGUIInputRouter* router = GetGUIInputRouter();
        return router && router->GetPointer(point.x, point.y);
    };
    host.dragOver = [](CGUIDragonDrop* payload, const SGUIPoint& point) {
        if (CGUIInputRouter* router = GetGUIInputRouter())
            router->DragOver(payload, point.x, point.y);
    };
    host.runDrag = [](CGUIDragonDrop* payload, const SGUIPoint&) {
        if (CGUIInputRouter* router = GetGUIInputRouter())
            router->BeginDrag(payload);
    };
    return host;
}

CGUIDragonDrop::SDragHost& DragHost()
{
    static CGUIDragonDrop::SDragHost host = RouterDragHost();
    return host;
}

} // namespace

namespace {
// Counting starts at 1, which keeps 0 free. Relaxed order is enough, as the ids need only be
// distinct.
std::atomic<uint64_t> g_nextDragId{1};
} // namespace

CGUIDragonDrop::CGUIDragonDrop(CGUIElement* source)
    : m_dragId(g_nextDragId.fetch_add(1, std::memory_order_relaxed)), m_source(source),
      m_thread(std::this_thread::get_id())
{
    std::lock_guard<std::mutex> guard(LiveLock());
    // Inserted at the front, so Current() returns the newest payload and falls back to the one
    // before it when that leaves.
    LiveList().insert(LiveList().begin(), this);
    m_linked = true;
}

CGUIDragonDrop::~CGUIDragonDrop()
{
    // Comes first, so that no lookup can return this payload while its songs are being released.
    Unlink();
    // Kind 3 only forgets its items; the owned ones go with the vectors;
    // the songs of kind 5 lose the payload's reference and nothing more.
    for (CSongInfo* song : m_songs)
        if (song)
            song->Release();
}

void CGUIDragonDrop::Unlink()
{
    std::lock_guard<std::mutex> guard(LiveLock());
    // A payload unlinked before its drop passes here again from the destructor; the second call
    // does nothing.
    if (!m_linked)
        return;
    auto& list = LiveList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_linked = false;
}

namespace {
CGUIDragonDrop* g_handedOver = nullptr; // under LiveLock
} // namespace

CGUIDragonDrop::CHandOver::CHandOver(CGUIDragonDrop* payload)
{
    std::lock_guard<std::mutex> guard(LiveLock());
    // The earlier value is kept so that nested hand-overs restore one another; the scopes must
    // therefore end in reverse order.
    m_previous = g_handedOver;
    g_handedOver = payload;
}

CGUIDragonDrop::CHandOver::~CHandOver()
{
    std::lock_guard<std::mutex> guard(LiveLock());
    g_handedOver = m_previous;
}

CGUIDragonDrop* CGUIDragonDrop::FindLive(const void* address)
{
    // The address is compared and never dereferenced, so any value may be passed in. The result
    // carries no added reference.
    std::lock_guard<std::mutex> guard(LiveLock());
    if (address && address == g_handedOver)
        return g_handedOver;
    for (CGUIDragonDrop* payload : LiveList())
        if (payload == address)
            return payload;
    return nullptr;
}

std::string CGUIDragonDrop::DragIdText() const { return std::to_string(m_dragId); }

CGUIDragonDrop* CGUIDragonDrop::FindLiveByDragIdText(const std::string& text)
{
    constexpr size_t kMaximumDigits = 20; // UINT64_MAX has 20
    if (text.empty() || text.size() > kMaximumDigits)
        return nullptr;
    uint64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return nullptr;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With id 1844674407370955161 a further digit 5
        // gives exactly UINT64_MAX and passes, while 6 is refused.
        if (id > (UINT64_MAX - digit) / 10)
            return nullptr;
        id = id * 10 + digit;
    }
    std::lock_guard<std::mutex> guard(LiveLock());
    for (CGUIDragonDrop* payload : LiveList())
        if (payload->m_dragId == id)
            return payload;
    return nullptr;
}

std::vector<std::u16string> CGUIDragonDrop::GetFileList() const
{
    std::vector<std::u16string> files;
    if (m_kind == kLibraryItems) {
        VisitItems([&](const CFinderItem& item) {
            if (item.type != CFinderItem::kFile)
                return true;
            // An item with no song path, path or name adds nothing, so the result can be shorter
            // than GetItemCount().
            if (const CSongInfo* song = item.GetSong(); song && !song->GetPath().empty())
                files.push_back(song->GetPath());
            else if (!item.path.empty())
                files.push_back(item.path);
            else if (!item.displayName.empty())
                files.push_back(item.displayName);
            return true;
        });
    } else if (m_kind == kDroppedPaths) {
        VisitPaths([&](const SDroppedPath& item) {
            if (item.kind == SDroppedPath::kAudioFile)
                files.push_back(item.path);
            return true;
        });
    }
    return files;
}

CGUIDragonDrop* CGUIDragonDrop::Current()
{
    std::lock_guard<std::mutex> guard(LiveLock());
    return LiveList().empty() ? nullptr : LiveList().front();
}

size_t CGUIDragonDrop::LiveCount()
{
    std::lock_guard<std::mutex> guard(LiveLock());
    return LiveList().size();
}

// Zero or a negative height brings back the default of 17.
void CGUIDragonDrop::SetRowHeight(int32_t height) { RowHeight() = height > 0 ? height : kDefaultRowHeight; }
int32_t CGUIDragonDrop::GetRowHeight() { return RowHeight(); }
void CGUIDragonDrop::SetDragHost(SDragHost host) { DragHost() = std::move(host); }
void CGUIDragonDrop::ResetDragHost() { DragHost() = RouterDragHost(); }

void CGUIDragonDrop::AddItem(std::unique_ptr<CFinderItem> item)
{
    if (!item)
        return;
    std::lock_guard<CLock> guard(m_itemLock);
    m_items.push_back(std::move(item));
}

void CGUIDragonDrop::AddPath(std::u16string path, int32_t kind)
{
    std::lock_guard<CLock> guard(m_itemLock);
    m_paths.push_back(SDroppedPath{std::move(path), kind});
}

void CGUIDragonDrop::AddList(CSongListSource* list)
{
    std::lock_guard<CLock> guard(m_itemLock);
    m_lists.push_back(list);
}

void CGUIDragonDrop::AddSong(CSongInfo* song)
{
    if (!song)
        return;
    // Counted before the song enters the list, so the destructor's Release has a matching
    // reference for each entry.
    song->AddRef();
    std::lock_guard<CLock> guard(m_itemLock);
    m_songs.push_back(song);
}

size_t CGUIDragonDrop::GetItemCount() const
{
    std::lock_guard<CLock> guard(m_itemLock);
    // The kind decides what is counted, so it must be set before StartDrag. Three library items
    // with one list beside them count as 3; a kind without a case counts all four lists.
    switch (m_kind) {
    case kLibraryItems: return m_items.size();
    case kDroppedPaths: return m_paths.size();
    case kLibraryListEntry: return m_lists.size();
    case kSongRecords: return m_songs.size();
    default: return m_items.size() + m_paths.size() + m_lists.size() + m_songs.size();
    }
}

void CGUIDragonDrop::VisitItems(const std::function<bool(const CFinderItem&)>& visit) const
{
    // The visitor runs with the item lock held and must not append to the list being walked, which
    // could move its elements.
    std::lock_guard<CLock> guard(m_itemLock);
    for (const auto& item : m_items)
        if (!visit(*item))
            return;
}

void CGUIDragonDrop::VisitPaths(const std::function<bool(const SDroppedPath&)>& visit) const
{
    std::lock_guard<CLock> guard(m_itemLock);
    for (const SDroppedPath& path : m_paths)
        if (!visit(path))
            return;
}

void CGUIDragonDrop::VisitLists(const std::function<bool(CSongListSource*)>& visit) const
{
    std::lock_guard<CLock> guard(m_itemLock);
    for (CSongListSource* list : m_lists)
        if (!visit(list))
            return;
}

void CGUIDragonDrop::VisitSongs(const std::function<bool(CSongInfo*)>& visit) const
{
    std::lock_guard<CLock> guard(m_itemLock);
    for (CSongInfo* song : m_songs)
        if (!visit(song))
            return;
}

CSongListSource* CGUIDragonDrop::GetFirstList() const
{
    std::lock_guard<CLock> guard(m_itemLock);
    return m_lists.empty() ? nullptr : m_lists.front();
}

void CGUIDragonDrop::StartDrag()
{
    if (!m_sized) {
        // Worked out in 64 bits before the limit is applied. At 17 pixels a row, no items give 17,
        // three give 51 and forty give 500 instead of 680.
        const int64_t row = RowHeight();
        const int64_t total = row * static_cast<int64_t>(GetItemCount());
        m_dragHeight = static_cast<int32_t>(std::min<int64_t>(total > row ? total : row, kMaximumDragHeight));
        SetBounds(0, 0, m_dragWidth, m_dragHeight);
        // Later calls keep this size, even if items or the row height have changed since.
        m_sized = true;
    }
    const SDragHost& host = DragHost();
    SGUIPoint point;
    if (!host.pointer || !host.pointer(point))
        return;
    AddRef(); // the drag loop's own reference while it runs
    if (host.dragOver)
        host.dragOver(this, point);
    if (host.runDrag)
        host.runDrag(this, point);
    // This may be the last reference, so no member is touched after it.
    Release();
}
