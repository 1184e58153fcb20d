/*
 * Keeps the colour, gradient and stripe values of two profiles and turns layout text into colours.
 * Names are resolved to a row number through fixed tables, and the row is then read in the column
 * of the current profile. While a layout's colour table is read, BeginColorTable makes that
 * table's profile current so that SetColorFromText writes into it, and EndColorTable puts the
 * earlier profile back. Choosing a profile updates the menu, if there is one, and sends a message.
 * The free functions at the end work on the one global manager or parse widget attributes.
 */
#include "gui/toolkit/ColorManager.h"

#include "core/MessageBus.h"
#include "core/NameIndex.h"

#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// One row of the slot table. A row's position is its slot number, and that number indexes
// m_colors, so rows cannot be moved or inserted without renumbering. The CColorManager constructor
// also addresses two slots by plain number.
struct SlotDefault {
    const char16_t* name;
    uint32_t profile0;
};

// Slot names and the built-in values of profile 0.
const SlotDefault kSlots[kColorSlotCount] = {
    {u"kRGBBackground", 0x111111u}, // 0
    {u"kRGBText", 0xCCCCCCu}, // 1
    {u"kRGBPanelBackground", 0x292929u}, // 2
    {u"kRGBPanelBorder", 0x333333u}, // 3
    {u"kRGBTitleBackground", 0x333333u}, // 4
    {u"kRGBSubPanelBackground", 0x333333u}, // 5
    {u"kRGBSubPanelBorder", 0x333333u}, // 6
    {u"kRGBSetupBorder", 0x333333u}, // 7
    {u"kRGBProgressBar", 0x123789u}, // 8
    {u"kRGBProgressBackground", 0x123789u}, // 9
    {u"kRGBProgressBarText", 0x00FF00u}, // 10
    {u"kRGBPitchBackground", 0x333333u}, // 11
    {u"kRGBTransparent", 0xFF000000u}, // 12
    {u"kRGBDropTargetHighlight", 0x993300u}, // 13
    {u"kRGBFocusSelectedBG", 0x993300u}, // 14
    {u"kRGBSongFocusSelectedBG", 0x000000u}, // 15
    {u"kRGBFocusSelectedText", 0xCCCCCCu}, // 16
    {u"kRGBSongFocusSelectedText", 0x000000u}, // 17
    {u"kRGBNonfocusSelectedBG", 0x333333u}, // 18
    {u"kRGBSongNonfocusSelectedBG", 0x000000u}, // 19
    {u"kRGBNonfocusSelectedText", 0xCCCCCCu}, // 20
    {u"kRGBSongNonfocusSelectedText", 0x000000u}, // 21
    {u"kRGBUnselectedBG", 0x000000u}, // 22
    {u"kRGBInheritedBG", 0x222222u}, // 23
    {u"kRGBUnselectedBGOdd", 0x111111u}, // 24
    {u"kRGBSongUnselectedBGOdd", 0x000000u}, // 25
    {u"kRGBSongUnselectedBG", 0x000000u}, // 26
    {u"kRGBSongLabelMissingText", 0x000000u}, // 27
    {u"kRGBSongLabelRecentlyPlayedSelectedText", 0x000000u}, // 28
    {u"kRGBSongLabelNonFocusRecentlyPlayedSelectedText", 0x000000u}, // 29
    {u"kRGBSongLabelFocusSelectedText", 0x000000u}, // 30
    {u"kRGBSongLabelNonfocusSelectedText", 0x000000u}, // 31
    {u"kRGBSongLabelUnselectedText", 0x000000u}, // 32
    {u"kRGBSongLabelRecentlyPlayedText", 0x000000u}, // 33
    {u"kRGBUnselectedText", 0xCCCCCCu}, // 34
    {u"kRGBSongUnselectedText", 0x000000u}, // 35
    {u"kRGBRecentlyPlayedText", 0x66FF66u}, // 36
    {u"kRGBRecentlyPlayedSelectedText", 0x66FF66u}, // 37
    {u"kRGBNonFocusRecentlyPlayedSelectedText", 0x66FF66u}, // 38
    {u"kRGBMissingText", 0xFF9999u}, // 39
    {u"kRGBTitleBarText", 0x000000u}, // 40
    {u"kRGBSelectedTitleBarText", 0x000000u}, // 41
    {u"kRGBTitleBarBG", 0x888888u}, // 42
    {u"kRGBTitleBarSelectedBG", 0xCCCCCCu}, // 43
    {u"kRGBTitleBarDivider", 0x333333u}, // 44
    {u"kRGBTextDividingLine", 0x333333u}, // 45
    {u"kRGBDeckText", 0xCCCCCCu}, // 46
    {u"kRGBLeftDeckText", 0xFFC600u}, // 47
    {u"kRGBRightDeckText", 0x00C6FFu}, // 48
    {u"kRGBAuxDeckText", 0xFFFFFFu}, // 49
    {u"kRGBDeckAText", 0xFFC600u}, // 50
    {u"kRGBDeckBText", 0x00C6FFu}, // 51
    {u"kRGBDeckCText", 0x43BA0Du}, // 52
    {u"kRGBDeckDText", 0xBC45F2u}, // 53
    {u"kRGBSamplePlayerText", 0xFFFFFFu}, // 54
    {u"kRGBLeftDeckSecondaryText", 0x000000u}, // 55
    {u"kRGBRightDeckSecondaryText", 0x000000u}, // 56
    {u"kRGBInfoDisplayBorder", 0x333333u}, // 57
    {u"kRGBInfoDisplay", 0x000000u}, // 58
    {u"kRGBDeckBackground", 0x000000u}, // 59
    {u"kRGBTrackOverviewPlayhead", 0xFFFFFFu}, // 60
    {u"kRGBTrackDisplayBG", 0x000000u}, // 61
    {u"kRGBDropdownMenuBG", 0x808080u}, // 62
    {u"kRGBDropdownMenuText", 0x000000u}, // 63
    {u"kRGBDropdownMenuDisabledText", 0x606060u}, // 64
    {u"kRGBDropdownMenuBorder", 0x999999u}, // 65
    {u"kRGBScrollBarEndColor", 0x777777u}, // 66
    {u"kRGBScrollBarTrackColor", 0x555555u}, // 67
    {u"kRGBScrollBarBarColor", 0xBBBBBBu}, // 68
    {u"kRGBToolTipBG", 0x333333u}, // 69
    {u"kRGBToolTipText", 0xCCCCCCu}, // 70
    {u"kRGBToolTipBorder", 0x000000u}, // 71
    {u"kRGBPanelBorderActive", 0xFF5500u}, // 72
    {u"kRGBPanelBorderInactive", 0x999999u}, // 73
    {u"kRGBLoopOnColor", 0x00AA00u}, // 74
    {u"kRGBLoopOffColor", 0x005500u}, // 75
    {u"kRGBLoopLockedOnColor", 0xFFCE1Du}, // 76
    {u"kRGBLoopLockedOffColor", 0xCC0000u}, // 77
    {u"kRGBDividerColor", 0x22282Cu}, // 78
    {u"kRGBMIDIAssigned", 0x457845u}, // 79
    {u"kRGBMIDIUnassigned", 0x3E3E3Eu}, // 80
    {u"kRGBMIDIAssigning", 0x662200u}, // 81
    {u"kRGBTapTempoBackground", 0x4C1900u}, // 82
    {u"kRGBSlicerStandardColor", 0x000000u}, // 83
    {u"kRGBSlicerLoopColor", 0x000000u}, // 84
    {u"kRGBSlicerFollowColor", 0x000000u}, // 85
    {u"kRGBSlicerDomainOddColor", 0x000000u}, // 86
    {u"kRGBSlicerDomainEvenColor", 0x000000u}, // 87
    {u"kRGBSlicerDomainOddLoopedColor", 0x000000u}, // 88
    {u"kRGBSlicerDomainEvenLoopedColor", 0x000000u}, // 89
    {u"kRGBSlicerDomainOddFollowColor", 0x000000u}, // 90
    {u"kRGBSlicerDomainEvenFollowColor", 0x000000u}, // 91
    {u"kRGBSlicerDomainEndingsStandardColor", 0x000000u}, // 92
    {u"kRGBSlicerDomainEndingsLoopColor", 0x000000u}, // 93
    {u"kRGBSlicerPlayheadColor", 0x000000u}, // 94
    {u"kRGBSlicerStandardGhostPlayheadColor", 0x000000u}, // 95
    {u"kRGBSlicerLoopGhostPlayheadColor", 0x000000u}, // 96
    {u"kRGBWhite", 0xFFFFFFu}, // 97
    {u"kRGBBlack", 0x000000u}, // 98
    {u"kRGBFullSync", 0x56A51Au}, // 99
    {u"kRGBArmedSync", 0x660099u}, // 100
    {u"kRGBAutoTempo", 0x000000u}, // 101
    {u"kRGBFullSyncButton", 0x56A51Au}, // 102
    {u"kRGBArmedSyncButton", 0x666666u}, // 103
    {u"kRGBAutoTempoButton", 0xA5A500u}, // 104
    {u"kRGBButton", 0xD8D8D8u}, // 105
    {u"kRGBButtonInside", 0x292929u}, // 106
    {u"kRGBKnobSelected", 0x000000u}, // 107
    {u"kRGBKnobNonSelected", 0xFFFFFFu}, // 108
    {u"kRGBKnobAutoGain", 0x000000u}, // 109
    {u"kRGBKnobDisabled", 0x000000u}, // 110
    {u"kRGBSearchFieldBackground", 0xFFFFFFu}, // 111
    {u"kRGBButtonBGOn", 0xFFFFFFu}, // 112
    {u"kRGBButtonBGOff", 0xFFFFFFu}, // 113
    {u"kRGBButtonTextOn", 0xFFFFFFu}, // 114
    {u"kRGBButtonTextOff", 0xFFFFFFu}, // 115
};

// The position of a name is its row in m_gradients, so the order matters here as it does in
// kSlots.
const char16_t* const kGradientNames[kGradientCount] = {
    u"kRGBDeckAGradient",         u"kRGBDeckBGradient",          u"kRGBDeckAItemGradient",
    u"kRGBDeckBItemGradient",     u"kRGBWaveformGradient",       u"kRGBLibraryGradient",
    u"kRGBHeaderGradient",        u"kRGBSetupGradient",          u"kRGBSetupItemOuterGradient",
    u"kRGBSetupItemInnerGradient", u"kRGBSetupTitleGradient",    u"kRGBScrollBarGradient",
    u"kRGBBorderGradient",        u"kRGBPanelGradient",
};

// The position of a name is its row in m_stripes.
const char16_t* const kStripeNames[kStripeCount] = {
    u"kRGBBackgroundStripe",           u"kRGBPanelStripe",
    u"kRGBTimeDisplayStripe",          u"kRGBOfflineBackgroundStripe",
    u"kRGBOfflineTopPanelStripe",      u"kRGBOfflineInternalPanelStripe",
    u"kRGBTabbedSetupBackgroundStripe", u"kRGBOptionPanelTitleStripe",
};

// Asked again at each use instead of keeping the menu pointer, because the menu can come and go
// with the layout. An empty finder means no menu.
std::function<IColorProfilesMenu*()> gMenuFinder;

IColorProfilesMenu* FindProfilesMenu() { return gMenuFinder ? gMenuFinder() : nullptr; }

// Exact, case-sensitive scan that returns the first match. N comes from the array itself, so the
// loop follows the table's size.
template <size_t N>
int32_t IndexOf(const char16_t* const (&names)[N], const std::u16string& name)
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<int32_t>(i);
    return -1;
}

bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The caller must have checked IsHexDigit first, since whatever is not a decimal digit or a
// lower-case letter is taken as upper case. For example, 'B' gives 1 + 10 = 11.
uint32_t HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return c - u'A' + 10;
}

// Splits at commas.
std::vector<std::u16string> Fields(const std::u16string& text)
{
    // The result holds at least one field: an empty text gives one empty field, "a,,b" gives
    // three, and a trailing comma adds an empty last one.
    std::vector<std::u16string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(u',', start);
        fields.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
        if (comma == std::u16string::npos)
            return fields;
        start = comma + 1;
    }
}

// Reads leading spaces and tabs, one optional sign and then digits, and stops at the first other
// character. " -25%" gives -25, and a text without digits gives 0.
int32_t DecimalValue(const std::u16string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    // Clamping after each digit keeps the next multiplication by 10 far inside 64 bits. Negating
    // the clamped value also fits the result type, the lowest outcome being -2147483647.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), INT32_MAX);
    return static_cast<int32_t>(negative ? -value : value);
}

} // namespace

void SetColorProfilesMenuFinder(std::function<IColorProfilesMenu*()> finder) { gMenuFinder = std::move(finder); }

uint32_t ParseHexColorText(const std::u16string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'))
        ++i;
    // The prefix is skipped when a hexadecimal digit follows it. In "0x1F" reading starts at the
    // 1, while in "0x" or "0xZ" the leading 0 is itself the number and reading stops at the x.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        i + 2 < text.size() && IsHexDigit(text[i + 2]))
        i += 2;
    uint64_t value = 0;
    for (; i < text.size() && IsHexDigit(text[i]); ++i) {
        // At most 0xFFFFFFFF enters this step, so the 64-bit value cannot overflow. Once clamped
        // it stays clamped: "1FFFFFFFF" ends as 0xFFFFFFFF however many digits follow.
        value = value * 16 + HexValue(text[i]);
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull; // as an unsigned long read saturates, kept to 32 bits
    }
    return static_cast<uint32_t>(value);
}

CColorManager::CColorManager()
{
    for (int32_t slot = 0; slot < kColorSlotCount; ++slot)
        m_colors[slot][0] = kSlots[slot].profile0;
    // Profile 1, the one current at the start, gets built-in values for two slots, and its other
    // slots stay 0 until they are set. The numbers 0 and 54 are positions in kSlots and must
    // follow that table.
    m_colors[0][1] = 0x111111;   // kRGBBackground
    m_colors[54][1] = 0xFFFFFF;  // kRGBSamplePlayerText
}

uint32_t CColorManager::GetColor(int32_t slot) const
{
    if (slot < 0 || slot >= kColorSlotCount)
        return 0;
    // The profile needs no check here, because the methods that change m_currentProfile keep it
    // below kColorProfileCount.
    return m_colors[slot][m_currentProfile];
}

uint32_t CColorManager::GetColorBytes(uint8_t* rgb, int32_t slot) const
{
    const uint32_t color = GetColor(slot);
    // The top byte is left out of rgb but stays in the returned value. 0x993300 is written as
    // 0x99, 0x33, 0x00. kNoColor is written as three zeros like black, so the two can be told
    // apart by the return value alone.
    if (rgb != nullptr) {
        rgb[0] = static_cast<uint8_t>(color >> 16);
        rgb[1] = static_cast<uint8_t>(color >> 8);
        rgb[2] = static_cast<uint8_t>(color);
    }
    return color;
}

uint32_t CColorManager::ParseColor(const std::u16string& text) const
{
    // The number is tried first. The slot names begin with k, which is not a hexadecimal digit, so
    // they read as 0 and go on to the name lookup. A text such as "000000" takes that path too,
    // finds no slot and still gives 0.
    const uint32_t number = ParseHexColorText(text);
    if (number != 0)
        return number;
    const int32_t slot = GetColorIndex(text);
    return slot >= 0 ? GetColor(slot) : 0;
}

int32_t CColorManager::GetColorIndex(const std::u16string& name)
{
    // Layouts name slots thousands of times while they are built, and some
    // elements on every draw: a hashed index instead of a scan of the slots.
    static const CNameIndex index(kColorSlotCount, [](size_t slot) { return kSlots[slot].name; });
    const size_t slot = index.Find(name);
    return slot == CNameIndex::kAbsent ? -1 : static_cast<int32_t>(slot);
}

int32_t CColorManager::GetGradientIndex(const std::u16string& name) { return IndexOf(kGradientNames, name); }
int32_t CColorManager::GetStripeIndex(const std::u16string& name) { return IndexOf(kStripeNames, name); }

const char16_t* CColorManager::GetColorName(int32_t slot)
{
    return slot >= 0 && slot < kColorSlotCount ? kSlots[slot].name : nullptr;
}

void CColorManager::SetColorFromText(const std::u16string& name, const std::u16string& text)
{
    // Colours of a table past the last profile are dropped here. Otherwise they would overwrite
    // the profile that was current before that table.
    if (m_ignoringTable)
        return;
    const int32_t slot = GetColorIndex(name);
    // The text is read as a number and not looked up as a slot name, so a text without hexadecimal
    // digits stores 0.
    if (slot >= 0)
        m_colors[slot][m_currentProfile] = ParseHexColorText(text);
}

// The returned reference is out itself, so it lives as long as the caller's record. The record is
// overwritten in either case.
const SStripeRecord& CColorManager::GetStripe(SStripeRecord& out, int32_t index) const
{
    out = index >= 0 && index < kStripeCount ? m_stripes[index][m_currentProfile] : SStripeRecord{};
    return out;
}

void CColorManager::GetGradient(SGradientRecord& out, const std::u16string& name) const
{
    const int32_t index = GetGradientIndex(name);
    // An unknown name gives a record whose count is 0, so nothing from an earlier use of out
    // remains.
    out = index >= 0 ? m_gradients[index][m_currentProfile] : SGradientRecord{};
}

void CColorManager::SelectProfile(uint32_t index)
{
    if (index >= static_cast<uint32_t>(kColorProfileCount))
        return;
    // Set before the menu and the message, so that receivers reading colours during the message
    // already get the new profile. Selecting the current profile again ticks and sends again.
    m_currentProfile = index;
    if (IColorProfilesMenu* menu = FindProfilesMenu())
        menu->TickItem(static_cast<int32_t>(index));
    SendInternalMessage(kColorProfileMenu, nullptr, this);
}

void CColorManager::FillProfilesMenu()
{
    IColorProfilesMenu* menu = FindProfilesMenu();
    if (menu == nullptr)
        return;
    menu->MakeSingleChoiceAlignedRight();
    // Items are added in profile order, so an item's number equals its profile index. The TickItem
    // calls here and in SelectProfile depend on that.
    for (int32_t profile = 0; profile < kColorProfileCount; ++profile)
        menu->AddItem(m_profileNames[profile], false);
    menu->TickItem(static_cast<int32_t>(m_currentProfile));
}

void CColorManager::SetCurrentProfile(uint32_t index)
{
    if (index < static_cast<uint32_t>(kColorProfileCount))
        m_currentProfile = index;
}

const std::u16string& CColorManager::GetProfileName(uint32_t index) const
{
    // Gives the function something lasting to refer to when the index is out of range.
    static const std::u16string none;
    return index < static_cast<uint32_t>(kColorProfileCount) ? m_profileNames[index] : none;
}

int32_t CColorManager::BeginColorTable(const std::u16string& name)
{
    m_readingTable = true;
    // Saved before the profile is changed below. Each table must be ended before the next begins,
    // or the open table's own profile would be saved as the one to restore.
    m_profileBeforeTable = m_currentProfile;
    // m_tablesRead is not reset by EndColorTable, so tables are counted over the manager's life.
    // The first fills profile 0, the second profile 1, and a third leaves the current profile
    // alone and returns -1.
    if (m_tablesRead >= kColorProfileCount) {
        ++m_tablesRead;
        m_ignoringTable = true;
        return -1;
    }
    const int32_t profile = m_tablesRead++;
    m_profileNames[profile] = name;
    m_currentProfile = static_cast<uint32_t>(profile);
    m_ignoringTable = false;
    return profile;
}

void CColorManager::EndColorTable()
{
    // Without an open table the saved profile may be out of date, and restoring it would undo a
    // selection made since.
    if (!m_readingTable)
        return;
    m_readingTable = false;
    m_ignoringTable = false;
    m_currentProfile = m_profileBeforeTable;
}

CColorManager& GetColorManager()
{
    static CColorManager manager;
    return manager;
}

// An unknown name gives row -1, for which GetColor returns 0, the same value as black.
uint32_t NamedColor(const std::u16string& name) { return GetColorManager().GetColor(CColorManager::GetColorIndex(name)); }

uint32_t NamedRgb(const std::u16string& name) { return NamedColor(name) & 0xFFFFFF; }

// Assigning a fresh manager also clears the table count and makes profile 1 current, so the next
// colour table read fills profile 0 again. The menu finder lies outside the object and stays.
void ResetColorManagerForTesting() { GetColorManager() = CColorManager(); }

bool ParseGradientColors(const CColorManager& colors, const std::u16string& text, SGradientRecord& out)
{
    // Split before out is touched, so a text with fewer than two fields leaves the record as it
    // was.
    const std::vector<std::u16string> fields = Fields(text);
    if (fields.size() < 2)
        return false;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(fields.size(), kMaxGradientColors));
    for (int32_t j = 0; j < n; ++j) {
        out.colors[j] = static_cast<int32_t>(colors.ParseColor(fields[static_cast<size_t>(j)]));
        // There are at least two colours here, so n - 1 is not 0. With four colours, stop 1 is
        // 33.3 cut to 33 and stop 2 is 66.7 cut to 66. Entries from n on and the extra value keep
        // what they held.
        out.stops[j] = j == 0 ? 0 : static_cast<int32_t>(100.0 / (n - 1) * j);
    }
    out.count = n;
    return true;
}

// Overwrites stops that ParseGradientColors also writes, so it has to run after that function to
// have an effect. The count is not changed, and with fewer fields than colours the later stops
// keep their earlier positions. "0,30" on three colours gives 0, 30, 100.
void ParseGradientSpacing(const std::u16string& text, SGradientRecord& out)
{
    const std::vector<std::u16string> fields = Fields(text);
    const size_t n = std::min<size_t>(fields.size(), kMaxGradientColors);
    for (size_t j = 0; j < n; ++j)
        out.stops[j] = DecimalValue(fields[j]);
}

uint32_t ReadLayoutColor(const std::u16string& text, int32_t& slot)
{
    // The name is tried before the number, the reverse of ParseColor, because the caller needs the
    // slot as well as the colour. The mask removes the top byte, so kRGBTransparent comes out as
    // 0x000000 when its value is 0xFF000000, and slot still tells which name was given.
    slot = CColorManager::GetColorIndex(text);
    const CColorManager& colours = GetColorManager();
    return (slot >= 0 ? colours.GetColor(slot) : colours.ParseColor(text)) & 0xFFFFFF;
}
