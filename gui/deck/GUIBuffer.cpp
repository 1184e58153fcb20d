/*
 * Shows a deck's song as a scrolling waveform painted column by column into a ring surface, and
 * turns mouse and controller input into platter moves, grid edits and view changes. Columns are
 * numbered from the song's start and lie in the ring at their number modulo its length, so a small
 * step paints just the columns that came in. Update compares the deck with what was last drawn and
 * asks for a draw; Draw then picks FullRedraw, Scroll or an empty strip and copies the ring out in
 * two pieces. Painting from records runs between BeginPass and EndPass, which hold the cache lock.
 * The style, height divisor and deck layout are shared by the views of the process.
 */
#include "gui/deck/GUIBuffer.h"

#include "control/ControllerModeVisibility.h"
#include "control/ControllerState.h"
#include "control/UserIOGridEditControl.h"
#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/UserIOMessageData.h"
#include "platform/KeyCodes.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr char16_t kSettingName[] = u"Waveform_View";
constexpr int32_t kBarNumberFont = 2; // font_1_bold
constexpr int32_t kLabelFont = 2;
constexpr int32_t kThruFont = 1;

// PaintColumn paints the amplitude histogram for 0 and the band column otherwise; the setter and
// the stored setting keep just the lowest bit, so the value is 0 or 1.
int32_t g_style = 0;
// How many bins share a pixel across the strip: 1 gives the full height, 2 half of it. It is
// common to the views, so a change through one of them resizes the others at their next layout.
int32_t g_divisor = 2;
// The divisor to return to when a forced full height ends; forcing changes g_divisor and leaves
// this one as it was.
int32_t g_preferredDivisor = 2;
int32_t g_deckLayout = 0;
bool g_fourDecks = false;
bool g_storeStyle = true;
// When set, ReadSlicer asks this function for the slicer's state and leaves the engine's slicer
// alone.
WaveformSlicerSource g_slicerSource;

// The constructor registers and the destructor unregisters by this one list, so a new id added
// here also needs its case in OnMessage and nothing more.
const int32_t kBusMessages[] = {kSongMarkerChanged, kUpdateLoopPanel,  kJogWheelInA,      kJogWheelInB,
                                kJogWheelOutA,      kJogWheelOutB,     kHorizontalWaveforms, kForceFullWaveforms,
                                kUpdateWaveforms,   kBufferSize,       kConnectedMode,   kDisconnectedMode,
                                kNS6Mode,           kUpdateColors};
// These are bound to a deck, so they are registered in SetAttributes, once the deck index is
// known, and not in the constructor.
const int32_t kOutputs[] = {kViewBeatgrid, kGridEditMode, kLayoutOptions};
const int32_t kEqInputs[] = {kDeckEQHi, kDeckEQMid, kDeckEQLo};

// Slicer colour slots, in the colour manager's order.
enum SlicerColour {
    // The order must stay that of kSlicerSlots: ReadSlicerColours fills the colours by index and
    // the painting code picks them by these names.
    kSlicerStandard, kSlicerLoop, kSlicerFollow, kDomainOdd, kDomainEven, kDomainOddLooped, kDomainEvenLooped,
    kDomainOddFollow, kDomainEvenFollow, kEndingsStandard, kEndingsLoop, kPlayhead, kStandardGhost, kLoopGhost,
};
const char16_t* const kSlicerSlots[14] = {
    u"kRGBSlicerStandardColor",         u"kRGBSlicerLoopColor",
    u"kRGBSlicerFollowColor",           u"kRGBSlicerDomainOddColor",
    u"kRGBSlicerDomainEvenColor",       u"kRGBSlicerDomainOddLoopedColor",
    u"kRGBSlicerDomainEvenLoopedColor", u"kRGBSlicerDomainOddFollowColor",
    u"kRGBSlicerDomainEvenFollowColor", u"kRGBSlicerDomainEndingsStandardColor",
    u"kRGBSlicerDomainEndingsLoopColor", u"kRGBSlicerPlayheadColor",
    u"kRGBSlicerStandardGhostPlayheadColor", u"kRGBSlicerLoopGhostPlayheadColor",
};

// The remainder brought into 0..m-1 for negative values too, which columns before the song's start
// need: Mod(-3, 600) is 597, where % alone gives -3 and would point before the ring.
int32_t Mod(int64_t a, int32_t m)
{
    // A ring without length has no valid place; returning 0 avoids a division by zero.
    if (m <= 0)
        return 0;
    const int64_t r = a % m;
    return static_cast<int32_t>(r < 0 ? r + m : r);
}

// trunc(value) clamped to +-1e9, 0 when not finite. Inside the bounds the
// conversion alone truncates (a column's set-up takes several of these).
int32_t TruncToInt(double value)
{
    // NaN fails both comparisons and so reaches the finite test below; the bounds keep the
    // conversion inside int32_t, where an overflow would be undefined.
    if (value > -1.0e9 && value < 1.0e9)
        return static_cast<int32_t>(value);
    if (!std::isfinite(value))
        return 0;
    return value < 0.0 ? -1000000000 : 1000000000;
}

} // namespace

void SetWaveformSlicerSource(WaveformSlicerSource source) { g_slicerSource = std::move(source); }

// ---- Process-wide state.

int32_t CGUIBuffer::GetWaveformStyle() { return g_style; }
void CGUIBuffer::SetWaveformStyle(int32_t style) { g_style = style & 1; }
void CGUIBuffer::LoadWaveformViewSetting()
{
    uint32_t value = 0;
    // Without a stored value the style stays as it is.
    if (ReadSettingDword(kSettingName, value))
        g_style = static_cast<int32_t>(value & 1);
}
void CGUIBuffer::SetStyleStoredOnDestruction(bool stored) { g_storeStyle = stored; }
int32_t CGUIBuffer::GetHeightDivisor() { return g_divisor; }
int32_t CGUIBuffer::GetPreferredDivisor() { return g_preferredDivisor; }
void CGUIBuffer::ResetHeightDivisor() { g_divisor = g_preferredDivisor = 2; }
void CGUIBuffer::SetDeckLayout(int32_t layout) { g_deckLayout = layout; }
int32_t CGUIBuffer::GetDeckLayout() { return g_deckLayout; }
void CGUIBuffer::SetFourDeckFlag(bool on) { g_fourDecks = on; }
bool CGUIBuffer::GetFourDeckFlag() { return g_fourDecks; }

// ---- Life.

CGUIBuffer::CGUIBuffer()
{
    SetResizable(true, true);
    // CBigRect takes top, bottom, left, right, so the height comes before the width here and in
    // the calls below.
    m_barNumbers = std::make_unique<CGUISurface>(CBigRect(0, kBarNumberHeight, 0, kBarNumberWidth));
    ReadSlicerColours();
    m_loopOnColour = ColourOfSlot(u"kRGBLoopOnColor");
    m_loopOffColour = ColourOfSlot(u"kRGBLoopOffColor");
    for (int32_t id : kBusMessages)
        RegisterMessageReceiver(id, this);
    // The divisor the ring's columns are painted with. It follows g_divisor only where a full
    // redraw comes with it, so that scrolled-in columns match those already in the ring.
    m_rowDivisor = g_divisor;
}

CGUIBuffer::~CGUIBuffer()
{
    for (int32_t id : kBusMessages)
        UnregisterMessageReceiver(id, this);
    // The deck index and set must still be those used at registration, as they are part of what is
    // unregistered.
    if (m_registeredOutputs)
        for (int32_t id : kOutputs)
            UnregisterUserOutputReceiver(id, this, deckIndex, deckSet);
    if (m_eqRegistered)
        for (int32_t id : kEqInputs)
            UnregisterUserIOReceiver(id, this, deckIndex, deckSet);
    // Another view may have taken this deck's place since; the entry is cleared only while it
    // still points here, or the newer view would be lost.
    if (m_registeredWithDeck)
        if (CVirtualPlayerManager* players = GetComponentPlayerManager(*this))
            if (players->GetWaveformView(deckIndex) == this)
                players->SetWaveformView(deckIndex, nullptr);
    // The style is process-wide, so each view that goes writes the same current value, unless
    // SetStyleStoredOnDestruction switched this off.
    if (g_storeStyle)
        WriteSettingDword(kSettingName, static_cast<uint32_t>(g_style));
}

void CGUIBuffer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Has to come first: it reads the deck index and set that the registrations below are made
    // with.
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUIElement::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    // SetAttributes may run more than once; the flag keeps the receivers from being registered
    // twice and tells the destructor that there is something to undo.
    if (!m_eqRegistered && deckIndex >= 0) {
        for (int32_t id : kEqInputs)
            RegisterUserIOReceiver(id, this, deckIndex, deckSet);
        m_eqRegistered = true;
    }
    if (deckIndex >= 0) {
        if (CVirtualPlayerManager* players = GetComponentPlayerManager(*this)) {
            players->SetWaveformView(deckIndex, this);
            m_registeredWithDeck = true;
        }
        if (!m_registeredOutputs) {
            for (int32_t id : kOutputs)
                RegisterUserOutputReceiver(id, this, deckIndex, deckSet);
            m_registeredOutputs = true;
        }
    }
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"grey_output") {
            const int32_t id = LookupMessageName(value);
            // An output is listened to only when its name is known and the deck is set; otherwise
            // m_greyOutput keeps its value and OnUserOutput does not match it.
            if (id >= 0 && id != kUnknown && deckIndex >= 0) {
                m_greyOutput = id;
                RegisterUserOutputReceiver(id, this, deckIndex, deckSet);
            }
        } else if (name == u"horizontal") {
            m_horizontal = value == u"true";
        } else if (name == u"label") {
            m_label = value;
        } else if (name == u"color") {
            // The top byte is cut off, leaving a 24-bit colour. The background takes it as well,
            // until a highlight output or a mode message changes it.
            m_labelColour = GetColorManager().ParseColor(value) & 0xFFFFFF;
            m_labelBackground = m_labelColour;
        }
    });
    // Decks with index 2 and up carry the label at the right end of a horizontal strip;
    // DrawingArea and DrawLabel both follow this flag.
    if (deckIndex > 1)
        m_labelAtFarEnd = true;
}

// ---- Deck.

void CGUIBuffer::SetSong(CSongInfo* song, CBufferReader* reader)
{
    m_song = song;
    m_reader = reader;
    // Without a song the cache goes too, so Draw takes its empty branch. With a song, the cache is
    // handed over separately through SetCache.
    if (song == nullptr)
        m_cache = nullptr;
    // Equal ends mean no loop to IsColumnInLoop and TintLoopRegion, so the old song's loop cannot
    // tint the new one.
    m_loopStart = m_loopEnd = 0;
    m_loopActive = false;
    // Matches neither 0 nor 1, the two values Draw compares with, so the next draw sees a change
    // and repaints the whole window.
    m_rememberedFormat = -1;
    m_needsFull = true;
    ChildLayoutChanged(true);
    SetDirty(true);
}

void CGUIBuffer::SetCache(VAdariroDodAzadoz* cache)
{
    m_cache = cache;
    m_needsFull = true;
    SetDirty(true);
}

void CGUIBuffer::ConfigureHeight(bool labelShown, int32_t divisor)
{
    m_labelShown = labelShown;
    SetWaveformHeightMode(divisor);
}

// Sets the lasting choice as well as the current height; SetCurrentHeightMode alone leaves the
// choice that a forced full height returns to.
void CGUIBuffer::SetWaveformHeightMode(int32_t divisor)
{
    // Any value but 1 counts as 2, so the divisions by the divisor are never by zero.
    g_preferredDivisor = divisor == 1 ? 1 : 2;
    SetCurrentHeightMode(divisor);
}

void CGUIBuffer::SetInset(bool inset)
{
    if (inset == m_inset)
        return;
    // The ring and the layout size do not depend on the inset, but the margin is painted only by a
    // full draw, hence the request.
    m_inset = inset;
    MarkFull();
    SetDirty(true);
}

void CGUIBuffer::SetCurrentHeightMode(int32_t divisor)
{
    // Dropped so that a later kForceFullWaveforms message counts as a change and is acted on
    // again.
    m_forceFull = false;
    g_divisor = divisor == 1 ? 1 : 2;
    // GetWidth and GetHeight divide by the divisor, so the container has to lay the view out anew.
    ChildLayoutChanged(true);
    MarkFull();
    SetDirty(true);
}

void CGUIBuffer::SetOrientation(bool horizontal)
{
    m_horizontal = horizontal;
    // Turning to vertical leaves the divisor alone; only a horizontal strip may have to be brought
    // down to half height.
    if (!horizontal)
        return;
    // Policy 1 keeps full-height waveforms, policy 2 on a screen at least
    // 900 pixels high, and so does the disconnected mode.
    // (the window's main layer stands in for the screen).
    const int32_t screenHeight = GetMainLayer() ? GetMainLayer()->GetFrameHeight() : 0;
    if (gWaveformPolicy == 1 || (gWaveformPolicy == 2 && screenHeight >= 900) ||
        GetControllerMode() == kDisconnectedMode)
        return;
    // A horizontal strip that no exception above covers goes to half height, while
    // g_preferredDivisor keeps the user's choice.
    m_forceFull = false;
    g_divisor = 2;
    ChildLayoutChanged(true);
}

void CGUIBuffer::SetBeatGridView(bool on)
{
    m_beatGridView = on;
    // The shown grid makes the strip 10 pixels thicker, see GetWidth and GetHeight.
    ChildLayoutChanged(true);
    MarkFull();
    SetDirty(true);
}

CTurntableDecoder* CGUIBuffer::Engine() const
{
    // Null without a deck; the callers test the result before they use it.
    return deckIndex >= 0 ? GetComponentDecoder(*this) : nullptr;
}

// ---- Geometry.

int32_t CGUIBuffer::GetWidth()
{
    // The thickness across the time axis is one pixel per bin or per pair of bins, plus 10 pixels
    // while the grid shows. Along the time axis the figure is a fixed 60, whatever the song.
    const int32_t across = waveform::kBins / g_divisor + (IsBeatGridEnabled() && m_beatGridView ? 10 : 0);
    return m_horizontal ? 60 : across;
}

int32_t CGUIBuffer::GetHeight()
{
    const int32_t across = waveform::kBins / g_divisor + (IsBeatGridEnabled() && m_beatGridView ? 10 : 0);
    return m_horizontal ? across : 60;
}

void CGUIBuffer::SetSize(int32_t width, int32_t height)
{
    // An empty size is ignored and the old ring stays, so a ring that exists has a positive length
    // on both axes.
    if (width <= 0 || height <= 0)
        return;
    CGUIElement::SetSize(width, height);
    // Laying the screen out sets the same size many times: the ring is
    // only made again when the size changes (a full redraw follows).
    if (!m_ring || m_ring->GetFrameWidth() != width || m_ring->GetFrameHeight() != height)
        m_ring = std::make_unique<CGUISurface>(CBigRect(0, height, 0, width));
    m_rowDivisor = g_divisor;
    MarkFull();
    SetDirty(true);
}

void CGUIBuffer::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    // The ring's columns do not depend on the place on the screen, but the label and the margin
    // are painted only by a full draw and have to appear at the new place.
    MarkFull();
    SetDirty(true);
}

int32_t CGUIBuffer::AxisLength() const
{
    // Before the first valid SetSize there is no ring; the length 0 makes the painting code stop
    // early.
    if (!m_ring)
        return 0;
    return m_horizontal ? m_ring->GetFrameWidth() : m_ring->GetFrameHeight();
}

int32_t CGUIBuffer::AcrossLength() const
{
    if (!m_ring)
        return 0;
    return m_horizontal ? m_ring->GetFrameHeight() : m_ring->GetFrameWidth();
}

int32_t CGUIBuffer::GetRingLength() const { return AxisLength(); }

// Gives the pixels of one column as a start, a step and a count, so the painters need not know the
// direction. In a horizontal ring 600 wide, column 1250 starts at x = 50 and steps down by the
// stride; in a vertical one it is row 50 and the step is 1.
SWaveformLine CGUIBuffer::LineAt(int32_t column) const
{
    SWaveformLine line;
    const int32_t length = AxisLength();
    uint32_t* pixels = m_ring ? m_ring->GetPixels() : nullptr;
    // The line keeps its default content here; PaintColumn returns at once on a count that is not
    // positive.
    if (length <= 0 || pixels == nullptr)
        return line;
    const int32_t index = Mod(column, length);
    const int32_t stride = m_ring->GetStride();
    if (m_horizontal) {
        line.first = pixels + index;
        line.step = stride;
    } else {
        line.first = pixels + static_cast<std::ptrdiff_t>(index) * stride;
        line.step = 1;
    }
    line.count = AcrossLength();
    return line;
}

CBigRect CGUIBuffer::DrawingArea() const
{
    CBigRect area = m_rect;
    if (!m_labelShown)
        return area;
    // The label's strip is cut off the start of the axis, or off its right end for a far label.
    // The min and max keep a view shorter than the label from turning inside out.
    if (!m_horizontal)
        area.top = std::min(area.bottom, area.top + kLabelWidth);
    else if (m_labelAtFarEnd)
        area.right = std::max(area.left, area.right - kLabelWidth);
    else
        area.left = std::min(area.right, area.left + kLabelWidth);
    return area;
}

CBigRect CGUIBuffer::InsetArea(const CBigRect& area)
{
    CBigRect inner = area;
    // Each second edge is held at the first one, so an area narrower than two margins becomes
    // empty rather than negative.
    inner.left = std::min(area.right, area.left + kInsetMargin);
    inner.right = std::max(inner.left, area.right - kInsetMargin);
    inner.top = std::min(area.bottom, area.top + kInsetMargin);
    inner.bottom = std::max(inner.top, area.bottom - kInsetMargin);
    return inner;
}

void CGUIBuffer::PaintMargin(const CBigRect& outer, const CBigRect& inner)
{
    SetDrawColor(ToRGB(ColourOfSlot(u"kRGBDeckBackground")));
    // The top and bottom bands take the full width and the side bands only the height between
    // them, so no pixel is filled twice.
    FillRectCurrentColor(CBigRect(outer.top, inner.top, outer.left, outer.right));
    FillRectCurrentColor(CBigRect(inner.bottom, outer.bottom, outer.left, outer.right));
    FillRectCurrentColor(CBigRect(inner.top, inner.bottom, outer.left, inner.left));
    FillRectCurrentColor(CBigRect(inner.top, inner.bottom, inner.right, outer.right));
}

// ---- Units.

double CGUIBuffer::ReadPosition() const
{
    // The order decides: a set position source comes before the frozen grid-edit position, and
    // that before the reader.
    if (m_positionSource)
        return m_positionSource();
    // The frozen position is kept in seconds, while the callers expect samples.
    if (FrozenOnThisDeck())
        return CUserIOGridEditControl::GetFrozenPosition() * SongSampleRate();
    return m_reader ? m_reader->GetDisplayPositionSamples() : 0.0;
}

double CGUIBuffer::SongSampleRate() const
{
    // The fallback also guards the divisions by this rate against an unknown or zero one.
    return m_song && m_song->GetSampleRate() > 0.0 ? m_song->GetSampleRate() : 44100.0;
}

double CGUIBuffer::EngineSpeed() const
{
    double v = m_fallbackSpeed;
    // With a position source the engine's speed is left out as well, so position and width come
    // from the same side.
    if (CTurntableDecoder* engine = Engine(); engine && !m_positionSource)
        v = engine->GetAbsVelocity();
    // Playing backwards has a negative speed; a column's width needs only its size.
    v = std::fabs(v);
    if (!std::isfinite(v) || v == 0.0)
        return m_lastNonZeroSpeed; // a standing deck keeps the last width
    if (v > 2.0 && kZoom > 15)
        v = 2.0;
    return v;
}

double CGUIBuffer::PointsPerSecond() const
{
    if (!m_cache || m_cache->GetFramesPerBlock() <= 0)
        return 0.0;
    // With 44100 samples per second and, say, blocks of 4410 samples holding 60 points, this gives
    // 600 points per second.
    const double rate = m_song && m_song->GetSampleRate() > 0.0 ? m_song->GetSampleRate() : 44100.0;
    return rate * m_cache->GetAnalysisFramesPerBlock() / m_cache->GetFramesPerBlock();
}

double CGUIBuffer::PointOfSamples(double samples) const
{
    if (!m_cache)
        return 0.0;
    const int32_t s = m_cache->GetFramesPerBlock();
    const int32_t p = m_cache->GetAnalysisFramesPerBlock();
    if (s <= 0 || p <= 0)
        return 0.0;
    // Left unrounded, since CentreColumn and SecondsAtPoint need the fraction: with blocks of 4410
    // samples and 60 points, sample 22050 is point 300 and sample 22100 about 300.68.
    return samples * p / s;
}

int32_t CGUIBuffer::ColumnOfPoint(double point) const
{
    const double w = ColumnWidth();
    // Truncates towards zero: at 4 points per column, point 10 lies at 2.5 and so in column 2.
    return w > 0.0 ? TruncToInt(point / w) : 0;
}

int32_t CGUIBuffer::ColumnOfMs(double ms) const
{
    // points(t) = P x blocks + trunc(rest / S x P) with s = t x rate / 1000.
    if (!m_cache)
        return 0;
    const double s = ms * m_sampleRate / 1000.0;
    const int32_t samplesPerBlock = m_cache->GetFramesPerBlock();
    const int32_t pointsPerBlock = m_cache->GetAnalysisFramesPerBlock();
    if (samplesPerBlock <= 0 || pointsPerBlock <= 0)
        return 0;
    // An example at 44100 Hz, with 4410 samples and 60 points per block: 1234 ms is sample
    // 54419.4, so 12 whole blocks and a rest of 1499.4 samples. The rest gives 20.4 points, cut to
    // 20, and the sum is point 740.
    const double blocks = std::trunc(s / samplesPerBlock);
    const double rest = s - samplesPerBlock * blocks;
    const double points = pointsPerBlock * blocks + std::trunc(rest / samplesPerBlock * pointsPerBlock);
    return ColumnOfPoint(points);
}

int32_t CGUIBuffer::CentreColumn() const
{
    // The loop point being adjusted stays in the middle.
    CTurntableDecoder* engine = Engine();
    if (engine && (m_loopInAdjust || m_loopOutAdjust)) {
        // The loop out counts when it alone is adjusted, or when both are and it was begun last.
        const bool out = m_loopOutAdjust && (!m_loopInAdjust || m_outHasPriority);
        const double ms = out ? engine->GetLoopOutMs() : engine->GetLoopInMs();
        // A negative time means the point is not set; the play position is the centre then.
        if (ms >= 0.0)
            return ColumnOfMs(ms);
    }
    return ColumnOfPoint(PointOfSamples(m_position));
}

int32_t CGUIBuffer::ScreenOffsetOfColumn(int32_t column) const
{
    const int32_t length = AxisLength();
    // The ring shows the columns from m_ringEnd - length up to m_ringEnd - 1. With a length of 600
    // and an end of 1300, column 750 is at offset 50 and column 1300 is outside.
    const int32_t offset = column - (m_ringEnd - length);
    return offset >= 0 && offset < length ? offset : -1;
}

double CGUIBuffer::GridSecondsOfPoint(double point) const
{
    if (m_pointsPerBlock <= 0 || m_sampleRate <= 0.0)
        return 0.0;
    // Works with the block sizes and rate that BeginPass copied, so the grid times of one pass all
    // use the same scale.
    return point * m_samplesPerBlock / (static_cast<double>(m_pointsPerBlock) * m_sampleRate);
}

uint32_t CGUIBuffer::ColourOfSlot(const char16_t* name) const
{
    const int32_t slot = CColorManager::GetColorIndex(name);
    // An unknown slot name gives black. The mask leaves 24 bits, the form the painters and ToRGB
    // get.
    return slot >= 0 ? GetColorManager().GetColor(slot) & 0xFFFFFF : 0;
}

void CGUIBuffer::ReadSlicerColours()
{
    for (size_t i = 0; i < m_slicerColours.size(); ++i)
        m_slicerColours[i] = ColourOfSlot(kSlicerSlots[i]);
}

// ---- Update.

void CGUIBuffer::ReadSlicer()
{
    SWaveformSlicer now;
    if (g_slicerSource) {
        // A source that answers false, or a view without a deck, counts as a slicer that is off,
        // whatever the source wrote before returning.
        if (!(deckIndex >= 0 && g_slicerSource(deckIndex, now)))
            now = SWaveformSlicer{};
    } else if (CTurntableDecoder* engine = Engine()) {
        const CSlicer& slicer = engine->Slicer();
        now.on = slicer.IsRunning();
        // The other fields are read only while the slicer runs; otherwise they keep their
        // defaults.
        if (now.on) {
            const CSlicer::SView view = slicer.ReadView();
            now.loop = slicer.IsLoopDomain();
            now.follow = slicer.IsTriggerMovesSlicer();
            now.domainStart = view.domainStart;
            now.domainEnd = view.domainEnd;
            now.sliceStart = view.sliceStart;
            now.sliceEnd = view.sliceEnd;
            now.playhead = view.playhead;
            now.ghostPlayhead = view.ghostPlayhead;
        }
    }
    // The slicer's tints are part of the painted columns, so switching it on or off needs every
    // column again.
    if (now.on != m_slicer.on) {
        SetDirty(true);
        MarkFull();
    }
    if (now.on) {
        if (now.domainStart != m_slicer.domainStart || now.domainEnd != m_slicer.domainEnd)
            MarkFull();
        // The moved slice is flagged for Draw, which answers with a FullRedraw. Moving playheads
        // ask for nothing here: they are drawn over the copied ring and not into it.
        if (now.sliceStart != m_slicer.sliceStart || now.sliceEnd != m_slicer.sliceEnd) {
            m_previousSliceStart = m_slicer.sliceStart;
            m_previousSliceEnd = m_slicer.sliceEnd;
            m_sliceMoved = true;
            SetDirty(true);
        }
        if (now.loop != m_slicer.loop) {
            SetDirty(true);
            MarkFull();
        }
    }
    // Stored last, so that the comparisons above see the state of the tick before.
    m_slicer = now;
}

void CGUIBuffer::Update()
{
    m_position = ReadPosition();
    // Grid edit moves from deck to deck without an output for every view.
    const bool gridEdit = deckIndex >= 0 && deckSet == kDefaultDecks && GetGridEditDeck() == deckIndex;
    if (gridEdit != m_gridEdit) {
        m_gridEdit = gridEdit;
        MarkFull();
    }
    if (m_fullRedraw)
        SetDirty(true);
    CTurntableDecoder* engine = Engine();
    if (m_ring && m_reader) {
        if (engine) {
            const bool in = engine->IsLoopInAdjust();
            const bool out = engine->IsLoopOutAdjust();
            // The adjustment begun last gets the priority. When both begin in the same tick the
            // loop in wins, as it is tested second.
            if (out && !m_loopOutAdjust)
                m_outHasPriority = true;
            if (in && !m_loopInAdjust)
                m_outHasPriority = false;
            m_loopInAdjust = in;
            m_loopOutAdjust = out;
        }
        const int32_t centre = CentreColumn();
        // A tick that stays within the same column asks for no draw on account of the position.
        if (centre != m_centre) {
            m_centre = centre;
            SetDirty(true);
        }
    }
    // m_speed is the speed of the last full redraw. Columns painted at another speed cover another
    // stretch of the song, so old and new ones cannot stand side by side in the ring.
    if (EngineSpeed() != m_speed)
        MarkFull();
    // The song's length learnt later (an MP3's frame scan) moves its end.
    if (m_cache && m_drawnOnce && m_cache->GetSongAnalysisFrames() != m_pointCount)
        MarkFull();
    if (m_song) {
        // A number that stands for the grid's content: the marker count, the first marker's time
        // in microseconds and tempo in thousandths, and each marker's position in thousandths. An
        // edit changes it and so brings a full redraw; no grid gives 0. The unsigned arithmetic
        // may wrap without harm.
        uint64_t signature = 0;
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(m_song)) {
            if (CBeatGrid* grid = holder->Lock()) {
                signature = static_cast<uint64_t>(grid->GetMarkerCount());
                if (const CBeatGridMarker* first = grid->First())
                    signature = signature * 1000003u + static_cast<uint64_t>(std::llround(first->time * 1e6)) +
                                static_cast<uint64_t>(std::llround(first->bpm * 1e3)) * 7919u;
                for (const CBeatGridMarker* m = grid->First(); m; m = grid->Next(m))
                    signature = signature * 31u + static_cast<uint64_t>(std::llround(m->position * 1e3));
                // Unlock belongs only to a Lock that returned a grid, hence its place inside the
                // test.
                holder->Unlock();
            }
        }
        if (signature != m_gridSignature) {
            m_gridSignature = signature;
            MarkFull();
        }
    }
    ReadSlicer();
    // Without a song there are no records to wait for: the request is taken down here, so that one
    // empty draw follows and not one on every tick.
    if (m_needsFull && !m_song) {
        m_needsFull = false;
        SetDirty(true);
        MarkFull();
        return;
    }
    // PaintColumn raises m_needsFull while records are missing, so the view draws again on each
    // tick until they have come.
    if (m_fullRedraw || m_needsFull || m_centre != m_drawnColumn) {
        SetDirty(true);
        return;
    }
    if (m_song) {
        const int32_t format = m_song->IsInformationReady() ? 1 : 0;
        const bool loopActive = engine ? engine->IsLoopActive() : m_loopActive;
        // What is left are changes that move no column: a loop being adjusted, set or switched,
        // and the song's information becoming ready.
        if (m_loopInAdjust || m_loopOutAdjust || m_loopChanged || format != m_rememberedFormat ||
            (m_reader && loopActive != m_loopActive))
            SetDirty(true);
    }
}

void CGUIBuffer::UpdateLoopColumns()
{
    CTurntableDecoder* engine = Engine();
    // Without an engine the loop columns stay as they are.
    if (!engine)
        return;
    const double in = engine->GetLoopInMs();
    const double out = engine->GetLoopOutMs();
    if (in >= 0.0 && out < 0.0) {
        // Being set: from the loop in to the play position.
        m_loopStart = ColumnOfMs(in);
        m_loopEnd = ColumnOfPoint(PointOfSamples(m_position));
        // A loop still being set is shown in the colour of an active one. The changed flag is
        // raised on each call, so the whole window is repainted while its end follows the play
        // position.
        m_loopActive = true;
        m_loopChanged = true;
        return;
    }
    // A point that is not set becomes column 0; with neither set the range is 0..0, which counts
    // as no loop.
    const int32_t start = in >= 0.0 ? ColumnOfMs(in) : 0;
    const int32_t end = out >= 0.0 ? ColumnOfMs(out) : 0;
    const bool active = engine->IsLoopActive();
    if (start != m_loopStart || end != m_loopEnd || active != m_loopActive || m_loopInAdjust || m_loopOutAdjust) {
        m_loopStart = start;
        m_loopEnd = end;
        m_loopActive = active;
        m_loopChanged = true;
    }
    // An adjustment cannot outlast its loop; without this CentreColumn could stay on the loop
    // point after the loop was switched off.
    if (!active)
        m_loopInAdjust = m_loopOutAdjust = false;
}

// ---- Draw.

void CGUIBuffer::Draw()
{
    bool full = m_fullRedraw || m_needsFull;
    // Taken down before painting. Missing records are reported through m_needsFull, which
    // therefore outlives this draw.
    m_fullRedraw = false;
    if (!m_ring || m_ring->GetPixels() == nullptr) {
        m_dirty = false;
        return;
    }
    m_position = ReadPosition();
    if (m_song && m_cache && m_reader) {
        const bool wasChanged = m_loopChanged;
        // Has to run before the choice below: the loop's tint is blended into the ring's pixels
        // and cannot be taken off again, so a moved loop needs a full redraw.
        UpdateLoopColumns();
        const int32_t format = m_song->IsInformationReady() ? 1 : 0;
        if (m_loopInAdjust || m_loopOutAdjust || m_loopChanged || wasChanged || format != m_rememberedFormat)
            full = true;
        // The slice's tint is also in the pixels, so a moved slice rules out scrolling, as does a
        // ring that was never filled.
        if (full || m_sliceMoved || !m_drawnOnce)
            FullRedraw();
        else
            Scroll(CentreColumn());
    } else {
        // Nothing to show: the empty colour and the needle in the middle.
        const uint32_t fill = ColourOfSlot(u"kRGBInfoDisplay");
        const int32_t length = AxisLength();
        for (int32_t c = 0; c < length; ++c)
            PaintFullLine(LineAt(c), fill);
        m_ringEnd = length;
        // Keeps the relation of the other two ways, ring end = centre + length / 2: for a length
        // of 601 the centre is 301 and the end 601.
        m_centre = m_drawnColumn = length - length / 2;
        DrawNeedle(m_centre);
        m_needsFull = false;
        full = true;
    }
    m_drawnOnce = true;

    // Blit: the ring split at the ring end, clipped to the drawing area,
    // inside the margin when the view is inset (the margin in the panel's
    // colour sets the views of four decks apart).
    const CBigRect outer = DrawingArea();
    const CBigRect area = m_inset ? InsetArea(outer) : outer;
    // The margin lies outside the clip below, so ordinary draws leave it alone and it is painted
    // just with a full one.
    if (m_inset && full)
        PaintMargin(outer, area);
    PushClipRect(&area);
    // The leftmost column shown, m_ringEnd - length, has the same remainder as m_ringEnd. For an
    // end of 1300 and a length of 600 it is column 700, at ring place 100; the ring is shown from
    // there to its end and then from 0 to 99.
    const int32_t split = Mod(m_ringEnd, AxisLength());
    if (m_horizontal)
        m_ring->DrawWrappedH(m_rect.left, m_rect.top, split);
    else
        m_ring->DrawWrappedV(m_rect.left, m_rect.top, split);
    if (m_slicer.on)
        DrawSlicerPlayheads();
    PushClipRect(nullptr);
    AddDirtyRect(&outer);
    // DrawingArea leaves the label's strip out, so the scrolling waveform does not overwrite it
    // and a full draw is enough to keep it up.
    if (full && m_labelShown)
        DrawLabel();
    m_sliceMoved = false;
    m_dirty = false;
}

// Opens a painting pass: takes the cache lock and copies what each column needs, so that all
// columns of the pass agree. EndPass must follow on every way out. The grid holder and the song
// data are locked while the cache lock is held, an order to keep.
void CGUIBuffer::BeginPass()
{
    m_inPass = true;
    m_cache->Lock().Enter();
    m_pointCount = m_cache->GetSongAnalysisFrames();
    m_pointsPerBlock = m_cache->GetAnalysisFramesPerBlock();
    m_samplesPerBlock = m_cache->GetFramesPerBlock();
    m_sampleRate = m_song && m_song->GetSampleRate() > 0.0 ? m_song->GetSampleRate() : 44100.0;
    m_formatKnown = m_song && m_song->IsInformationReady();
    m_densityScale = WaveformDensityScale(m_sampleRate, kZoom, m_speed, m_formatKnown);
    // A block found in an earlier pass may be gone, as the lock was let go since; the lookup
    // starts afresh.
    m_passBlock = nullptr;
    m_passBlockFirst = m_passBlockEnd = 0;
    m_style.divisor = m_rowDivisor;
    m_style.colourMode = m_colourMode;
    m_style.gridEdit = m_gridEdit;
    m_style.controllerTint = gControllerTintFlag && m_labelHighlight;
    m_style.blackColour = ColourOfSlot(u"kRGBInfoDisplay");
    // One copy of the grid for the pass.
    m_passGridUsable = false;
    if (IsBeatGridEnabled() && m_beatGridView && m_song) {
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(m_song)) {
            if (CBeatGrid* grid = holder->Lock()) {
                // The copy lets the grid's lock go at once, so that an edit need not wait until
                // the painting is over.
                m_grid = *grid;
                holder->Unlock();
                m_passGridUsable = m_grid.GetMarkerCount() > 0;
            }
        }
    }
    // Needs m_formatKnown from above; without it no markers are gathered.
    RebuildMarkers();
    CTurntableDecoder* engine = Engine();
    m_cueMs = engine ? engine->GetMainCueMs() : -1.0;
}

const CDecodedBlock* CGUIBuffer::PassBlock(int32_t first, int32_t end)
{
    // Points inside the song (the caller's columns are) lie in the block
    // of their index over the points per block, as the cache's own record
    // lookups place them.
    if (first < 0 || end <= first || end > m_pointCount || m_pointsPerBlock <= 0)
        return nullptr;
    // Neighbouring columns mostly fall into the same block, so the last one is kept and FindBlock
    // runs only on leaving it.
    if (first < m_passBlockFirst || end > m_passBlockEnd) {
        const int32_t block = first / m_pointsPerBlock;
        // A span over a block's edge has no single place to be read from. With 60 points per
        // block, points 58 to 61 lie in blocks 0 and 1; the null sends the caller to the copying
        // way.
        if ((end - 1) / m_pointsPerBlock != block)
            return nullptr;
        // A null result is kept with its range as well, so a block that is not there is looked up
        // once and not for every column on it.
        m_passBlock = m_cache->FindBlock(block);
        m_passBlockFirst = block * m_pointsPerBlock;
        m_passBlockEnd = m_passBlockFirst + m_pointsPerBlock;
    }
    return m_passBlock;
}

void CGUIBuffer::EndPass()
{
    if (!m_inPass)
        return;
    m_cache->Lock().Leave();
    m_inPass = false;
}

void CGUIBuffer::RebuildMarkers()
{
    // PaintOverlays stops at the first negative time, so the unused entries at the end have to
    // keep the default one.
    m_markers.fill(SMarker{});
    if (!m_song || !m_formatKnown)
        return;
    size_t n = 0;
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        // Each of the five cue points can give two markers, a start and an end, so up to ten
        // places are filled.
        for (int i = 0; i < 5; ++i) {
            const CSongMarker* cue = m_song->GetCuePoint(i);
            if (cue == nullptr || cue->start < 0)
                continue;
            m_markers[n++] = SMarker{static_cast<double>(cue->start), cue->colour & 0xFFFFFF, SMarker::kCue};
            // An end time makes the cue a loop. An end before its start gets the other shape,
            // which PaintOverlays paints after the end column and not before it.
            if (cue->end >= 0)
                m_markers[n++] = SMarker{static_cast<double>(cue->end), cue->colour & 0xFFFFFF,
                                         cue->end > cue->start ? SMarker::kLoopEndBackwards
                                                               : SMarker::kLoopEndForwards};
        }
    }
    // Only the filled part is sorted; the empty entries must stay behind it.
    std::sort(m_markers.begin(), m_markers.begin() + static_cast<std::ptrdiff_t>(n),
              [](const SMarker& a, const SMarker& b) { return a.timeMs < b.timeMs; });
}

void CGUIBuffer::FullRedraw()
{
    // Fixed first, since the column numbers computed below depend on the width that goes with this
    // speed.
    m_speed = EngineSpeed();
    m_lastNonZeroSpeed = m_speed;
    m_rowDivisor = g_divisor;
    UpdateLoopColumns();
    m_rememberedFormat = m_song->IsInformationReady() ? 1 : 0;
    const int32_t length = AxisLength();
    const int32_t h = length / 2;
    const int32_t centre = CentreColumn();
    // Cleared before the painting and not after it, as PaintColumn sets it again for each column
    // whose records are missing.
    m_needsFull = false;
    BeginPass();
    // Keeps PaintOverlays from tinting the loop, which TintLoopRegion does below for the whole
    // window; the half blend would otherwise be applied twice.
    m_inFullRedraw = true;
    // Exactly one ring length of columns. For a length of 601 and a centre of 1000, h is 300 and
    // the columns are 699 to 1299.
    PaintColumns(centre + h - length, centre + h);
    m_inFullRedraw = false;
    TintLoopRegion(centre);
    if (m_slicer.on) {
        const int32_t ds = SlicerColumn(m_slicer.domainStart);
        const int32_t de = SlicerColumn(m_slicer.domainEnd);
        const uint32_t colour = m_slicerColours[m_slicer.loop ? kEndingsLoop : kEndingsStandard];
        // Two columns mark the domain's start and one its end. The range test matters because
        // LineAt wraps: a column outside the window would be painted over another one inside it.
        for (int32_t c : {ds, ds + 1, de - 1})
            if (c >= centre + h - length && c < centre + h)
                PaintFullLine(LineAt(c), colour);
    }
    // Last, so that the needle covers the tints and the slicer's end lines.
    DrawNeedle(centre);
    EndPass();
    m_centre = m_drawnColumn = centre;
    m_ringEnd = centre + h;
    m_loopChanged = false;
    // Until the song's information is ready the densities are scaled without it, so the redraw is
    // asked for again.
    if (!m_song->IsInformationReady())
        m_needsFull = true;
}

void CGUIBuffer::Scroll(int32_t centre)
{
    const int32_t length = AxisLength();
    const int32_t h = length / 2;
    const int32_t previous = m_drawnColumn;
    const int32_t d = centre - previous;
    if (d >= length || d <= -length) {
        // A jump of a whole window or more.
        FullRedraw();
        return;
    }
    BeginPass();
    // Only the |d| columns that came in are painted, onto the places of those that left. With a
    // length of 600, going from 1000 to 1003 paints 1300 to 1302 over 700 to 702; going from 1000
    // to 997 paints 697 to 699.
    if (d > 0)
        PaintColumns(previous + h, centre + h);
    else if (d < 0)
        PaintColumns(centre + h - length, centre + h - length - d);
    RestoreAndDrawNeedle(previous, centre);
    EndPass();
    m_centre = m_drawnColumn = centre;
    m_ringEnd = centre + h;
}

// The needle is drawn into the ring itself, so after a step its three old columns are painted
// again from the records before it is drawn at the new centre.
void CGUIBuffer::RestoreAndDrawNeedle(int32_t previous, int32_t centre)
{
    const int32_t length = AxisLength();
    const int32_t h = length / 2;
    for (int32_t c = previous - 1; c <= previous + 1; ++c)
        if (c >= centre + h - length && c < centre + h && std::abs(c - centre) <= h)
            PaintColumns(c, c + 1);
    DrawNeedle(centre);
}

void CGUIBuffer::DrawNeedle(int32_t centre)
{
    // The black columns on both sides set the needle off from the waveform.
    PaintFullLine(LineAt(centre - 1), 0x000000);
    PaintFullLine(LineAt(centre), waveform::kNeedleColour);
    PaintFullLine(LineAt(centre + 1), 0x000000);
}

void CGUIBuffer::PaintColumns(int32_t from, int32_t to)
{
    const int32_t length = AxisLength();
    const int32_t across = AcrossLength();
    if (length <= 0 || across <= 0 || m_ring->GetPixels() == nullptr)
        return;
    // A vertical ring can be painted in place; a horizontal one goes through the tile, since
    // stepping down the rows for each single column would touch a new row with every pixel.
    if (!m_horizontal) {
        // A vertical ring's lines are rows already.
        for (int32_t c = from; c < to; ++c)
            PaintColumn(c, LineAt(c));
        return;
    }
    constexpr int32_t kTileColumns = 64; // four cache lines of a ring row: long runs for the stores
    // The tile only grows, so after the first draws at a given size nothing is allocated here.
    if (m_tile.size() < static_cast<size_t>(kTileColumns) * static_cast<size_t>(across))
        m_tile.resize(static_cast<size_t>(kTileColumns) * static_cast<size_t>(across));
    uint32_t* tile = m_tile.data();
    uint32_t* pixels = m_ring->GetPixels();
    const std::ptrdiff_t stride = m_ring->GetStride();
    for (int32_t group = from; group < to; group += kTileColumns) {
        // The tile holds kTileColumns columns of `across` pixels, each
        // column's pixels side by side.
        const int32_t n = std::min(kTileColumns, to - group);
        for (int32_t i = 0; i < n; ++i)
            PaintColumn(group + i, SWaveformLine{tile + static_cast<std::ptrdiff_t>(i) * across, 1, across});
        const int32_t place = Mod(group, length);
        // For a ring of 600, a group of 64 from column 1180 starts at place 580 and would reach
        // 644, so it takes the wrapping way below; from column 1200 it starts at 0 and is copied
        // in one go.
        if (place + n <= length) {
            CopyColumnsToRows(tile, n, across, pixels + place, stride);
            continue;
        }
        // The group wraps round the ring's end (or the ring is shorter than
        // the group): pixel by pixel in column order, so the last column
        // painted at a place is the one left there.
        for (int32_t r = 0; r < across; ++r)
            for (int32_t i = 0; i < n; ++i)
                pixels[r * stride + Mod(static_cast<int64_t>(group) + i, length)] =
                    tile[static_cast<std::ptrdiff_t>(i) * across + r];
    }
}

void CGUIBuffer::PaintColumn(int32_t column, const SWaveformLine& line)
{
    if (line.count <= 0)
        return;
    ++m_paintedColumns;
    const double w = ColumnWidth();
    // The column covers the points from start up to, but not including, start + w; at 4 points per
    // column, column 25 covers 100 to 104.
    const double start = column * w;
    bool painted = false;
    // A column that reaches past either end of the song is painted empty and does not ask for a
    // redraw, since no records will come for it.
    if (m_cache && start >= 0.0 && start + w < m_pointCount) {
        const int32_t first = TruncToInt(start);
        // The band style uses no densities, so it counts as having them from the start.
        bool haveDensity = g_style != 0;
        if (g_style == 0) {
            // The half points of [start, start + w) lie in points
            // trunc(start) .. trunc(start + w), read in place where they
            // lie in one block (the pass holds the cache lock).
            const int32_t end = std::min(TruncToInt(start + w) + 1, m_pointCount);
            int32_t count = 0;
            const CAmplitudeHistogram* records = nullptr;
            if (const CDecodedBlock* block = m_inPass ? PassBlock(first, end) : nullptr;
                block != nullptr && block->histograms.size() >= 2 * static_cast<size_t>(m_pointsPerBlock)) {
                // There are two histograms per point, hence the factor 2: in a block that begins
                // at point 60, point 65 starts at record 10.
                records = &block->histograms[2 * static_cast<size_t>(first - m_passBlockFirst)];
                count = 2 * (end - first);
            }
            // The way for spans over two blocks or blocks without enough histograms in place; the
            // records are copied together into m_histograms.
            if (records == nullptr && m_cache->CopyWaveformRecords(first, end, m_histograms)) {
                records = m_histograms.data();
                count = static_cast<int32_t>(m_histograms.size());
            }
            if (records != nullptr) {
                BuildWaveformDensities(records, count, start, w, m_densityScale, m_record.density);
                haveDensity = true;
            }
        }
        const int32_t end = std::min(TruncToInt(start + w + 1.0), m_pointCount);
        int32_t count = 0;
        const CSpectralRecord* bands = nullptr;
        // Without densities the bands are not looked up either, so a column is painted from
        // complete data or left empty.
        if (const CDecodedBlock* block = m_inPass && haveDensity ? PassBlock(first, end) : nullptr) {
            bands = &block->frameRecordsA[static_cast<size_t>(first - m_passBlockFirst)];
            count = end - first;
        }
        if (bands == nullptr && haveDensity && end > first) {
            if (m_spectral.size() < static_cast<size_t>(end - first))
                m_spectral.resize(static_cast<size_t>(end - first)); // grows only for a wider column
            if (m_cache->CopyFrameRecords(first, end, m_spectral.data(), count))
                bands = m_spectral.data();
        }
        if (bands != nullptr && count > 0) {
            BuildWaveformBands(bands, count, start, w, m_record.bands);
            if (g_style == 0)
                PaintHistogramColumn(line, m_record, m_style);
            else
                PaintBandColumn(line, m_record);
            painted = true;
        }
        if (!painted)
            m_needsFull = true; // records not decoded yet: redraw when they are
    }
    // An empty column still gets its overlays, so markers and grid lines show before the audio is
    // decoded.
    if (!painted)
        PaintEmptyColumn(line, m_style);
    PaintOverlays(column, line);
}

// Paints on top of the waveform in a fixed order, later ones covering earlier ones: slicer tint,
// cue and loop markers, the main cue, the beat grid and then the loop's tint.
void CGUIBuffer::PaintOverlays(int32_t column, const SWaveformLine& line)
{
    if (m_slicer.on)
        PaintSlicerTint(column, line);
    if (m_formatKnown) {
        for (const SMarker& marker : m_markers) {
            if (marker.timeMs < 0.0)
                break;
            const int32_t mc = ColumnOfMs(marker.timeMs);
            switch (marker.kind) {
            case SMarker::kCue:
                // A wedge is 15 columns wide, the marker's own and 7 on each side; the value
                // passed grows by 2 per column, from 0 at the marker to 14 at the edge.
                if (std::abs(mc - column) <= 7)
                    PaintCueWedge(line, 2 * std::abs(mc - column), marker.colour);
                break;
            case SMarker::kLoopEndBackwards:
                // Eight columns that end at the marker; the case below has its eight start there,
                // so the two kinds of loop end point in opposite directions.
                if (column > mc - 8 && column <= mc)
                    PaintLoopEnd(line, 2 * (mc - column), marker.colour);
                break;
            case SMarker::kLoopEndForwards:
                if (column >= mc && column < mc + 8)
                    PaintLoopEnd(line, 2 * (column - mc), marker.colour);
                break;
            }
        }
        if (m_cueMs > 0.0) {
            const int32_t mc = ColumnOfMs(m_cueMs);
            if (std::abs(mc - column) <= 7)
                PaintCueWedge(line, 2 * std::abs(mc - column), 0xFFFFFF);
        }
    }
    if (m_passGridUsable)
        PaintBeatGrid(column, line);
    // Columns painted singly while scrolling get the loop's tint here, since TintLoopRegion runs
    // only in a full redraw.
    if (!m_inFullRedraw && IsColumnInLoop(column))
        BlendColumnHalf(line, m_loopActive ? m_loopOnColour : m_loopOffColour);
}

void CGUIBuffer::PaintBeatGrid(int32_t column, const SWaveformLine& line)
{
    const double w = ColumnWidth();
    const double p = column * w;
    const double seconds = GridSecondsOfPoint(p);
    const double unitSeconds = m_grid.GetSecondsPerUnit();
    const double pointSeconds = GridSecondsOfPoint(1.0);
    // Both values are divisors below; a grid or pass without a scale draws no lines.
    if (unitSeconds <= 0.0 || pointSeconds <= 0.0)
        return;
    const CBeatInfo beat = m_grid.GetBeatInfoAtPosition(seconds / unitSeconds);
    // The beat's position goes from grid units to seconds and then to points, to be compared with
    // the column's own range.
    const double beatPoint = beat.position * unitSeconds / pointSeconds;
    // The range is open at its end, so a beat exactly between two columns belongs to the right one
    // alone and no line is drawn twice.
    if (beatPoint >= p && beatPoint < p + w) {
        // The place in a bar of four, 0 to 3, for beats before the grid's start too: beat -1 is
        // quarter 3.
        const int32_t quarter = Mod(beat.beat, 4);
        uint32_t colour = waveform::kBarLineDim;
        // The first match counts: a grid marker keeps its colour in grid edit as well, where all
        // other lines turn white.
        if (beat.onMarker)
            colour = waveform::kGridMarkerColour;
        else if (m_gridEdit)
            colour = 0xFFFFFF;
        else if (beat.beat < 0)
            colour = waveform::kBarLineDim;
        else if (quarter == 0)
            colour = beat.beat % (4 * kZoom) == 0 ? waveform::kBarLineBright : waveform::kBarLineDim;
        else
            colour = kZoom == 1 ? waveform::kBarLineBright : waveform::kBarLineDim;
        // Bar starts and markers cross the whole strip, the third beat gets a tick of 10 and the
        // second and fourth one of 6. The ticks drop out as kZoom grows, so that the lines do not
        // crowd.
        if (quarter == 0 || beat.onMarker)
            PaintFullLine(line, colour);
        else if (quarter == 2 && kZoom < 8)
            PaintTick(line, 10, colour);
        else if (quarter != 2 && kZoom < 4)
            PaintTick(line, 6, colour);
    }
    PaintBarNumber(column, line, m_grid.TimeToBeat(seconds));
}

void CGUIBuffer::PaintBarNumber(int32_t column, const SWaveformLine& line, double beat)
{
    if (!std::isfinite(beat))
        return;
    // The bar counted from 0, moved down by one before the grid's start: beat 9.5 gives 2, shown
    // as bar 3, and beat -0.5 gives -1, shown as -1.
    const int32_t e = TruncToInt(std::trunc(beat) / 4.0) - (beat < 0.0 ? 1 : 0);
    const int32_t shown = e >= 0 ? e + 1 : e; // no bar 0
    const double pointSeconds = GridSecondsOfPoint(1.0);
    if (pointSeconds <= 0.0)
        return;
    const int32_t anchor = ColumnOfPoint(m_grid.BeatToTime(4.0 * e) / pointSeconds);
    // The column inside the number's picture, which begins 4 columns after the bar line, or 2 in a
    // vertical strip. For a bar line at column 500, column 507 takes the picture's column 3.
    const int32_t j = column - anchor - (m_horizontal ? 4 : 2);
    const int32_t limit = m_horizontal ? kBarNumberWidth : kBarNumberHeight;
    if (j < 0 || j >= limit)
        return;
    uint32_t colour = waveform::kBarLineDim;
    if (m_gridEdit)
        colour = 0xFFFFFF;
    else if (shown > 0 && e % kZoom == 0)
        colour = waveform::kBarLineBright;
    // The picture is drawn again only when the number changes. Its colour does not matter for
    // that, as it comes in with the blend below.
    if (shown != m_barNumber)
        RenderBarNumber(shown, colour);
    if (!m_barNumbers || m_barNumbers->GetPixels() == nullptr)
        return;
    const uint32_t* text = m_barNumbers->GetPixels();
    const int32_t stride = m_barNumbers->GetStride();
    if (m_horizontal) {
        if (j >= m_barNumberWidth)
            return;
        for (int32_t r = 0; r < kBarNumberHeight && r < line.count; ++r)
            line[r] = BlendMasked(line[r], colour, text[static_cast<std::ptrdiff_t>(r) * stride + j]);
    } else {
        for (int32_t x = 0; x < m_barNumberWidth && x + 2 < line.count; ++x)
            line[x + 2] = BlendMasked(line[x + 2], colour, text[static_cast<std::ptrdiff_t>(j) * stride + x]);
    }
}

void CGUIBuffer::RenderBarNumber(int32_t number, uint32_t colour)
{
    m_barNumber = number;
    m_barNumberColour = colour;
    // Stays 0 when the surface cannot be drawn on, and PaintBarNumber then paints nothing.
    m_barNumberWidth = 0;
    if (!m_barNumbers || !m_barNumbers->BeginDraw())
        return;
    const CBigRect box(0, kBarNumberHeight, 0, kBarNumberWidth);
    SetDrawColor(ToRGB(0x000000));
    FillRectCurrentColor(box);
    // Room enough for any int32_t, which takes at most 11 characters and the closing zero.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    std::u16string text;
    for (const char* c = digits; *c; ++c)
        text.push_back(static_cast<char16_t>(*c));
    // Blue text on black: the blue byte is the coverage of each pixel.
    SelectFontByIndex(kBarNumberFont);
    const SRGB black = ToRGB(0x000000);
    SetTextColors(ToRGB(0x0000FF), &black);
    SetTextBackgroundTransparent(true);
    // Held to the picture's width, which is also the limit for reading it back.
    m_barNumberWidth = std::min(kBarNumberWidth, GetTextWidth(text));
    CBigRect textBox = box;
    DrawTextInRect(text, textBox, 0x820);
    m_barNumbers->EndDraw();
}

bool CGUIBuffer::IsColumnInLoop(int32_t column) const
{
    return m_loopStart < m_loopEnd && m_loopStart <= column && column <= m_loopEnd;
}

void CGUIBuffer::TintLoopRegion(int32_t centre)
{
    if (!(m_loopStart < m_loopEnd))
        return;
    int32_t from = m_loopStart, to = m_loopEnd;
    // While a loop point is adjusted its edge follows the window's centre, where CentreColumn
    // keeps that point. With both flags set the one begun last decides, as it does there.
    if (m_outHasPriority && m_loopOutAdjust) {
        to = centre;
    } else if (m_outHasPriority && m_loopInAdjust) {
        from = centre;
    } else if (m_loopInAdjust) {
        from = centre;
    } else if (m_loopOutAdjust) {
        to = centre;
    }
    const int32_t length = AxisLength();
    const int32_t h = length / 2;
    // Cut to the window; LineAt wraps, so a column beyond it would tint some other column of the
    // ring.
    from = std::max(from, centre + h - length);
    to = std::min(to, centre + h);
    const uint32_t colour = m_loopActive ? m_loopOnColour : m_loopOffColour;
    for (int32_t c = from; c < to; ++c)
        BlendColumnHalf(LineAt(c), colour);
}

int32_t CGUIBuffer::SlicerColumn(double seconds) const
{
    return ColumnOfPoint(PointOfSamples(seconds * m_sampleRate));
}

void CGUIBuffer::PaintSlicerTint(int32_t column, const SWaveformLine& line)
{
    const int32_t ds = SlicerColumn(m_slicer.domainStart);
    const int32_t de = SlicerColumn(m_slicer.domainEnd);
    const int32_t ss = SlicerColumn(m_slicer.sliceStart);
    const int32_t se = SlicerColumn(m_slicer.sliceEnd);
    // The current slice takes precedence over the domain's pattern, so a column gets one of the
    // two tints and not both.
    if (column >= ss && column < se) {
        BlendColumnHalf(line, m_slicerColours[m_slicer.loop ? kSlicerLoop
                                                            : (m_slicer.follow ? kSlicerFollow : kSlicerStandard)]);
        return;
    }
    if (column < ds || column >= de || de <= ds)
        return;
    // The domain is shown as eight equal slices in two alternating colours. For a domain from
    // column 100 to 260 a slice is 20 columns; column 145 gives 2.25, so i = 2, the third slice,
    // which takes the odd colour since the names count from 1.
    const double sliceLength = (de - ds) / 8.0;
    const int32_t i = static_cast<int32_t>(std::floor((column - ds) / sliceLength));
    const bool even = i % 2 == 0;
    SlicerColour slot = even ? kDomainOdd : kDomainEven;
    if (m_slicer.loop)
        slot = even ? kDomainOddLooped : kDomainEvenLooped;
    else if (m_slicer.follow)
        slot = even ? kDomainOddFollow : kDomainEvenFollow;
    TintDarkPixels(line, m_slicerColours[slot]);
}

void CGUIBuffer::DrawSlicerPlayheads()
{
    auto drawAt = [&](double seconds, uint32_t colour) {
        if (seconds < 0.0)
            return;
        // The ring's place is of no use here, as the line is drawn on the screen after the copy; a
        // playhead outside the window gives -1 and is left out.
        const int32_t offset = ScreenOffsetOfColumn(SlicerColumn(seconds));
        if (offset < 0)
            return;
        SetDrawColor(ToRGB(colour));
        CBigRect line = m_rect;
        if (m_horizontal) {
            line.left = m_rect.left + offset;
            line.right = line.left + 1;
        } else {
            line.top = m_rect.top + offset;
            line.bottom = line.top + 1;
        }
        FillRectCurrentColor(line);
    };
    // The ghost goes first, so the real playhead covers it where both fall on the same column.
    drawAt(m_slicer.ghostPlayhead, m_slicerColours[m_slicer.loop ? kLoopGhost : kStandardGhost]);
    drawAt(m_slicer.playhead, m_slicerColours[kPlayhead]);
}

void CGUIBuffer::DrawLabel()
{
    CBigRect strip = m_rect;
    // The strip must be the very part that DrawingArea cuts off; a change to one has to be made in
    // the other.
    if (!m_horizontal)
        strip.bottom = std::min(m_rect.bottom, m_rect.top + kLabelWidth);
    else if (m_labelAtFarEnd)
        strip.left = std::max(m_rect.left, m_rect.right - kLabelWidth);
    else
        strip.right = std::min(m_rect.right, m_rect.left + kLabelWidth);
    SetDrawColor(ToRGB(m_labelBackground));
    FillRectCurrentColor(strip);
    const bool grey = m_colourMode == 1;
    SelectFontByIndex(grey ? kThruFont : kLabelFont);
    SetTextBackgroundTransparent(true);
    SetTextColors(ToRGB(m_labelText), nullptr);
    CBigRect textBox = strip;
    DrawTextInRect(grey ? std::u16string(u"THRU") : m_label, textBox, kTextCentred);
    SetDrawColor(ToRGB(ColourOfSlot(u"kRGBBackground")));
    CBigRect edge = strip;
    // The one-pixel line lies on the side of the label that faces the waveform.
    if (!m_horizontal)
        edge.top = edge.bottom - 1;
    else if (m_labelAtFarEnd)
        edge.right = edge.left + 1;
    else
        edge.left = edge.right - 1;
    FillRectCurrentColor(edge);
    // Draw reports only the drawing area as dirty, which leaves this strip out.
    AddDirtyRect(&strip);
}

// ---- Messages.

bool CGUIBuffer::OnMessage(int32_t id, void* data, void* sender)
{
    (void)sender;
    // These messages carry their on or off state in the pointer itself: null is off, anything else
    // on.
    const bool flag = data != nullptr;
    switch (id) {
    case kSongMarkerChanged:
        // The message goes to every view; only the one that shows the marked song goes on to the
        // redraw below.
        if (data != static_cast<void*>(m_song) || m_song == nullptr)
            return false;
        [[fallthrough]];
    case kUpdateLoopPanel:
        m_rememberedFormat = -1;
        m_needsFull = true;
        SetDirty(true);
        return true;
    case kJogWheelInA:
    case kJogWheelInB:
        // The A messages are for deck index 0 and the B messages for 1; other decks leave their
        // flags alone.
        if (deckIndex == (id == kJogWheelInA ? 0 : 1)) {
            m_loopInAdjust = flag;
            if (flag)
                m_outHasPriority = false;
        }
        return false;
    case kJogWheelOutA:
    case kJogWheelOutB:
        if (deckIndex == (id == kJogWheelOutA ? 0 : 1)) {
            m_loopOutAdjust = flag;
            if (flag)
                m_outHasPriority = true;
        }
        return false;
    case kForceFullWaveforms:
        if (flag != m_forceFull) {
            m_forceFull = flag;
            // The end of a forced full height returns to the user's choice, which may itself be
            // the full height; no new layout is needed then.
            const int32_t wanted = flag ? 1 : g_preferredDivisor;
            if (wanted != g_divisor) {
                g_divisor = wanted;
                ChildLayoutChanged(true);
            }
        }
        return false;
    case kUpdateWaveforms:
        MarkFull();
        SetDirty(true);
        return false;
    case kBufferSize:
        ChildLayoutChanged(true);
        return false;
    case kConnectedMode:
        m_labelColour = ColourOfSlot(deckIndex % 2 == 0 ? u"kRGBRightDeckText" : u"kRGBLeftDeckText");
        if (m_labelHighlight)
            m_labelBackground = m_labelColour;
        return false;
    case kDisconnectedMode:
        SetOrientation(true);
        return false;
    case kNS6Mode:
        m_labelAtFarEnd = false;
        MarkFull();
        SetDirty(true);
        m_labelColour = ColourOfSlot(deckIndex <= 1 ? u"kRGBRightDeckText" : u"kRGBLeftDeckText");
        return false;
    case kUpdateColors:
        m_colourMode = 0; // the particular profile of mode 2 is not among the built-in ones
        // The slicer's colours are copies of the colour manager's and would stay the old ones
        // without this.
        ReadSlicerColours();
        MarkFull();
        SetDirty(true);
        return false;
    default:
        return false;
    }
}

bool CGUIBuffer::OnUserIOMessage(int32_t id, const UserIO_MessageData&)
{
    // The view only listens in; returning false leaves the message unclaimed.
    if (id == kDeckEQHi || id == kDeckEQMid || id == kDeckEQLo) {
        MarkFull();
        SetDirty(true);
    }
    return false;
}

void CGUIBuffer::OnUserOutput(const UserIO_MessageData& message)
{
    const int32_t value = message.GetInt();
    // Tested first, so an output chosen in the layout as grey_output keeps that meaning even if
    // its id is one of those below.
    if (m_greyOutput >= 0 && message.id == m_greyOutput) {
        m_colourMode = value != 0 ? 1 : 0;
    } else if (message.id == kViewBeatgrid) {
        m_beatGridView = value != 0;
        ChildLayoutChanged(true);
    } else if (message.id == kGridEditMode) {
        m_gridEdit = deckIndex >= 0 && deckSet == kDefaultDecks && GetGridEditDeck() == deckIndex;
    } else if (message.id == kLayoutOptions && GetControllerMode() != kDisconnectedMode) {
        if (message.property != 0)
            return;
        // Layouts 1 and 2 stand the waveforms upright, the others lay them flat.
        SetOrientation(!(value == 1 || value == 2));
        // Sent over the bus, so that the other views follow too; only layout 2 forces the full
        // height, and any other value ends it.
        SendInternalMessage(kForceFullWaveforms, reinterpret_cast<void*>(static_cast<intptr_t>(value == 2)), this);
        m_labelAtFarEnd = value == 1 || value == 2 || deckIndex > 1;
    } else {
        // Other outputs work as the label's highlight: 1 gives black text on the deck's colour, 0
        // white text on black. Further values return before the redraw.
        if (value == 1) {
            m_labelHighlight = true;
            m_labelBackground = m_labelColour;
            m_labelText = 0x000000;
        } else if (value == 0) {
            m_labelHighlight = false;
            m_labelBackground = 0x000000;
            m_labelText = 0xFFFFFF;
        } else {
            return;
        }
    }
    MarkFull();
    SetDirty(true);
}

// ---- Mouse.

bool CGUIBuffer::FrozenOnThisDeck() const
{
    // There is one frozen position for the program, so it applies only to the deck now in grid
    // edit and only within the default deck set.
    return deckIndex >= 0 && deckSet == kDefaultDecks && CUserIOGridEditControl::IsFrozen() &&
           GetGridEditDeck() == deckIndex;
}

bool CGUIBuffer::GridEditByMouse() const
{
    return IsBeatGridEnabled() && m_beatGridView && m_gridEdit && Engine() != nullptr;
}

double CGUIBuffer::MsPerPixel() const
{
    // One pixel is one column of zoom points at normal speed; a point is
    // the cache's whole milliseconds per block over its points per block.
    if (!m_cache || m_cache->GetAnalysisFramesPerBlock() <= 0)
        return 0.0;
    const CBufferParameters* parameters = m_cache->GetParameters();
    double msPerBlock = parameters != nullptr ? parameters->MillisecondsPerBlock() : 0.0;
    // Takes the block's length from its samples when the parameters give none.
    if (msPerBlock <= 0.0 && m_cache->GetFramesPerBlock() > 0)
        msPerBlock = 1000.0 * m_cache->GetFramesPerBlock() / SongSampleRate();
    // With a kZoom of 3 and blocks of 100 ms holding 60 points, for example, a pixel is worth 5
    // ms.
    return kZoom * msPerBlock / m_cache->GetAnalysisFramesPerBlock();
}

double CGUIBuffer::SecondsAtPoint(const SGUIPoint& point) const
{
    // t = (offset - trunc(L / 2) + C') x zoom x v points, C' the unrounded
    // centre column.
    const int32_t offset = m_horizontal ? point.x - m_rect.left : point.y - m_rect.top;
    const double pointsPerColumn = ColumnWidth();
    const double centre = pointsPerColumn > 0.0 ? PointOfSamples(ReadPosition()) / pointsPerColumn : 0.0;
    // With a length of 600, 4 points per column and the centre at 1000, offset 350 is (350 - 300 +
    // 1000) x 4 = point 4200. At 4410 samples and 60 points per block that is sample 308700, or 7
    // s at 44100 Hz.
    const double points = (offset - AxisLength() / 2 + centre) * pointsPerColumn;
    if (!m_cache || m_cache->GetAnalysisFramesPerBlock() <= 0)
        return 0.0;
    const double samples = points * m_cache->GetFramesPerBlock() / m_cache->GetAnalysisFramesPerBlock();
    return samples / SongSampleRate();
}

bool CGUIBuffer::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    CTurntableDecoder* engine = Engine();
    if (point == nullptr || engine == nullptr)
        return false;
    m_lastMouse = *point;
    // Without Alt the press takes hold of the song itself; with Alt it edits the grid.
    if ((modifiers & platform::kModifierAlt) == 0) {
        m_dragging = true;
        // While the position is frozen the drag moves that position, so the engine's platter is
        // left alone.
        if (!FrozenOnThisDeck()) {
            engine->PlatterTouch(EHold::kPress, ETouch::kScratch);
            // Remembered so that MouseUp releases the platter only if it was pressed here, even if
            // the frozen state changed during the drag.
            m_touchedEngine = true;
        }
        return false;
    }
    if (!GridEditByMouse())
        return false;
    CUserIOPlayers* players = GetUserIOPlayers();
    CVirtualPlayerManager* manager = GetComponentPlayerManager(*this);
    if (players == nullptr)
        return false;
    const double t = SecondsAtPoint(*point);
    if ((modifiers & platform::kModifierShift) != 0) {
        players->RemoveGridMarker(manager, deckIndex, t);
        players->CommitGrid(manager, deckIndex);
        return false;
    }
    CBeatGridHolder* holder = players->GetGridHolder(manager, deckIndex);
    CBeatGrid* grid = holder != nullptr ? holder->Lock() : nullptr;
    if (grid == nullptr)
        return false;
    m_grab = EGrab::kNone;
    m_markerMoved = false;
    CBeatGridMarker* nearest = grid->FindNearestMarker(t);
    CBeatGridMarker* governing = grid->FindMarkerAtSeconds(t);
    // A press within half a beat of the nearest marker moves it: at 0.5 s per beat a marker at 10
    // s is caught at 10.2 s but not at 10.3 s. A press before a marker that is both nearest and
    // governing moves it from any distance. Elsewhere the drag bends the governing marker's tempo.
    if (nearest != nullptr &&
        (std::fabs(nearest->time - t) < nearest->secondsPerBeat / 2.0 || (nearest == governing && t < nearest->time))) {
        m_grab = EGrab::kMove;
        // The slot is kept and not the pointer, because the grid is unlocked between the mouse
        // events and may change.
        m_grabSlot = grid->SlotOf(nearest);
    } else if (governing != nullptr) {
        m_grab = EGrab::kTempo;
        m_grabSlot = grid->SlotOf(governing);
        m_grabPosition = t;
    }
    holder->Unlock();
    return false;
}

bool CGUIBuffer::MouseMove(const SGUIPoint* point)
{
    if (point == nullptr)
        return false;
    // Last minus new: dragging to the left, or up in a vertical strip, is positive and moves
    // forward in the song, as if the strip were pulled along.
    const int32_t pixels = m_horizontal ? m_lastMouse.x - point->x : m_lastMouse.y - point->y;
    // Stored before the early returns, so that a move without effect is not added to the next one.
    m_lastMouse = *point;
    CTurntableDecoder* engine = Engine();
    if (pixels == 0 || engine == nullptr)
        return false;
    const double ms = pixels * MsPerPixel();
    if (m_dragging) {
        if (FrozenOnThisDeck()) {
            CUserIOGridEditControl::MoveFrozenPosition(ms / 1000.0);
            SetDirty(true);
        } else if (m_touchedEngine) {
            // 1 platter unit is 1.8 s of audio at the platter's scale.
            engine->ScratchMove(ms / 1000.0 * engine->GetPlatterScale() / CPlatterControl::kSecondsPerPlatterUnit);
        }
    }
    if (m_grab == EGrab::kNone)
        return false;
    CUserIOPlayers* players = GetUserIOPlayers();
    CBeatGridHolder* holder = players ? players->GetGridHolder(GetComponentPlayerManager(*this), deckIndex) : nullptr;
    CBeatGrid* grid = holder != nullptr ? holder->Lock() : nullptr;
    if (grid == nullptr)
        return false;
    // The slot may no longer hold a marker if the grid changed since the press; the move is then
    // ignored.
    if (CBeatGridMarker* marker = grid->MarkerAt(m_grabSlot)) {
        const double seconds = ms / 1000.0;
        if (m_grab == EGrab::kTempo) {
            grid->SetTempoAtMarker(marker, m_grabPosition, -seconds);
            // The held place follows the mouse: a drag to the right has negative seconds, so the
            // position grows and the next step starts from there.
            m_grabPosition -= seconds;
        } else if (CBeatGridMarker* moved = grid->MoveMarker(marker, marker->position - seconds / marker->secondsPerUnit)) {
            // A moved marker may land in another slot, and the next move has to find it again.
            m_grabSlot = grid->SlotOf(moved);
        }
        // The live grid changes with each move, but the commit waits for MouseUp, so one drag
        // makes one edit.
        m_markerMoved = true;
        holder->BumpVersion();
        holder->MarkLiveChanged();
    }
    holder->Unlock();
    return false;
}

bool CGUIBuffer::MouseUp(const SGUIPoint*, uint32_t)
{
    CTurntableDecoder* engine = Engine();
    if (m_touchedEngine && engine != nullptr)
        engine->PlatterTouch(EHold::kRelease, ETouch::kScratch);
    // Cleared even when the engine has gone, so that a later release cannot reach an engine that
    // was not pressed.
    m_touchedEngine = false;
    m_dragging = false;
    // A press without a move leaves the grid as it was and commits nothing.
    if (m_grab != EGrab::kNone && m_markerMoved)
        if (CUserIOPlayers* players = GetUserIOPlayers())
            players->CommitGrid(GetComponentPlayerManager(*this), deckIndex);
    m_grab = EGrab::kNone;
    m_grabSlot = -1;
    m_markerMoved = false;
    return false;
}

bool CGUIBuffer::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    const uint32_t wanted = platform::kModifierAlt;
    const uint32_t refused = platform::kModifierShift | platform::kModifierCtrl;
    // Alt alone sets a marker; Alt with Shift is the removal in MouseDown, so it must not set one
    // again on the second click.
    if (point == nullptr || (modifiers & wanted) == 0 || (modifiers & refused) != 0 || !GridEditByMouse())
        return false;
    CUserIOPlayers* players = GetUserIOPlayers();
    if (players == nullptr)
        return false;
    CVirtualPlayerManager* manager = GetComponentPlayerManager(*this);
    players->SetGridMarker(manager, deckIndex, SecondsAtPoint(*point));
    players->CommitGrid(manager, deckIndex);
    return false;
}
