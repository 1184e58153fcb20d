#include "audio/LevelMeterLink.h"

#include <atomic>

namespace {

std::atomic<LevelMeterBinder> gBinder{nullptr};
std::atomic<LimiterLampBinder> gLampBinder{nullptr};

} // namespace

void SetLevelMeterBinder(LevelMeterBinder binder) { gBinder.store(binder); }

void BindLevelMeter(const char16_t* meterName, const SLevelMeterSources& sources)
{
    if (LevelMeterBinder binder = gBinder.load())
        binder(meterName, sources);
}

void SetLimiterLampBinder(LimiterLampBinder binder) { gLampBinder.store(binder); }

void BindLimiterLamp(const char16_t* lampName, const CLimiter* limiter)
{
    if (LimiterLampBinder binder = gLampBinder.load())
        binder(lampName, limiter);
}
