/*
 * Turns slicer pads, knobs and buttons into calls on CUserIOPlayers, and the slicer's state back
 * into controller lights and values. Both directions begin by reading a fresh SUserIOSlicerState
 * through ReadSlicer, so toggles and comparisons start from what the engine reports at that
 * moment. The knob functions map a 0..1 position to a quantisation or a beat count, and
 * QuantizationOfButton serves the button presses as well as their lights. The constructor
 * registers the two id lists, and the destructor has to take back the same lists with the same
 * deck and set.
 */
#include "control/UserIOSlicerControl.h"

#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kSlicerPadCount = 8;
constexpr int32_t kSlicerInputs[] = {kSlice1, kSlice2, kSlice3, kSlice4, kSlice5, kSlice6, kSlice7, kSlice8,
                                     kSliceQuantization, kSliceDomainSize, kSlicerToggleLooped,
                                     kSlicerToggleFollow, kSliceQuantization3, kSliceQuantization6,
                                     kSliceQuantization12, kSliceQuantization24};
constexpr int32_t kSlicerOutputs[] = {kSlice1, kSlice2, kSlice3, kSlice4, kSlice5, kSlice6, kSlice7, kSlice8,
                                      kSliceDomainSize, kSliceQuantization, kSliceQuantization3,
                                      kSliceQuantization6, kSliceQuantization12, kSliceQuantization24};

// The quantisation each button sets, in step units.
int32_t QuantizationOfButton(int32_t id)
{
    switch (id) {
    case kSliceQuantization3:
        return 3;
    case kSliceQuantization6:
        return 6;
    case kSliceQuantization12:
        return 12;
    case kSliceQuantization24:
        return 24;
    default:
        return 0;
    }
}

} // namespace

// The limits lie halfway between the positions 3/24, 6/24, 12/24 and 24/24 that MakeOutputMessage
// reports, so a reported value maps back to its own step: 12 goes out as 0.5 and returns as 12. A
// NaN fails the three comparisons and gives 24.
int32_t CUserIOSlicerControl::QuantizationOfKnob(float value)
{
    if (value < 0.1875f)
        return 3;
    if (value < 0.375f)
        return 6;
    if (value < 0.75f)
        return 12;
    return 24;
}

int32_t CUserIOSlicerControl::DomainSizeOfKnob(float value)
{
    const double v = std::isfinite(value) ? value : 0.0;
    // Adding 0.5 makes the cast round to the nearest exponent: 0 gives 1 and so 2 beats, 0.5 gives
    // 4 and so 16, 1 gives 7 and so 128. The inner clamp comes before the cast because converting
    // a double outside the int32_t range is undefined.
    const int32_t n = std::clamp(static_cast<int32_t>(std::clamp(v * 6.0 + 1.0 + 0.5, 0.0, 100.0)), 1, 7);
    return 1 << n;
}

CUserIOSlicerControl::CUserIOSlicerControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    // Both base classes have a deckSet, so the output side's own copy is set by its qualified
    // name.
    CUserOutputController::deckSet = set;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kSlicerInputs, kSlicerOutputs, this, this, deck, set);
}

CUserIOSlicerControl::~CUserIOSlicerControl()
{
    UnregisterUserIOController(kSlicerInputs, kSlicerOutputs, this, this, CUserIODeckController::deck,
                               CUserIODeckController::deckSet);
}

bool CUserIOSlicerControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOSlicerState slicer;
    const int32_t player = CUserIODeckController::deck;
    if (players == nullptr || !players->ReadSlicer(manager, player, slicer))
        return false;
    if (id >= kSlice1 && id <= kSlice8) {
        const int32_t pad = id - kSlice1;
        // Pads beyond the slice count wrap round: with four slices, pad index 6 plays slice 2. The
        // max keeps a count of 0 from dividing by zero. A release passes -1 in place of a slice.
        if (IsUserIOPress(message))
            players->PressSlice(manager, player, pad % std::max(slicer.sliceCount, 1));
        else
            players->PressSlice(manager, player, -1);
        return true;
    }
    switch (id) {
    case kSlicerToggleLooped:
        if (IsUserIOPress(message))
            players->SetSlicerLoop(manager, player, !slicer.loop);
        return true;
    case kSlicerToggleFollow:
        if (IsUserIOPress(message))
            players->SetSlicerFollow(manager, player, !slicer.follow);
        return true;
    case kSliceQuantization:
        players->SetSlicerQuantization(manager, player, QuantizationOfKnob(message.GetFloat()));
        return true;
    case kSliceQuantization3:
    case kSliceQuantization6:
    case kSliceQuantization12:
    case kSliceQuantization24:
        if (IsUserIOPress(message))
            players->SetSlicerQuantization(manager, player, QuantizationOfButton(id));
        return true;
    case kSliceDomainSize: {
        // The slicer keeps sizes within 2..64: a knob at its end does not
        // restart it again and again.
        const int32_t size = DomainSizeOfKnob(message.GetFloat());
        // The comparison uses the clamped size but the call passes the raw one: at the knob's end
        // 128 clamps to 64, equals a stored 64, and no call is made.
        if (std::clamp(size, 2, 64) != slicer.domainSize)
            players->SetSlicerDomainSize(manager, player, size);
        return true;
    }
    default:
        return false;
    }
}

int32_t CUserIOSlicerControl::GetValueKind(int32_t id)
{
    if (id == kSliceQuantization || id == kSliceDomainSize)
        return kUserIOFloatKind;
    return CUserOutputController::GetValueKind(id);
}

UserIO_MessageData* CUserIOSlicerControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                             int32_t outputDeck, int32_t property)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOSlicerState slicer;
    const bool known = players != nullptr && players->ReadSlicer(manager, outputDeck, slicer);
    const int32_t set = CUserOutputController::deckSet;
    if (id >= kSlice1 && id <= kSlice8) {
        if (!known)
            return nullptr;
        const int32_t pad = id - kSlice1;
        return MakeUserIOIntOutput(spare, id, set, outputDeck, pad < kSlicerPadCount && slicer.currentSlice == pad, property);
    }
    // Drops whatever a failed read may have left, so that the knobs and buttons report the default
    // state; the pads above return no message in that case.
    if (!known)
        slicer = SUserIOSlicerState{};
    switch (id) {
    case kSliceQuantization:
        return MakeUserIOFloatOutput(spare, id, set, outputDeck, slicer.quantization / 24.0f, property);
    case kSliceDomainSize:
        return MakeUserIOFloatOutput(spare, id, set, outputDeck, static_cast<float>(slicer.domainSize), property);
    case kSliceQuantization3:
    case kSliceQuantization6:
    case kSliceQuantization12:
    case kSliceQuantization24:
        // Lit while the slicer runs, so a stopped slicer shows no quantisation button even though
        // its quantisation is still set.
        return MakeUserIOIntOutput(spare, id, set, outputDeck,
                                   slicer.running && slicer.quantization == QuantizationOfButton(id), property);
    default:
        return nullptr;
    }
}
