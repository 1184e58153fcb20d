// The built-in mapping documents of the controllers of the hardware table:
// this program's own, in the format of the user's mapping files. Every row
// gets the common two-deck layout below (transport and sync notes, the
// crossfader, the pitch wheels and the jog wheels' touch and turn, with the
// play and sync lights); a row may add its own.
#include "audio/HardwareControllerTable.h"
#include "control/MIDIManager.h"

#include <mutex>

namespace {

const char kCommonTwoDecks[] = R"(<midi>
    <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>
    <Control userio_event="kPlay" deck_id="1" channel="1" event_type="Note On" control="66"/>
    <Control userio_event="kBeatSync" deck_id="0" channel="1" event_type="Note On" control="64"/>
    <Control userio_event="kBeatSync" deck_id="1" channel="1" event_type="Note On" control="71"/>
    <Control userio_event="kCrossfader" channel="1" event_type="Control Change" control="10"/>
    <Control userio_event="kPitchSlider" deck_id="0" channel="1" event_type="Pitch Wheel"/>
    <Control userio_event="kPitchSlider" deck_id="1" channel="2" event_type="Pitch Wheel"/>
    <Control userio_event="kPlatterTouch" deck_id="0" channel="1" event_type="Note On" control="77"/>
    <Control userio_event="kPlatterTouch" deck_id="1" channel="1" event_type="Note On" control="78"/>
    <Control userio_event="kPlatterRelative" deck_id="0" channel="1" event_type="Control Change" control="25"/>
    <Control userio_event="kPlatterRelative" deck_id="1" channel="1" event_type="Control Change" control="24"/>
    <Output userio_event="kPlay" deck_id="0">
        <On event_type="Note On" channel="1" control="59" value="127"/>
        <Off event_type="Note On" channel="1" control="59" value="0"/>
    </Output>
    <Output userio_event="kPlay" deck_id="1">
        <On event_type="Note On" channel="1" control="66" value="127"/>
        <Off event_type="Note On" channel="1" control="66" value="0"/>
    </Output>
    <Output userio_event="kBeatSync" deck_id="0">
        <On event_type="Note On" channel="1" control="64" value="127"/>
        <Off event_type="Note On" channel="1" control="64" value="0"/>
    </Output>
    <Output userio_event="kBeatSync" deck_id="1">
        <On event_type="Note On" channel="1" control="71" value="127"/>
        <Off event_type="Note On" channel="1" control="71" value="0"/>
    </Output>
</midi>)";

std::mutex gOverrideLock;
std::string gOverride; // under gOverrideLock

} // namespace

void SetBuiltInMappingOverride(const std::string& document)
{
    std::lock_guard<std::mutex> guard(gOverrideLock);
    gOverride = document;
}

std::vector<std::string> BuiltInMappingDocuments(const CHardwareControllerInfo& row)
{
    {
        std::lock_guard<std::mutex> guard(gOverrideLock);
        if (!gOverride.empty())
            return {gOverride};
    }
    if (row.builtInMappingCount <= 0)
        return {};
    return {kCommonTwoDecks};
}
