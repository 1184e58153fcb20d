/*
 * Forwards usage events and screen views to two function pointers that are set independently of
 * each other. They are atomics, so installing or clearing one never shows a reporting thread a
 * torn pointer.
 */
#include "core/AnalyticsEvents.h"

#include <atomic>

namespace {

std::atomic<AnalyticsEventSender> g_sender{nullptr};
std::atomic<AnalyticsViewSender> g_viewSender{nullptr};

} // namespace

void SetAnalyticsEventSender(AnalyticsEventSender sender) { g_sender.store(sender); }

AnalyticsEventSender GetAnalyticsEventSender() { return g_sender.load(); }

bool SendAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                        int32_t value)
{
    // One load serves both the test and the call; reading g_sender twice could test a set pointer
    // and then call a null one.
    const AnalyticsEventSender sender = g_sender.load();
    return sender != nullptr && sender(category, action, label, value);
}

void SetAnalyticsViewSender(AnalyticsViewSender sender) { g_viewSender.store(sender); }

bool SendAnalyticsView(const std::string& screenName)
{
    const AnalyticsViewSender sender = g_viewSender.load();
    return sender != nullptr && sender(screenName);
}
