#pragma once

#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <cstdint>

// CUserIOSlicerControl: the slicer of one default deck from a controller:
// eight slice pads, the quantisation and domain-size controls and the loop
// and follow toggles; it lights the pad of the slice being played and the
// quantisation buttons. Every value lives in the deck engine's slicer.
//
// Threads: made and deleted with its deck on the GUI thread; messages
// arrive on the delivering thread (a controller's MIDI thread), outputs are
// built on the GUI thread. It keeps no state of its own.
class CUserIOSlicerControl : public CUserIODeckController,
                             public CUserOutputController,
                             public CUserIOMessageReceiver {
public:
    CUserIOSlicerControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOSlicerControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t id) override;

    // The quantisation (steps of 24 per slice) of a knob at 0..1.
    static int32_t QuantizationOfKnob(float value);
    // The domain size (beats) of a knob at 0..1: a power of two, 2..128.
    static int32_t DomainSizeOfKnob(float value);
};
