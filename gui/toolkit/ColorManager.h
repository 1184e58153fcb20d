#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The colour profiles: 116 named colour slots in two profiles, plus the
// per-profile gradient and stripe tables. Widgets name a slot (for example
// kRGBPanelBackground) instead of a hexadecimal colour; the value follows
// the current profile. A colour is 0xRRGGBB; 0xFF000000 means no colour.
//
// Threads: GUI thread only (layout reading, message handling, drawing).

constexpr int32_t kColorSlotCount = 116;
constexpr int32_t kGradientCount = 14;
constexpr int32_t kStripeCount = 8;
constexpr int32_t kColorProfileCount = 2;
constexpr uint32_t kNoColor = 0xFF000000u;
constexpr int32_t kMaxGradientColors = 10;

// A gradient as its readers use it: up to ten colours, their stop positions
// in percent of the height, the colour count and one further value.
struct SGradientRecord {
    int32_t colors[kMaxGradientColors] = {};
    int32_t stops[kMaxGradientColors] = {};
    int32_t count = 0;
    int32_t extra = 0;
};
static_assert(sizeof(SGradientRecord) == 22 * sizeof(int32_t), "a gradient record is 22 values");

// Two stripes: colour and size of the first, colour and size of the second.
struct SStripeRecord {
    int32_t color1 = 0;
    int32_t size1 = 0;
    int32_t color2 = 0;
    int32_t size2 = 0;
};

// The "Color Profiles Menu" as the colour manager uses it; the layout
// supplies it (a popup menu) through SetColorProfilesMenuFinder.
class IColorProfilesMenu {
public:
    virtual ~IColorProfilesMenu() = default;
    // A single-choice menu that opens aligned to its right edge.
    virtual void MakeSingleChoiceAlignedRight() = 0;
    virtual void AddItem(const std::u16string& text, bool checked) = 0;
    // Ticks item n (the others lose their tick in a single-choice menu).
    virtual void TickItem(int32_t index) = 0;
};

// Returns the menu while the layout manager exists and holds the element
// "Color Profiles Menu"; null otherwise. No finder: no menu.
void SetColorProfilesMenuFinder(std::function<IColorProfilesMenu*()> finder);

class CColorManager {
public:
    CColorManager();

    // The slot's colour in the current profile; 0 for a slot outside 0..115.
    uint32_t GetColor(int32_t slot) const;
    // As GetColor; also writes red, green, blue into rgb[0..2] when given.
    uint32_t GetColorBytes(uint8_t* rgb, int32_t slot) const;

    // A hexadecimal number (optional 0x) when it is not 0; else the colour of
    // the slot of that exact name in the current profile; else 0.
    uint32_t ParseColor(const std::u16string& text) const;

    // Row of an exact name, -1 when unknown.
    static int32_t GetColorIndex(const std::u16string& name);
    static int32_t GetGradientIndex(const std::u16string& name);
    static int32_t GetStripeIndex(const std::u16string& name);
    static const char16_t* GetColorName(int32_t slot); // null outside 0..115

    // Sets the named slot of the current profile from a hexadecimal text;
    // an unknown name (or a colour table past the second) changes nothing.
    void SetColorFromText(const std::u16string& name, const std::u16string& text);

    // Copies the stripe row of the current profile (zeros outside 0..7).
    const SStripeRecord& GetStripe(SStripeRecord& out, int32_t index) const;
    // Copies the named gradient of the current profile; zeros when unknown.
    void GetGradient(SGradientRecord& out, const std::u16string& name) const;

    // Profile index above 1: ignored. Otherwise it becomes current, the
    // profiles menu ticks its item and kColorProfileMenu is sent at once.
    void SelectProfile(uint32_t index);
    // Fills the profiles menu: single choice, aligned right, one item per
    // profile name, the current one ticked.
    void FillProfilesMenu();

    uint32_t GetCurrentProfile() const { return m_currentProfile; }
    // Sets the current profile without messages (the layout manager's
    // handling of kColorProfileMenu); above 1 is ignored.
    void SetCurrentProfile(uint32_t index);
    const std::u16string& GetProfileName(uint32_t index) const;

    // Layout reading of ColorTable tags: opens the next profile (0, then 1)
    // with its name and makes it current while its Color tags are read;
    // returns its index. A third or later table is ignored with its
    // colours (-1). EndColorTable restores the profile that was current.
    int32_t BeginColorTable(const std::u16string& name);
    void EndColorTable();

private:
    uint32_t m_currentProfile = 1;
    uint32_t m_colors[kColorSlotCount][kColorProfileCount] = {};
    SGradientRecord m_gradients[kGradientCount][kColorProfileCount] = {};
    SStripeRecord m_stripes[kStripeCount][kColorProfileCount] = {};
    std::u16string m_profileNames[kColorProfileCount];
    int32_t m_tablesRead = 0;
    bool m_readingTable = false;
    bool m_ignoringTable = false;
    uint32_t m_profileBeforeTable = 1;
};

// The one global colour manager.
CColorManager& GetColorManager();
// The colour of the slot of that exact name in the global manager's current
// profile; 0 for an unknown name. NamedRgb leaves out the top byte.
uint32_t NamedColor(const std::u16string& name);
uint32_t NamedRgb(const std::u16string& name);
// Puts the global manager back to its built-in profiles, as before any
// layout's colour tables were read (test fixtures).
void ResetColorManagerForTesting();

// A colour attribute of a widget: a slot name of the current profile (its
// slot kept in `slot` so kUpdateColors can read it again) or a hexadecimal
// number (slot -1); the colour as 0xRRGGBB.
uint32_t ReadLayoutColor(const std::u16string& text, int32_t& slot);

// Hexadecimal text as the layout reads colours: leading blanks skipped, an
// optional 0x, digits up to the first other character.
uint32_t ParseHexColorText(const std::u16string& text);

// The gradient attribute with at least two comma-separated fields: each
// field a colour (ParseColor), at most ten (further fields are ignored),
// stop j of n at 100 / (n - 1) x j percent, truncated. False (record
// untouched) with fewer than two fields: the text is then a gradient name.
bool ParseGradientColors(const CColorManager& colors, const std::u16string& text, SGradientRecord& out);
// The gradient_spacing attribute: decimal integers stored as the stop
// positions from stop 0, at most ten (further fields are ignored).
void ParseGradientSpacing(const std::u16string& text, SGradientRecord& out);
