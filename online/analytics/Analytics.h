#pragma once

#include "online/analytics/DataStore.h"
#include "online/analytics/Dispatcher.h"
#include "online/analytics/Tracker.h"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace GAI {

// The usage-analytics client, one per process: the trackers, the store and
// the dispatcher. Reached through SharedInstance; null before it is started.
//
// Threads: the GUI thread (creation, trackers, opt-out, dispatch requests);
// the dispatcher runs its own thread, which first opens the store and reads
// (or makes) the client id: start-up does not wait for the disk, and the
// first hit waits for the id.
class Analytics {
public:
    // The client when it exists, whatever the arguments; otherwise null when
    // any argument is null, else a new client (store file `storeBase` +
    // ".gai").
    static Analytics* SharedInstance(const char* appName, const char* appVersion, const char* storeBase,
                                     const DispatchOptions* options = nullptr);
    // Deletes the client (the end-of-session hit goes into the queue, the
    // dispatcher's thread stops, hits in flight go back, the store closes).
    static void DeleteSharedInstance();

    ~Analytics();

    // The tracker of `trackingId`, made on first use; the first one made is
    // the default tracker.
    Tracker* GetTracker(const std::string& trackingId);
    Tracker* DefaultTracker() const { return m_default; }
    void DispatchNow() { m_dispatcher->RequestDispatch(); }
    void SetOptOut(bool optOut) { m_dispatcher->SetOptOut(optOut); }
    Dispatcher& GetDispatcher() { return *m_dispatcher; }
    DataStore& GetStore() { return *m_store; }

    static constexpr double kDispatchPeriod = 120.0;

private:
    Analytics(const std::string& appName, const std::string& appVersion, const std::string& storeBase,
              const DispatchOptions& options);

    std::map<std::string, std::unique_ptr<Tracker>> m_trackers;
    Tracker* m_default = nullptr;
    std::string m_appName, m_appVersion;
    std::unique_ptr<DataStore> m_store;
    std::shared_future<std::string> m_clientId; // read or made once the store is open
    std::unique_ptr<Dispatcher> m_dispatcher;
};

// The front end. Start once; the opt-out flag is applied before the first
// hit can be made.
void StartAnalyticsTracker(const std::string& appName, const std::string& appVersion, const std::string& storeBase,
                           const std::string& trackingId, const bool& optOut, const DispatchOptions* options = nullptr);
// False (and nothing is made) before the start.
bool SendAnalyticsView(const std::string& screenName);
// `value` -1 (or null) means none.
bool SendAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                        const int32_t* value);

// The program's wiring: the start-up and shutdown steps of the client
// (core/GlobalManagers.h) and the event sender of core/AnalyticsEvents.h.
// Settings: "analytics_enabled" (32-bit, 0 opts out; absent means enabled),
// "analytics_tracking_id" (default "UA-4817262-07"), "analytics_endpoint"
// (a URL), "analytics_ca_file" (https: trusted authorities),
// "analytics_max_hits" (10,000) and "analytics_max_age_minutes" (240);
// TARVEX_ANALYTICS_DIAGNOSTICS=1 in the environment prints post statuses.
void InstallAnalyticsSteps();
// Applies the "Enable Analytics" switch: stores "analytics_enabled" and
// sets the running client's opt-out.
void SetAnalyticsEnabled(bool enabled);

constexpr const char* kDefaultTrackingId = "UA-4817262-07";
constexpr const char* kAppName = "Tarvex DJ zarno";

} // namespace GAI
