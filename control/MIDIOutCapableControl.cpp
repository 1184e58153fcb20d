/*
 * Posts change messages for bound controls and looks controls up by name through two replaceable
 * function pointers, each null until installed.
 */
#include "control/MIDIOutCapableControl.h"

#include "control/MIDIDrivableControl.h"
#include "core/MessageBus.h"

#include <atomic>

namespace {
std::atomic<MIDIControlFinder> gControlFinder{nullptr};
std::atomic<MIDIOutControlFinder> gOutControlFinder{nullptr};
} // namespace

void CMIDIOutCapableControl::AnnounceMIDIOutputChange()
{
    // A change skipped while unbound is not replayed here once a rule binds the control.
    if (HasMIDIOutput())
        PostInternalMessage(kMIDIOutCapableControlChanged, this, this);
}

void SetMIDIControlFinder(MIDIControlFinder finder)
{
    gControlFinder.store(finder);
}

CMIDIDrivableControl* FindMIDIDrivableControl(const std::u16string& name)
{
    // Loaded once so the null test and the call use the same pointer, even if another thread
    // replaces it meanwhile.
    const MIDIControlFinder finder = gControlFinder.load();
    return finder && !name.empty() ? finder(name) : nullptr;
}

void SetMIDIOutControlFinder(MIDIOutControlFinder finder)
{
    gOutControlFinder.store(finder);
}

CMIDIOutCapableControl* FindMIDIOutCapableControl(const std::u16string& name)
{
    const MIDIOutControlFinder finder = gOutControlFinder.load();
    // An empty name gives null without reaching the finder.
    return finder && !name.empty() ? finder(name) : nullptr;
}
