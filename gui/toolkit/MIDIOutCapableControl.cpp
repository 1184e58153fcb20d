/*
 * Posts a control's output change, only while its output flag is set.
 */
#include "gui/toolkit/MIDIOutCapableControl.h"

#include "core/MessageBus.h"

void CMIDIOutCapableControl::AnnounceMIDIOutputChange()
{
    if (HasMIDIOutput())
        PostInternalMessage(kMIDIOutCapableControlChanged, this, this);
}
