#pragma once

#include "control/MIDIOutputManager.h"

// CMIDIOutputManagerZarno: the output manager of the controllers of the
// built-in table. It holds its lights back from construction until the
// controller's own start-up messages (its table row's) have been sent,
// after the row's start-up delay, by the first RefreshAll.
//
// Threads: RefreshAll runs on the device thread (the built-in mapping
// load); the delay blocks that thread, as the row asks.
class CMIDIOutputManagerZarno : public CMIDIOutputManager {
public:
    CMIDIOutputManagerZarno(intptr_t deviceIndex, std::u16string deviceName);
    void RefreshAll() override;
};

// The sleep of the start-up delay (tests replace it to move their clock).
using MIDIStartupSleep = void (*)(uint32_t milliseconds);
void SetMIDIStartupSleepForTesting(MIDIStartupSleep sleep);
// Sleeps through the installed sleep (the device thread's start-up waits).
void MIDIStartupSleepFor(uint32_t milliseconds);
