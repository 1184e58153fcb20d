#include "control/UserIOLibraryControl.h"

#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"

#include <algorithm>

namespace {

constexpr int32_t kLibraryInputs[] = {kBrowseKnob,           kNavigationScroll,     kSelectStartingWith,
                                      kNavigationTab,        kLibraryArea,          kSortByAlbum,
                                      kSortByCrateOrder,     kSortByBPM,            kSortBySongTitle,
                                      kSortByArtist,         kSortRotate,           kPioneerSortRotateFwd,
                                      kPioneerSortRotateRev, kAddToPrepare,         kNavigationUp,
                                      kNavigationDown,       kNavigationLeft,       kNavigationRight,
                                      kLibraryLayoutMode,    kSuperTabGeneric,      kSuperAntiTabGeneric,
                                      kNavigationForward,    kNavigationBack,       kNavigationPush};
constexpr int32_t kLibraryOutputs[] = {kFilesTab,  kBrowseTab,       kPrepareTab,  kHistoryTab,
                                       kCratesTab, kPioneerAreaRec,  kLibraryArea, kLibraryLayoutMode};

// Scan codes of the arrow keys.
constexpr int32_t kLeftKey = 75;
constexpr int32_t kRightKey = 77;
// The history list's key for "add to prepare".
constexpr int32_t kPrepareKey = 272;
constexpr int32_t kMaxColumns = 128;
// The recording light blinks: on for the first 250 ms of every 500.
constexpr uint32_t kRecordLightPeriodMs = 500;
constexpr uint32_t kRecordLightOnMs = 250;

} // namespace

CUserIOLibraryControl::CUserIOLibraryControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::pureOutputs = true;
    CUserOutputController::propertyCount = 5;
    RegisterUserIOController(kLibraryInputs, kLibraryOutputs, this, this, -1, kDefaultDecks);
}

CUserIOLibraryControl::~CUserIOLibraryControl()
{
    UnregisterUserIOController(kLibraryInputs, kLibraryOutputs, this, this, -1, kDefaultDecks);
}

int32_t CUserIOLibraryControl::AcceleratedScroll(int32_t steps, int64_t sinceLastMs)
{
    const int64_t k = std::max<int64_t>(1, (70 - sinceLastMs) / 10);
    return static_cast<int32_t>(steps * k);
}

bool CUserIOLibraryControl::IsRotationColumn(int32_t c)
{
    return (c >= 2 && c <= 4) || (c >= 6 && c <= 9) || c == 15 || (c >= 17 && c <= 22) || (c >= 35 && c <= 38) ||
           c == 41 || c == 46 || c == 47 || c == 49 || c == 51;
}

int32_t CUserIOLibraryControl::RotateSortColumn(const int32_t* order, int32_t count, int32_t current, bool forward)
{
    if (order == nullptr || count <= 0)
        return current;
    int32_t at = -1;
    for (int32_t i = 0; i < count; ++i)
        if (order[i] == current)
            at = i;
    if (at < 0)
        at = forward ? count - 1 : 0; // from outside the order: the first offered column either way round
    for (int32_t n = 1; n <= count; ++n) {
        const int32_t i = ((at + (forward ? n : -n)) % count + count) % count;
        if (IsRotationColumn(order[i]))
            return order[i];
    }
    return current;
}

void CUserIOLibraryControl::Sort(int32_t column, bool keepAscending)
{
    CUserIOApplicationLink* app = GetUserIOApplicationLink();
    if (app == nullptr || !app->HasLibrary())
        return;
    app->FocusSongList();
    app->SortCurrentList(column, keepAscending);
    m_sortColumn.store(column);
}

bool CUserIOLibraryControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const bool press = IsUserIOPress(message);
    CUserIOApplicationLink* app = GetUserIOApplicationLink();
    const bool library = app != nullptr && app->HasLibrary();
    const int32_t target = message.deck;
    switch (id) {
    case kNavigationScroll: {
        const uint32_t now = UserIONow();
        const int64_t since = static_cast<int64_t>(now - m_lastScroll.exchange(now));
        PostInternalMessage(kScrollFocusedContainer,
                            MessageData(AcceleratedScroll(GetSignedRelativeValue(message), since)), this);
        return false;
    }
    case kBrowseKnob:
        PostInternalMessage(kScrollFocusedContainer, MessageData(GetSignedRelativeValue(message)), this);
        return false;
    case kNavigationUp:
    case kNavigationDown:
        if (library)
            app->StartControllerScroll(id == kNavigationUp, press);
        return false;
    case kNavigationLeft:
    case kNavigationRight:
        if (press && app != nullptr)
            app->PressKey(id == kNavigationLeft ? kLeftKey : kRightKey);
        return false;
    case kNavigationForward:
    case kNavigationBack:
        if (press && library)
            app->MoveFocusSideways(id == kNavigationForward);
        return false;
    case kNavigationTab:
        if (target >= 0 && target < 4)
            m_tabOn[size_t(target)].store(press);
        if (press && app != nullptr)
            app->MoveKeyboardFocus(true);
        return false;
    case kSuperTabGeneric:
    case kSuperAntiTabGeneric:
        if (press)
            PostInternalMessage(id == kSuperTabGeneric ? kSuperTab : kSuperAntiTab, MessageData(1), this);
        return false;
    case kLibraryArea:
        m_areaHeld.store(press);
        if (press && library)
            app->CycleSidePanel();
        return false;
    case kNavigationPush: {
        if (!press)
            return false;
        if (SendUserIOMessage(kLoadTrack, NewUserIOIntMessage(kLoadTrack, kDefaultDecks, target, 1, 0)))
            return true;
        if (library) {
            if (app->IsFocusOnImportPanel())
                app->DispatchKeyToFocus(kRightKey);
            else if (app->IsFocusOnLibrarySelector())
                app->FocusSongList();
        }
        return true;
    }
    case kAddToPrepare: {
        if (!press || !library)
            return false;
        if (app->HistoryListHasFocus()) {
            if (!app->SendKeyToHistoryList(kPrepareKey))
                return false;
        } else {
            const bool selector = app->IsFocusOnLibrarySelector();
            if (selector && app->IsMainSongListCurrent())
                return false;
            if (!app->AddSongsToTrackStack(selector))
                return false;
        }
        app->FlashPrepareButton();
        return false;
    }
    case kSortBySongTitle:
    case kSortByArtist:
    case kSortByAlbum:
    case kSortByBPM:
    case kSortByCrateOrder:
    case kSortRotate: {
        if (!press)
            return false;
        const int32_t column = id == kSortBySongTitle ? kTitleColumn
                               : id == kSortByArtist  ? kArtistColumn
                               : id == kSortByAlbum   ? kAlbumColumn
                               : id == kSortByBPM     ? kBpmColumn
                               : id == kSortByCrateOrder ? kCrateOrderColumn
                                                         : kNoColumn;
        Sort(column, false);
        SendInternalMessage(kGlobalSetCuePointMode, nullptr, this);
        return false;
    }
    case kPioneerSortRotateFwd:
    case kPioneerSortRotateRev: {
        if (!press || !library)
            return false;
        int32_t order[kMaxColumns];
        const int32_t count = std::min(app->GetColumnOrder(order, kMaxColumns), kMaxColumns);
        const int32_t next = RotateSortColumn(order, count, app->GetCurrentSortColumn(), id == kPioneerSortRotateFwd);
        Sort(next, true);
        return false;
    }
    case kSelectStartingWith:
        if (library) {
            const std::u16string* text = message.GetText();
            app->JumpToInitial(text != nullptr ? text->c_str() : u"");
        }
        return true;
    case kLibraryLayoutMode:
        // The library takes the mode and tells its views.
        if (library && message.property >= 0 && message.property <= 4)
            app->SetLayoutMode(message.property);
        return false;
    default:
        return false;
    }
}

UserIO_MessageData* CUserIOLibraryControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                             int32_t property)
{
    using EPanel = CUserIOApplicationLink::EPanel;
    CUserIOApplicationLink* app = GetUserIOApplicationLink();
    const bool library = app != nullptr && app->HasLibrary();
    auto shown = [&](EPanel panel) { return library && app->IsPanelShown(panel); };
    int32_t value = 0;
    switch (id) {
    case kFilesTab:
        value = shown(EPanel::kFiles);
        break;
    case kBrowseTab:
        value = shown(EPanel::kBrowse);
        break;
    case kPrepareTab:
        value = shown(EPanel::kPrepare);
        break;
    case kHistoryTab:
        value = shown(EPanel::kHistory);
        break;
    case kCratesTab:
        value = !(shown(EPanel::kFiles) || shown(EPanel::kBrowse) || shown(EPanel::kPrepare) ||
                  shown(EPanel::kHistory));
        break;
    case kPioneerAreaRec:
        value = (app != nullptr && app->IsRecording() && UserIONow() % kRecordLightPeriodMs < kRecordLightOnMs) ||
                (deck >= 0 && deck < 4 && m_tabOn[size_t(deck)].load());
        break;
    case kLibraryArea:
        value = m_areaHeld.load();
        break;
    case kLibraryLayoutMode:
        value = library && app->GetLayoutMode() == property;
        break;
    default:
        return nullptr;
    }
    return MakeUserIOIntOutput(spare, id, kDefaultDecks, deck, value, property);
}
