/*
 * Draws one row of the library tree and turns mouse, key and application messages into changes of
 * its selection, collapsed state and name. A change of look drops the cached row image; the next
 * DrawAt picks a drawing state from the flags, repaints the image and puts the right-edge button
 * on top of it. Parent and child rows are linked only through their CSubSongList objects:
 * SetCollapsed changes the list first and announces it afterwards, and the rows below then check
 * their own ancestors to decide whether to hide. Icons come from one locked table shared by the
 * rows, so each acquired image needs its matching release.
 */
#include "gui/library/crates/GUILibrarySelectorElement.h"

#include "core/LibraryDisplaySettings.h"
#include "core/Lock.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "library/songs/SongList.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Indexed by drawing state, so the order must match GetDrawState. Entry 3 serves only as a row
// background: IconTint computes the icon colour of that state from entry 2's colour instead.
const char16_t* const kStateBackgrounds[CGUILibrarySelectorElement::kStateCount] = {
    u"kRGBFocusSelectedBG", u"kRGBNonfocusSelectedBG", u"kRGBUnselectedBG", u"kRGBUnselectedBGOdd",
    u"kRGBDropTargetHighlight"};

// The shared images of the rows: one per skin image and drawing state,
// referenced by every row that shows it; the last release deletes it and
// empties its slot.
struct SharedImages {
    CLock lock;
    std::map<std::pair<std::u16string, int32_t>, CGUIImage*> slots;
};

// The function-local static is built on first use, so no row depends on the initialisation order
// of globals.
SharedImages& Shared()
{
    static SharedImages shared;
    return shared;
}

// Returns null for an empty name, which is how IconNames marks an icon that a kind does not have.
// The state is part of the key because each state tints its own copy: one icon file can occupy up
// to five slots.
CGUIImage* AcquireImage(const std::u16string& name, int32_t state)
{
    if (name.empty())
        return nullptr;
    SharedImages& shared = Shared();
    std::lock_guard<CLock> guard(shared.lock);
    // The reference into the map stays valid while other keys come and go, and AcquireSharedImage
    // receives its address to find or fill the shared pointer.
    CGUIImage*& slot = shared.slots[{name, state}];
    CGUIImage* image =
        CGUIImage::AcquireSharedImage(&slot, FindSkinImage(name), CGUILibrarySelectorElement::IconTint(state), nullptr);
    // The lookup above has already created an entry; without an image it is taken out again, so
    // the table keeps no empty slots.
    if (!slot)
        shared.slots.erase({name, state});
    return image;
}

// Name and state must be the ones the image was acquired with, otherwise its slot is not found and
// keeps the pointer.
void ReleaseImage(const std::u16string& name, int32_t state, CGUIImage* image)
{
    if (!image)
        return;
    SharedImages& shared = Shared();
    std::lock_guard<CLock> guard(shared.lock);
    auto it = shared.slots.find({name, state});
    // A count of 1 means that the release below is the last one. The slot goes first, under the
    // same lock, so a later AcquireImage starts from an empty slot and not from a pointer to a
    // deleted image.
    if (it != shared.slots.end() && it->second == image && image->GetReferenceCount() <= 1)
        shared.slots.erase(it);
    image->Release();
}

// The plain, collapsed and expanded icons of a kind (empty: none).
std::array<std::u16string, 3> IconNames(int32_t kind, const std::u16string& name)
{
    // Kind 0 picks its icon by an exact match of the container's name, and any other name gets the
    // general library icon. An empty collapsed or expanded name makes DrawAt fall back to the
    // plain icon.
    switch (kind) {
    case 0:
        if (name == u"All Audio...")
            return {u"iAudioLibraryIcon.png", u"", u""};
        if (name == u"All Videos...")
            return {u"iVideoLibraryIcon.png", u"", u""};
        return {u"iLibrary.png", u"", u""};
    case 1:
        return {u"iCrate.png", u"SubCrateUp_BIG.png", u"SubCrateDown_BIG.png"};
    case 2:
        return {u"iSmartCrate.png", u"", u""};
    case 3:
        return {u"iCD.png", u"", u""};
    case 4:
        return {u"iTunesLibrary.png", u"iTunesLibraryClosed.png", u"iTunesLibraryOpen.png"};
    case 5:
        return {u"iPlaylist.png", u"", u""};
    case 6:
        return {u"iSmartPlaylist.png", u"", u""};
    case 7:
        return {u"iPartyShuffle.png", u"", u""};
    case 8:
        return {u"iTunesFolderClosed.png", u"iTunesFolderClosed.png", u"iTunesFolderOpen.png"};
    default:
        return {u"", u"", u""};
    }
}

// Asks the application whether the library may be edited. A receiver that answers but leaves the
// byte at 0 forbids it; if no receiver answers, the change is allowed.
bool MayChangeLibrary(void* sender)
{
    uint8_t allowed = 0;
    const bool answered = SendInternalMessage(kQueryDeleteMode, &allowed, sender);
    // Nobody protects the library: it may change.
    return !answered || allowed != 0;
}

} // namespace

// Takes the kind once from the container, and every later choice of images, messages and nesting
// rests on that copy. A row created below a collapsed list starts hidden, because it missed the
// message that announced the collapse.
CGUILibrarySelectorElement::CGUILibrarySelectorElement(CLibraryContainer* container)
    : m_container(container), m_kind(container ? container->GetKind() : CLibraryContainer::kNotSet)
{
    AcquireImages();
    if (CanNest()) {
        RegisterMessageReceiver(kSubSongListAdded, this);
        RegisterMessageReceiver(kSubSongListRemoved, this);
        if (CSubSongList* tree = GetTreeList()) {
            m_hasChildren = tree->GetChildCount() > 0;
            if (tree->GetDepth() > 0) {
                WatchAncestors();
                m_hidden = AnyAncestorCollapsed();
            }
        }
    } else if (m_kind == 2) {
        RegisterMessageReceiver(kUpdateSmartCrateRefresh, this);
    }
}

// Undoes the registrations of the constructor, using the same tests on the kind. A selected row
// with an open rename box commits the typed name here, which reads the list through the container,
// so the container must still exist at this point.
CGUILibrarySelectorElement::~CGUILibrarySelectorElement()
{
    if (m_selected) {
        UnregisterMessageReceiver(kLibrarySelectorElementSelected, this);
        EndRename(true);
    }
    if (CanNest()) {
        UnregisterMessageReceiver(kSubSongListAdded, this);
        UnregisterMessageReceiver(kSubSongListRemoved, this);
    } else if (m_kind == 2) {
        UnregisterMessageReceiver(kUpdateSmartCrateRefresh, this);
    }
    UnwatchAncestors();
    CloseRenameBox();
    m_retiredBox.reset();
    ReleaseImages();
}

// ---- Lists ----

CSongList* CGUILibrarySelectorElement::GetList() const
{
    if (!m_container)
        return nullptr;
    // The list shown by the track view takes precedence; the container's own list is the fallback
    // when there is no such view or the view has no list.
    if (auto* view = dynamic_cast<CGUISongContainer*>(m_container->GetSongContainer()))
        if (CSongList* list = view->GetSongList())
            return list;
    return m_container->GetSongList();
}

// Returns null for a kind that does not nest and also when the list is missing or is no
// CSubSongList, so callers test the result even after CanNest.
CSubSongList* CGUILibrarySelectorElement::GetTreeList() const
{
    return CanNest() ? dynamic_cast<CSubSongList*>(GetList()) : nullptr;
}

int32_t CGUILibrarySelectorElement::GetDepth() const
{
    CSubSongList* tree = GetTreeList();
    return tree ? tree->GetDepth() : 0;
}

// Walks up from the row's own list, which itself does not count as an ancestor. The argument is
// only compared and never dereferenced, so any message data can be passed in.
bool CGUILibrarySelectorElement::IsAncestorList(const void* list) const
{
    CSubSongList* tree = GetTreeList();
    if (!tree || !list)
        return false;
    for (CSubSongList* up = tree->GetParent(); up; up = up->GetParent()) {
        if (up == list)
            return true;
    }
    return false;
}

bool CGUILibrarySelectorElement::AnyAncestorCollapsed() const
{
    CSubSongList* tree = GetTreeList();
    for (CSubSongList* up = tree ? tree->GetParent() : nullptr; up; up = up->GetParent()) {
        if (up->IsCollapsed())
            return true;
    }
    return false;
}

// Both the constructor and kSubSongListAdded can get here; m_watching keeps the two registrations
// single and lets UnwatchAncestors undo them exactly once.
void CGUILibrarySelectorElement::WatchAncestors()
{
    if (m_watching)
        return;
    RegisterMessageReceiver(kLibrarySelectorElementCollapsed, this);
    RegisterMessageReceiver(kLibrarySelectorElementExpanded, this);
    m_watching = true;
}

void CGUILibrarySelectorElement::UnwatchAncestors()
{
    if (!m_watching)
        return;
    UnregisterMessageReceiver(kLibrarySelectorElementCollapsed, this);
    UnregisterMessageReceiver(kLibrarySelectorElementExpanded, this);
    m_watching = false;
}

// ---- Images ----

uint32_t CGUILibrarySelectorElement::OddRowIconTint(uint32_t unselectedBackground)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // Each channel is capped on its own so that it cannot carry into the next one. For
        // example, 0xF52030 becomes 0xFF3141: 0x30 gives 0x41, 0x20 gives 0x31, and 0xF5 would
        // give 0x106 and stops at 0xFF. Bits above the three channels are dropped.
        const uint32_t channel = std::min<uint32_t>(((unselectedBackground >> shift) & 0xFF) + 0x11, 0xFF);
        out |= channel << shift;
    }
    return out;
}

uint32_t CGUILibrarySelectorElement::IconTint(int32_t state)
{
    if (state < 0 || state >= kStateCount)
        return 0;
    if (state == 3)
        return OddRowIconTint(NamedColor(u"kRGBUnselectedBG"));
    return NamedColor(kStateBackgrounds[state]);
}

void CGUILibrarySelectorElement::AcquireImages()
{
    // The names are stored beside the images because ReleaseImages needs the same keys later, when
    // the container may already have another name.
    const std::array<std::u16string, 3> icons = IconNames(m_kind, m_container ? m_container->GetName() : u"");
    for (int32_t state = 0; state < kStateCount; ++state) {
        for (int32_t slot = 0; slot < 3; ++slot)
            m_imageNames[state][slot] = icons[slot];
        // The right-edge buttons exist for states 0-3.
        if (state < 4) {
            if (m_kind == 3)
                m_imageNames[state][3] = u"bRU6_Eject.png";
            if (m_kind == 2) {
                m_imageNames[state][4] = u"bRefresh.png";
                m_imageNames[state][5] = u"bRefreshing.png";
            }
        }
        for (int32_t slot = 0; slot < 6; ++slot)
            m_images[state][slot] = AcquireImage(m_imageNames[state][slot], state);
    }
}

void CGUILibrarySelectorElement::ReleaseImages()
{
    for (int32_t state = 0; state < kStateCount; ++state) {
        for (int32_t slot = 0; slot < 6; ++slot) {
            ReleaseImage(m_imageNames[state][slot], state, m_images[state][slot]);
            m_images[state][slot] = nullptr;
        }
    }
}

CGUIImage* CGUILibrarySelectorElement::GetImage(int32_t state, int32_t slot) const
{
    if (state < 0 || state >= kStateCount || slot < 0 || slot >= 6)
        return nullptr;
    return m_images[state][slot];
}

// ---- Drawing ----

int32_t CGUILibrarySelectorElement::GetDrawState() const
{
    if (m_dropTarget)
        return 4;
    if (m_highlighted)
        return 1;
    if (m_selected)
        return m_focused ? 0 : 1;
    return 2 + (m_visibleIndex & 1);
}

void CGUILibrarySelectorElement::ForceRedraw()
{
    m_forceRedraw = true;
    m_dirty = true;
}

int32_t CGUILibrarySelectorElement::GetPreferredWidth()
{
    int32_t width = 0;
    if (m_container) {
        if (CGUIFont* font = GetFontByIndex(kRenameFont))
            width = font->MeasureText(m_container->GetName());
    }
    // A name 100 pixels wide at depth 2 gives 52 + 100 + 31 = 183; the same name on a CD row at
    // depth 0 gives 147.
    return GetIndent() + width + (m_kind == 3 ? 47 : 31);
}

void CGUILibrarySelectorElement::GetEditRect(CBigRect& out) const
{
    const int32_t indent = GetIndent();
    const int32_t height = m_rect.bottom - m_rect.top;
    const int32_t visibleRight = m_visibleArea.right - m_rect.left;
    // CBigRect takes top, bottom, left, right, here relative to the row. With height 20, indent 26
    // and a visible right edge at 200 the box spans 0 to 19 and 51 to 199. In a narrow view the
    // right edge stops at indent + 35, which keeps the box 10 pixels wide.
    out = CBigRect(0, height - 1, indent + 25, std::max(visibleRight, indent + 36) - 1);
}

void CGUILibrarySelectorElement::SetVisibleArea(const CBigRect& area)
{
    m_visibleArea = area;
    if (m_renameBox) {
        // The box follows the new rectangle with what was typed so far.
        const std::u16string typed = m_renameBox->Text();
        // BeginRename replaces the box with one that holds the container's name, which is why the
        // typed text was saved before and is put back after.
        BeginRename();
        if (m_renameBox)
            m_renameBox->SetText(typed);
    }
    ForceRedraw();
}

void CGUILibrarySelectorElement::DrawAt(int32_t x, int32_t y)
{
    DropRetiredBox();
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    if (!m_container || width <= 0 || height <= 0)
        return;
    const int32_t state = GetDrawState();
    // The rename box is painted into the row image, so a change inside the box makes the whole
    // image outdated.
    if (m_forceRedraw || (m_renameBox && m_renameBox->IsDirty())) {
        m_image.reset();
        m_forceRedraw = false;
    }
    if (!m_image) {
        m_image = std::make_unique<CGUISurface>(CBigRect(0, height, 0, width));
        if (m_image->BeginDraw()) {
            m_background = NamedColor(kStateBackgrounds[state]);
            SetDrawColor(ToRGB(m_background));
            FillRectCurrentColor(CBigRect(0, height, 0, width));
            const uint32_t text = m_selected ? NamedColor(m_focused ? u"kRGBFocusSelectedText" : u"kRGBNonfocusSelectedText")
                                             : NamedColor(u"kRGBUnselectedText");
            const SRGB back = ToRGB(m_background);
            SelectFontByIndex(kRenameFont);
            SetTextColors(ToRGB(text), &back);
            ApplyTextBackgroundColor();
            const int32_t indent = GetIndent();
            const CBigRect nameRect(0, height, indent + 26, width);
            if (nameRect.right > nameRect.left)
                DrawTextInRect(m_container->GetName(), nameRect,
                               platform::kTextLeft | platform::kTextSingleLine | platform::kTextVCenter |
                                   platform::kTextNoPrefix);
            // The variant is also the image slot: 0 plain, 1 collapsed, 2 expanded.
            int32_t variant = 0;
            if (m_hasChildren)
                variant = IsCollapsed() ? 1 : 2;
            CGUIImage* icon = m_images[state][variant];
            if (!icon && variant != 0)
                icon = m_images[state][0];
            // The images were tinted when they were acquired, but the named colours may have
            // changed since. Comparing first means that the first row drawn recolours a shared
            // image and the other rows find it done.
            const uint32_t tint = IconTint(state);
            auto tinted = [tint](CGUIImage* image) {
                if (image && image->GetSurface() && image->GetSurface()->GetTint() != tint)
                    image->SetTintColor(tint);
            };
            if (icon) {
                tinted(icon);
                CSubSongList* tree = GetTreeList();
                // A row with a list but no sub-lists has its icon moved 5 pixels to the right;
                // kind 8 is exempt. At depth 1 a crate without children draws at x = 31, one with
                // children at x = 26.
                const bool shifted = GetList() && m_kind != 8 && (!CanNest() || !tree || tree->GetChildCount() == 0);
                icon->DrawOpaque(indent + (shifted ? 5 : 0), height / 2 - 8);
            }
            // The buttons are only tinted here. They are drawn after the row image and are not
            // part of it, so switching between refresh and refreshing needs no button pixels in
            // the cache.
            for (int32_t slot = 3; slot < 6; ++slot)
                tinted(m_images[state][slot]);
            if (m_renameBox)
                m_renameBox->Draw();
            m_image->EndDraw();
        }
    }
    m_image->DrawAt(x, y);
    // The right-edge button, 16 pixels left of the view's right edge.
    CGUIImage* button = nullptr;
    if (m_kind == 3)
        button = GetImage(state, 3);
    else if (m_kind == 2 && !m_renameBox && GetList())
        button = GetImage(state, m_refreshing ? 5 : 4);
    if (button && button->GetSurface()) {
        const int32_t buttonHeight = button->GetRect().bottom - button->GetRect().top;
        // The visible area is in content coordinates, so the button follows the view's edge when
        // the tree scrolls sideways. With the row at x = 0 and a visible right edge of 200 it
        // starts at 184.
        button->DrawOpaque(x + (m_visibleArea.right - m_rect.left) - kButtonWidth, y + height / 2 - buttonHeight / 2);
    }
    m_dirty = false;
}

// ---- States ----

void CGUILibrarySelectorElement::SetSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    if (selected) {
        // Only a selected row listens for other selections, since that message does nothing but
        // deselect. This must stay paired with the unregister below and in the destructor.
        RegisterMessageReceiver(kLibrarySelectorElementSelected, this);
    } else {
        UnregisterMessageReceiver(kLibrarySelectorElementSelected, this);
        // Losing the selection commits an open rename; it does not discard it.
        EndRename(true);
    }
    ForceRedraw();
}

void CGUILibrarySelectorElement::SetHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    ForceRedraw();
}

void CGUILibrarySelectorElement::SetDropTarget(bool target)
{
    if (target == m_dropTarget)
        return;
    m_dropTarget = target;
    ForceRedraw();
}

void CGUILibrarySelectorElement::SetHasChildren(bool has)
{
    if (has == m_hasChildren)
        return;
    m_hasChildren = has;
    ForceRedraw();
}

void CGUILibrarySelectorElement::SetFocused(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    ForceRedraw();
}

bool CGUILibrarySelectorElement::IsCollapsed() const
{
    CSubSongList* tree = GetTreeList();
    return tree && tree->IsCollapsed();
}

// Tells the other rows about the new state, either at once or through the message queue. The
// second message carries no list, and IsAncestorList turns null away, so rows ignore that one.
void CGUILibrarySelectorElement::Announce(int32_t id, CSubSongList* list, bool post)
{
    if (post) {
        PostInternalMessage(id, list, this);
        PostInternalMessage(id, nullptr, this);
        PostInternalMessage(kWriteCrateCollapsedStates, nullptr, this);
    } else {
        SendInternalMessage(id, list, this);
        ForceRedraw();
        SendInternalMessage(id, nullptr, this);
        SendInternalMessage(kWriteCrateCollapsedStates, nullptr, this);
    }
}

// Acts on kinds 1, 4 and 8 only. The announcements go out even if the state did not change, so
// that rows whose hidden flag is out of step catch up.
void CGUILibrarySelectorElement::SetCollapsed(bool collapse)
{
    if (m_kind != 1 && m_kind != 4 && m_kind != 8)
        return;
    CSubSongList* tree = GetTreeList();
    if (!tree)
        return;
    // Without sub-lists there is nothing to hide: the row stays expanded.
    tree->LockTree();
    // The count is read while the tree is locked, as the name of the call demands, and the lock is
    // released before any message is sent.
    const int32_t subLists = tree->CountSubListsLocked();
    tree->UnlockTree();
    const bool target = subLists > 0 && collapse;
    if (target != tree->IsCollapsed()) {
        if (m_kind == 4)
            WriteSettingDword(kITunesCollapsedSetting, target ? 1 : 0);
        // The list must change before Announce, because receiving rows read IsCollapsed from their
        // ancestors to set their hidden flag.
        tree->SetCollapsed(target);
    }
    const int32_t id = tree->IsCollapsed() ? kLibrarySelectorElementCollapsed : kLibrarySelectorElementExpanded;
    Announce(id, tree, false);
    // Once more on the next tick, for whatever was made meanwhile.
    Announce(id, tree, true);
}

// For a row that cannot nest, the call in the else branch returns at once unless the kind is one
// SetCollapsed accepts; a smart crate therefore stays as it is.
void CGUILibrarySelectorElement::ToggleCollapsed()
{
    if (CanNest() && GetList())
        SetCollapsed(!IsCollapsed());
    else
        SetCollapsed(true);
}

bool CGUILibrarySelectorElement::IsInExpandZone(const SGUIPoint& point) const
{
    const int32_t indent = GetIndent();
    const int32_t x = point.x - m_rect.left;
    // Both ends are exclusive: with an indent of 26 the zone covers x = 27 to 46. The vertical
    // position is not tested, so the point must already belong to this row.
    return indent < x && x < indent + kExpandZoneWidth;
}

bool CGUILibrarySelectorElement::CanDropOn(CGUILibrarySelectorElement* parent)
{
    auto nests = [](int32_t kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 8; };
    if (!nests(m_kind)) {
        SetStatusBarMessage(kNotNestableText, true, kStatusShowMs, 0);
        return false;
    }
    if (parent) {
        const int32_t kind = parent->GetKind();
        // A plain crate may only go under another plain crate, while the other nesting kinds
        // accept any parent of kind 1, 2, 4 or 8 at this stage.
        if (!nests(kind) || (m_kind == 1 && kind != 1)) {
            SetStatusBarMessage(kWrongParentText, true, kStatusShowMs, 0);
            return false;
        }
    }
    if (parent == this) {
        SetStatusBarMessage(kOntoItselfText, true, kStatusShowMs, 0);
        return false;
    }
    CSongList* list = GetList();
    if (!list)
        return false;
    CCrateManager* manager = GetCrateManager();
    if (!manager)
        return true;
    auto* crate = dynamic_cast<CCrate*>(list);
    auto* parentCrate = parent ? dynamic_cast<CCrate*>(parent->GetList()) : nullptr;
    // The crate manager has the final say; a null parent crate stands for the top level.
    return crate && manager->CanMoveCrate(crate, parentCrate);
}

// ---- Rename ----

void CGUILibrarySelectorElement::BeginRename()
{
    if (!MayChangeLibrary(this))
        return;
    if (m_kind != 1 && m_kind != 2)
        return;
    // Closing an earlier box also removes its two registrations, so the ones made below are never
    // doubled.
    CloseRenameBox();
    CBigRect rect;
    GetEditRect(rect);
    auto box = std::make_unique<CGUIEditBox>();
    box->SetFont(kRenameFont);
    box->SetTextOffset(0, 0);
    box->SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    box->SetText(m_container ? m_container->GetName() : u"");
    box->SetInvalidCharacters(kInvalidNameCharacters);
    box->SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_renameBox = std::move(box);
    RegisterMessageReceiver(kEditBoxReturn, this);
    RegisterMessageReceiver(kEditBoxEscape, this);
    ForceRedraw();
}

void CGUILibrarySelectorElement::CloseRenameBox()
{
    if (!m_renameBox)
        return;
    UnregisterMessageReceiver(kEditBoxReturn, this);
    UnregisterMessageReceiver(kEditBoxEscape, this);
    // The box may be the caller (Enter or Escape inside its own key
    // handling): it is deleted once that call returned.
    m_retiredBox = std::move(m_renameBox);
    ForceRedraw();
}

void CGUILibrarySelectorElement::DropRetiredBox() { m_retiredBox.reset(); }

// Ends the rename with or without taking over the text. The box is parked and not deleted, since
// Enter and Escape arrive here while the box's own key handler is still running.
void CGUILibrarySelectorElement::EndRename(bool commit)
{
    if (!m_renameBox)
        return;
    UnregisterMessageReceiver(kEditBoxReturn, this);
    UnregisterMessageReceiver(kEditBoxEscape, this);
    auto* crate = dynamic_cast<CCrate*>(GetList());
    if (commit && (m_kind == 1 || m_kind == 2) && crate) {
        const std::u16string typed = m_renameBox->Text();
        if (typed != crate->GetName()) {
            // A name that would not come back as this crate (hidden file,
            // separator, blank) is refused like a taken one: the old stays.
            if (!cratename::IsUsableOwnName(typed))
                SetStatusBarMessage(kUnusableNameText, true, kStatusShowMs, 0);
            else if (!crate->Rename(typed))
                SetStatusBarMessage(kDuplicateNameText, true, kStatusShowMs, 0);
        }
        // The name is read back from the crate and not from the box, so after a refused rename the
        // row shows the old name again.
        if (m_container)
            m_container->SetName(crate->GetName());
        SendInternalMessage(kChangedCrates, nullptr, this);
    }
    m_retiredBox = std::move(m_renameBox);
    ForceRedraw();
}

// ---- Input ----

SGUIPoint CGUILibrarySelectorElement::RowPoint(const SGUIPoint& point) const
{
    // The box was placed in row coordinates, while input points count y from the top of the
    // content. For a row at top 40, y = 47 becomes 7.
    return SGUIPoint{point.x - m_rect.left, point.y - m_rect.top};
}

bool CGUILibrarySelectorElement::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    DropRetiredBox();
    if (!point)
        return true;
    // A click in the expand zone is used up here: it neither selects the row nor gives it the
    // focus.
    if (IsInExpandZone(*point)) {
        if (m_kind == 1 || m_kind == 2 || m_kind == 4 || m_kind == 8)
            ToggleCollapsed();
        return true;
    }
    if (!m_selected) {
        SetSelected(true);
        // Sent after the row has selected itself. The previously selected row deselects on
        // receipt, and this one recognises itself in the data and stays selected.
        SendInternalMessage(kLibrarySelectorElementSelected, this, this);
    }
    SetFocused(true);
    if (m_renameBox) {
        const SGUIPoint inRow = RowPoint(*point);
        if (m_renameBox->HitTestRect(&inRow)) {
            m_renameBox->MouseDown(&inRow, modifiers);
            ForceRedraw();
        }
    }
    return true;
}

bool CGUILibrarySelectorElement::DoubleClick(const SGUIPoint* point, uint32_t)
{
    DropRetiredBox();
    if (!point)
        return true;
    if (IsInExpandZone(*point)) {
        // Toggling abandons a running rename and its text, unlike losing the selection, which
        // commits it.
        if (m_renameBox)
            EndRename(false);
        if (m_kind == 1 || m_kind == 2 || m_kind == 4 || m_kind == 8)
            ToggleCollapsed();
    } else if (!m_renameBox) {
        BeginRename();
    }
    return true;
}

bool CGUILibrarySelectorElement::MouseMove(const SGUIPoint* point)
{
    if (!m_renameBox || !point)
        return false;
    const SGUIPoint inRow = RowPoint(*point);
    const bool used = m_renameBox->MouseMove(&inRow);
    if (used)
        ForceRedraw();
    return used;
}

bool CGUILibrarySelectorElement::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    if (!m_renameBox || !point)
        return false;
    const SGUIPoint inRow = RowPoint(*point);
    const bool used = m_renameBox->MouseUp(&inRow, modifiers);
    ForceRedraw();
    return used;
}

// A hidden row never takes the mouse, even though it keeps its rectangle.
bool CGUILibrarySelectorElement::HitTest(const SGUIPoint* point)
{
    return !m_hidden && point && HitTestRect(point);
}

void CGUILibrarySelectorElement::SetDirty(bool dirty)
{
    // Clearing the dirty flag leaves m_forceRedraw alone, so a rebuild that was already requested
    // still happens at the next draw.
    if (dirty)
        m_forceRedraw = true;
    m_dirty = dirty;
}

bool CGUILibrarySelectorElement::IsDirty() const { return m_dirty || (m_renameBox && m_renameBox->IsDirty()); }

bool CGUILibrarySelectorElement::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    DropRetiredBox();
    if (m_renameBox) {
        // Enter or Escape may close the box during this call, so m_renameBox can be null
        // afterwards and must not be used below.
        m_renameBox->KeyDown(key, modifiers, typed);
        ForceRedraw();
        return true;
    }
    if (key == platform::kKeyEnter) {
        BeginRename();
        return true;
    }
    return false;
}

bool CGUILibrarySelectorElement::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    DropRetiredBox();
    if (!m_renameBox)
        return false;
    m_renameBox->Char(character, modifiers, typed);
    ForceRedraw();
    return true;
}

void CGUILibrarySelectorElement::ReleaseInputFocus()
{
    if (m_renameBox)
        m_renameBox->ReleaseInputFocus();
}

// ---- Messages ----

bool CGUILibrarySelectorElement::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kEditBoxReturn:
        if (m_renameBox && data == m_renameBox.get())
            EndRename(true);
        return false;
    case kEditBoxEscape:
        if (m_renameBox && data == m_renameBox.get()) {
            EndRename(false);
            return true;
        }
        return false;
    case kUpdateSmartCrateRefresh:
        // The test for a null sender is needed: the cast gives null for a list that is no smart
        // crate, and two nulls would otherwise match. Non-null data means that a refresh is
        // running.
        if (sender && sender == dynamic_cast<CSmartCrate*>(GetList())) {
            const bool refreshing = data != nullptr;
            if (refreshing != m_refreshing) {
                m_refreshing = refreshing;
                ForceRedraw();
            }
        }
        return false;
    case kSubSongListAdded: {
        CSubSongList* tree = GetTreeList();
        if (!tree)
            return false;
        // The sender is the parent list and the data is the list that was added. The parent's row
        // gains its expand icon, and the added list's row starts to follow its ancestors.
        if (sender == tree)
            SetHasChildren(true);
        else if (data == tree)
            WatchAncestors();
        return false;
    }
    case kSubSongListRemoved: {
        CSubSongList* tree = GetTreeList();
        if (!tree)
            return false;
        if (sender == tree) {
            tree->LockTree();
            const int32_t left = tree->CountSubListsLocked();
            tree->UnlockTree();
            // The icon changes back only when the last sub-list is gone; removing one of several
            // leaves the row as it is.
            if (left == 0)
                SetHasChildren(false);
        } else if (data == tree) {
            UnwatchAncestors();
        }
        return false;
    }
    case kLibrarySelectorElementSelected:
        if (data != this && data != nullptr)
            SetSelected(false);
        return false;
    case kLibrarySelectorElementCollapsed:
        if (IsAncestorList(data)) {
            // A row about to vanish gives up its selection, which also commits a rename still open
            // in it.
            SetSelected(false);
            m_hidden = true;
            m_dirty = true;
        }
        return false;
    case kLibrarySelectorElementExpanded:
        if (IsAncestorList(data)) {
            SetSelected(false);
            // Another ancestor may still be collapsed. If A holds B and B holds C, expanding A
            // while B is collapsed shows B but keeps C hidden.
            m_hidden = AnyAncestorCollapsed();
            m_dirty = true;
        }
        return false;
    default:
        return false;
    }
}
