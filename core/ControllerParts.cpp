/*
 * Holds the process-wide plug-in points between the controller and other subsystems: a hook table
 * indexed by part, a set of optional calls and a device layer factory. Subsystems fill them in and
 * the controller reads them back.
 */
#include "core/ControllerParts.h"

#include <array>

namespace {

constexpr size_t kPartCount = static_cast<size_t>(EControllerPart::Count);

std::array<ControllerPartHooks, kPartCount> g_partHooks{};
ControllerPartCalls g_calls{};
std::unique_ptr<CControllerDeviceLayer> (*g_deviceLayerFactory)() = nullptr;

// Indexed by enum value, so the order must follow EControllerPart: LoopSlotDigits is 10 and finds
// the eleventh name.
const char* const kPartNames[kPartCount] = {
    "batch analyser",   "status progress bar", "BPM graph",        "overview builders",
    "preview overview builder", "batch analyser panel", "dropout indicator", "calibrators",
    "recorder panel",      "deck elements",    "loop slot digits",
    "tempo display",    "MIDI presets list",   "auto-loop managers", "routing menus",
};

} // namespace

void SetControllerPartHooks(EControllerPart part, ControllerPartHooks hooks)
{
    // Count equals the array size, so using it as an index would write one past the end.
    if (part != EControllerPart::Count)
        g_partHooks[static_cast<size_t>(part)] = hooks;
}

const ControllerPartHooks& GetControllerPartHooks(EControllerPart part)
{
    static const ControllerPartHooks kNone{};
    return part == EControllerPart::Count ? kNone : g_partHooks[static_cast<size_t>(part)];
}

void ClearControllerPartHooks()
{
    // Only forgets the hooks; no destroy hook is called here.
    g_partHooks.fill(ControllerPartHooks{});
    g_calls = ControllerPartCalls{};
    g_deviceLayerFactory = nullptr;
}

const char* ControllerPartName(EControllerPart part)
{
    return part == EControllerPart::Count ? "" : kPartNames[static_cast<size_t>(part)];
}

ControllerPartCalls& GetControllerPartCalls() { return g_calls; }

void SetControllerDeviceLayerFactory(std::unique_ptr<CControllerDeviceLayer> (*factory)())
{
    g_deviceLayerFactory = factory;
}

std::unique_ptr<CControllerDeviceLayer> (*GetControllerDeviceLayerFactory())() { return g_deviceLayerFactory; }
