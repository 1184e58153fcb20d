#include "audio/LevelMeterLink.h"

#include <atomic>

namespace {

std::atomic<LevelMeterBinder> gBinder{nullptr};

} // namespace

void SetLevelMeterBinder(LevelMeterBinder binder) { gBinder.store(binder); }

void BindLevelMeter(const char16_t* meterName, const SLevelMeterSources& sources)
{
    if (LevelMeterBinder binder = gBinder.load())
        binder(meterName, sources);
}
