#pragma once

#include <cstdint>
#include <string>

// Usage events for the analytics client. The client lives in a higher layer
// (online/); it plugs its sender in here, and every part of the program
// reports through SendAnalyticsEvent. Without a sender (the client was never
// started, or tracking is off) an event goes nowhere.
//
// Threads: any non-audio thread. The sender is set at start-up and cleared
// at shutdown on the GUI thread, while no other thread reports.
using AnalyticsEventSender = bool (*)(const std::string& category, const std::string& action,
                                      const std::string& label, int32_t value);

void SetAnalyticsEventSender(AnalyticsEventSender sender);
AnalyticsEventSender GetAnalyticsEventSender();

// One event (texts in UTF-8; value -1 means none). False when no sender is
// set or the sender refused it.
bool SendAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                        int32_t value);

// Screen views ("Offline"), the same way.
using AnalyticsViewSender = bool (*)(const std::string& screenName);
void SetAnalyticsViewSender(AnalyticsViewSender sender);
bool SendAnalyticsView(const std::string& screenName);
