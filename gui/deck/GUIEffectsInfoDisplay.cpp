/*
 * Shows one piece of an effect unit's state, such as its name, depth, time or tempo source, with
 * an optional caption above it. The layout picks the kind of display, the unit and the outputs to
 * listen to. Arriving outputs are stored in fields and mark the display dirty, and Draw later
 * builds the text from those fields. Bus messages cause redraws, refresh the profile colours or
 * start a flash when the unit's effect is saved. The tempo source kind also takes mouse presses
 * and sends them on as output messages.
 */
#include "gui/deck/GUIEffectsInfoDisplay.h"

#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

using namespace std::string_view_literals;

namespace {

// "display_type" names in kind order.
constexpr const char16_t* kEffectsKindNames[CGUIEffectsInfoDisplay::kKindCount] = {
    u"kEffectsInfoDisplayCue",   u"kEffectsInfoDisplaySelected",   u"kEffectsInfoDisplayCurrent",
    u"kEffectsInfoDisplayDeckSelect", u"kEffectsInfoDisplayDepth", u"kEffectsInfoDisplayModFb",
    u"kEffectsInfoDisplayNext",  u"kEffectsInfoDisplayX",          u"kEffectsInfoDisplayTempoSource",
    u"kEffectsInfoDisplayTime",  u"kEffectsInfoDisplayEffectP2",
};

constexpr uint32_t kFlashGreen = 0x56A51A; // (86, 165, 26)
constexpr int32_t kHeaderLine = 12;
// Less than kHeaderLine, so the value's area starts 2 pixels before the caption's ends.
constexpr int32_t kValueOffset = 10;

// Here b is the weight of the first colour: 1 gives from and 0 gives to. Halfway from 0x56A51A to
// white, red is (86 + 255) / 2 = 170.5, cut to 170, and the whole result is 0xAAD28C.
uint32_t MixColours(uint32_t from, uint32_t to, double b)
{
    auto channel = [&](int shift) {
        const double value = b * ((from >> shift) & 0xFF) + (1.0 - b) * ((to >> shift) & 0xFF);
        return static_cast<uint32_t>(std::clamp(value, 0.0, 255.0)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

} // namespace

CGUIEffectsInfoDisplay::CGUIEffectsInfoDisplay()
{
    // The timer writes its elapsed time straight into m_flashTime, which is how Draw follows the
    // fade.
    m_flashTimer.elapsedOut = &m_flashTime;
}

CGUIEffectsInfoDisplay::~CGUIEffectsInfoDisplay()
{
    // The timer holds a pointer to a field of this object, so it is stopped before the object goes
    // away.
    if (m_flashTimer.IsActive())
        m_flashTimer.SetActive(false);
    for (int32_t id : m_registered)
        UnregisterMessageReceiver(id, this);
    // The outputs are released under the current deckIndex and deckSet, so these must still be the
    // ones used when binding.
    for (int32_t id : m_boundOutputs)
        UnregisterUserOutputReceiver(id, this, deckIndex, deckSet);
    extraOutputIds.clear();
}

void CGUIEffectsInfoDisplay::ReadColours()
{
    const CColorManager& colours = GetColorManager();
    // A negative index means the layout gave a colour that is not tied to the profile, so it is
    // kept.
    if (m_textIndex >= 0)
        m_text = colours.GetColor(m_textIndex) & 0xFFFFFF;
    if (m_backgroundIndex >= 0)
        m_background = colours.GetColor(m_backgroundIndex) & 0xFFFFFF;
    if (m_highlightIndex >= 0)
        m_highlight = colours.GetColor(m_highlightIndex) & 0xFFFFFF;
}

void CGUIEffectsInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    // The outputs it takes are those of its unit: the unit is the property
    // of every binding.
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        // The unit is read in a pass of its own because the bindings below need it, wherever it
        // stands among the attributes.
        if (name == u"effect_processor"sv)
            m_unit = AttributeInt(value.c_str());
    });
    property = m_unit;
    ParseOutputAttributes(count, names, values);
    // Set again so that the bindings below use the unit whatever the parse has left in property.
    property = m_unit;
    for (const char16_t* attribute :
         {u"update_io", u"text_io", u"userio_source", u"userio_bpm", u"userio_free", u"userio_freeoutput", u"header_io"}) {
        // A negative result means nothing was bound for this attribute. Bound ids are kept for the
        // destructor, and those of update_io and header_io are also remembered by role, since
        // OnUserOutput treats them differently from the rest.
        const int32_t bound = BindOutputAttribute(attribute, count, names, values);
        if (bound < 0)
            continue;
        m_boundOutputs.push_back(bound);
        if (std::u16string(attribute) == u"update_io")
            m_redrawId = bound;
        else if (std::u16string(attribute) == u"header_io")
            m_headerId = bound;
    }
    bool colourSlots = false;
    auto colour = [&](const std::u16string& value, uint32_t& rgb, int32_t& index) {
        rgb = ReadLayoutColor(value, index);
        colourSlots = true;
    };
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"display_type"sv) {
            // An unknown name matches nothing and leaves the kind as it was.
            for (int32_t kind = 0; kind < kKindCount; ++kind)
                if (value == kEffectsKindNames[kind])
                    m_kind = kind;
        } else if (name == u"text_color"sv) {
            colour(value, m_text, m_textIndex);
        } else if (name == u"background"sv) {
            colour(value, m_background, m_backgroundIndex);
        } else if (name == u"highlight"sv) {
            colour(value, m_highlight, m_highlightIndex);
        } else if (name == u"halign"sv) {
            // Any value other than RIGHT and CENTER falls back to 0x824.
            m_format = value == u"RIGHT"sv ? 0x826 : (value == u"CENTER"sv ? 0x825 : 0x824);
        } else if (name == u"font"sv) {
            m_font = GetFontIndexByName(value);
        } else if (name == u"header_font"sv) {
            m_headerFont = GetFontIndexByName(value);
        } else if (name == u"min_height"sv) {
            m_valueHeight = AttributeInt(value.c_str());
        } else if (name == u"header_text"sv) {
            m_headerText = value;
        }
    });
    // The search prevents a second registration when attributes are set more than once.
    if (colourSlots && std::find(m_registered.begin(), m_registered.end(), kUpdateColors) == m_registered.end()) {
        RegisterMessageReceiver(kUpdateColors, this);
        m_registered.push_back(kUpdateColors);
    }
    // Comes last because the choice of messages depends on both the kind and the unit read above.
    RegisterKindMessages();
}

void CGUIEffectsInfoDisplay::RegisterKindMessages()
{
    // Every kind listens for a newly loaded effect; the tests below add what the particular kind
    // needs. Ids already in m_registered are skipped, and those from an earlier kind stay
    // registered until destruction.
    std::vector<int32_t> wanted = {kEffectLoaded};
    if (m_kind == kCurrent)
        wanted.push_back(m_unit == 0 ? kEffectProcessor1Toggle : kEffectProcessor2Toggle);
    if (m_kind == kDeckSelect)
        wanted.insert(wanted.end(), {kInsertSlotDeckA, kInsertSlotDeckB, kInsertSlotMix, kInsertSlotMicAux});
    if (m_kind == kModFb || m_kind == kX)
        wanted.push_back(kEffectSaved);
    if (m_kind == kTempoSource)
        wanted.push_back(kEffectBPMChanged);
    for (int32_t id : wanted) {
        if (std::find(m_registered.begin(), m_registered.end(), id) != m_registered.end())
            continue;
        RegisterMessageReceiver(id, this);
        m_registered.push_back(id);
    }
}

bool CGUIEffectsInfoDisplay::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kUpdateColors:
        ReadColours();
        SetDirty(true);
        return false;
    case kEffectSaved:
        // The unit number is packed into the pointer, so saving an effect in another unit starts
        // no flash here.
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) == m_unit) {
            m_flashOn = true;
            // Restarts the fade from full strength; an end time left from an earlier flash would
            // make Draw finish this one at once.
            m_flashTime = 0;
            m_flashTimer.Start(kFlashMs);
            SetDirty(true);
        }
        return false;
    default:
        SetDirty(true);
        return true;
    }
}

void CGUIEffectsInfoDisplay::OnUserOutput(const UserIO_MessageData& message)
{
    // Outputs of other units are ignored without a redraw.
    if (message.property != m_unit)
        return;
    const int32_t id = message.id;
    // The two remembered ids are tested before the switch, so an output bound as the caption
    // changes just the caption, even if its id also has a case below.
    if (id == m_redrawId) {
        // only a redraw
    } else if (id == m_headerId) {
        if (const std::u16string* text = message.GetText())
            m_outputHeader = *text;
        else
            m_outputHeader.reset();
    } else {
        switch (id) {
        case kEffectSelectMode:
        case kEffectOn:
        case kEffectCue:
            // These outputs share one flag, so a display bound to several of them shows the
            // latest.
            m_highlighted = message.GetInt() == 1;
            break;
        case kCurrentEffectName:
        case kSelectedEffectName:
            if (const std::u16string* text = message.GetText())
                m_effectName = *text;
            else
                m_effectName.reset();
            break;
        case kEffectValueTextP1:
        case kEffectValueTextP2:
        case kEffectValueTextP3:
            // The parameters share one text; which of them appears is decided by the output the
            // layout bound.
            m_valueText = message.GetText() ? *message.GetText() : std::u16string();
            break;
        case kEffectAutoMode:
            // Stored inverted: automatic mode on means the tempo is not manual.
            m_manualTempo = !message.GetBool();
            break;
        case kEffectBPMSource:
            m_tempoSourceDeck = message.GetInt();
            break;
        case kEffectBPM:
            m_manualBpm = message.GetFloat();
            break;
        case kEffectTime:
            if (const UserIOFraction* fraction = message.GetFraction())
                m_time = *fraction;
            else
                m_time.reset();
            break;
        case kEffectFreeMode:
            m_freeMode = message.GetBool();
            break;
        case kEffectDepth:
        case kEffectMod:
        case kEffectX:
        case kEffectFreeTime:
            // One field serves several quantities, and ValueText reads it according to the kind: a
            // fraction for depth, milliseconds for free time.
            m_number = message.GetFloat();
            break;
        default:
            break;
        }
    }
    SetDirty(true);
}

void CGUIEffectsInfoDisplay::Update()
{
    // The fade has to be repainted as time passes, not just when a message arrives. These are the
    // two kinds that register for kEffectSaved.
    if ((m_kind == kModFb || m_kind == kX) && m_flashOn)
        SetDirty(true);
}

std::u16string CGUIEffectsInfoDisplay::HeaderText() const
{
    // An empty text from the output still counts and hides the layout's caption; only a missing
    // one falls through.
    if (m_outputHeader)
        return *m_outputHeader;
    return m_headerText;
}

std::u16string CGUIEffectsInfoDisplay::ValueText() const
{
    char text[64] = "";
    switch (m_kind) {
    case kCue:
        return u"CUE";
    case kSelected:
    case kCurrent:
    case kNext:
        return m_effectName ? *m_effectName : u"EMPTY";
    case kDepth:
        // Exactly -1 stands for no depth and leaves the value blank. Otherwise the fraction
        // becomes a percentage, so 0.5 reads "50.00%"; the clamp limits the length of the text for
        // the fixed buffer.
        if (m_number == -1.0f)
            return {};
        std::snprintf(text, sizeof text, "%2.2f%%", std::clamp(static_cast<double>(m_number) * 100.0, -1e9, 1e9));
        return Utf8ToWide(text);
    case kModFb:
    case kX:
    case kEffectP2:
        return m_valueText;
    case kTempoSource:
        // The deck number is counted from 0 and shown from 1, so source 0 reads "DECK 1". A manual
        // tempo of 128 reads "MAN: 128.00".
        if (m_manualTempo)
            std::snprintf(text, sizeof text, "MAN: %4.2f", std::clamp(static_cast<double>(m_manualBpm), -1e6, 1e6));
        else
            std::snprintf(text, sizeof text, "DECK %d", m_tempoSourceDeck + 1);
        return Utf8ToWide(text);
    case kTime:
        // Free time is rounded by adding a half and cutting: 249.6 becomes 250.1 and reads
        // "250ms". The clamp comes before the conversion so the number fits an int. Outside free
        // mode a missing fraction leaves the text empty.
        if (m_freeMode)
            std::snprintf(text, sizeof text, "%ims",
                          static_cast<int>(std::clamp(std::trunc(m_number + 0.5), -1e9, 1e9)));
        else if (m_time)
            std::snprintf(text, sizeof text, "%d/%d", m_time->numerator, m_time->denominator);
        return Utf8ToWide(text);
    default:
        return {};
    }
}

void CGUIEffectsInfoDisplay::Draw()
{
    // 1. The save flash: grey background fading to black, green caption
    // fading to white; the last colours stay until the profile's return.
    if (m_flashOn) {
        // Here b falls from 1 to 0 over the flash, and the min keeps it from going below 0 when a
        // draw comes late. Halfway, b is 0.5 and grey is 127, which gives a background of
        // 0x7F7F7F.
        const double b = (kFlashMs - std::min<uint32_t>(m_flashTime, kFlashMs)) / static_cast<double>(kFlashMs);
        const uint32_t grey = static_cast<uint32_t>(b * 255.0);
        m_background = (grey << 16) | (grey << 8) | grey;
        m_headerColour = MixColours(kFlashGreen, 0xFFFFFF, b);
        // Tested after the colours are set, so the final draw still paints the end of the fade.
        // Until then the dirty mark is left standing at the end of Draw.
        if (m_flashTime >= kFlashMs)
            m_flashOn = false;
    }
    // 2. The fill.
    SetDrawColor(ToRGB(m_highlighted ? m_highlight : m_background));
    FillRectCurrentColor(m_rect);
    SetTextBackgroundTransparent(true);
    // 3. The drawing area.
    const CBigRect area(m_rect.top + 1, m_rect.top + m_valueHeight, m_rect.left + 5, m_rect.right - 5);
    CBigRect value = area;
    // 5 (first part). The name kinds draw their caption in white.
    if (m_kind == kSelected || m_kind == kCurrent || m_kind == kNext)
        m_headerColour = 0xFFFFFF;
    // 4. The caption.
    const std::u16string header = HeaderText();
    // The value moves down only when there is a caption; without one it has the whole area.
    if (!header.empty()) {
        SelectFontByIndex(m_headerFont);
        SetTextColors(ToRGB(m_headerColour), nullptr);
        DrawTextInRect(header, CBigRect(area.top, area.top + kHeaderLine, area.left, area.right), m_format);
        value.top = area.top + kValueOffset;
    }
    // 5. The value.
    uint32_t colour = 0xFFFFFF;
    // White is the default. A highlighted cue turns black, and the name kinds use the layout's
    // text colour only while highlighted.
    if (m_kind == kCue)
        colour = m_highlighted ? 0x000000 : 0xFFFFFF;
    else if (m_kind == kSelected || m_kind == kCurrent || m_kind == kNext)
        colour = m_highlighted ? m_text : 0xFFFFFF;
    const std::u16string text = ValueText();
    if (!text.empty()) {
        SelectFontByIndex(m_font);
        SetTextColors(ToRGB(colour), nullptr);
        DrawTextInRect(text, value, m_format);
    }
    // 6.
    if (!m_flashOn)
        m_dirty = false;
    AddDirtyRect(&m_rect);
}

bool CGUIEffectsInfoDisplay::MouseDown(const SGUIPoint*, uint32_t)
{
    // Other kinds return false and send nothing. For the tempo source, pressing sends 1 and
    // releasing sends 0, addressed to this display's deck and unit. The shown mode does not change
    // here; it follows when the kEffectAutoMode output arrives.
    if (m_kind != kTempoSource)
        return false;
    SendUserIOMessage(kEffectAutoMode, NewUserIOIntMessage(kEffectAutoMode, deckSet, deckIndex, 1, m_unit));
    return true;
}

bool CGUIEffectsInfoDisplay::MouseUp(const SGUIPoint*, uint32_t)
{
    if (m_kind != kTempoSource)
        return false;
    SendUserIOMessage(kEffectAutoMode, NewUserIOIntMessage(kEffectAutoMode, deckSet, deckIndex, 0, m_unit));
    return true;
}
