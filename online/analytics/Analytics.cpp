/*
 * Owns the process's single analytics client and connects it to the program's start-up, shutdown
 * and event senders. StartStep collects the settings and creates the client; from then on core
 * events and views go through the Send functions to the default tracker, whose hits the dispatcher
 * sends. Callers find the client by asking SharedInstance with null arguments, which never creates
 * one. At shutdown the exit event has to be sent before DeleteStep removes the client.
 */
#include "online/analytics/Analytics.h"

#include "core/AnalyticsEvents.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "core/Version.h"

#include <cstdlib>

namespace GAI {

namespace {

// A local static is built on first use, so the holder does not depend on the initialization order
// of other source files.
std::unique_ptr<Analytics>& Holder()
{
    static std::unique_ptr<Analytics> holder;
    return holder;
}

} // namespace

Analytics* Analytics::SharedInstance(const char* appName, const char* appVersion, const char* storeBase,
                                     const DispatchOptions* options)
{
    // Tested before the arguments, which is what makes a call with nulls a plain look-up; an
    // existing client also ignores new options.
    if (Holder())
        return Holder().get();
    if (!appName || !appVersion || !storeBase)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    Holder().reset(new Analytics(appName, appVersion, storeBase, options ? *options : DispatchOptions{}));
    return Holder().get();
}

void Analytics::DeleteSharedInstance() { Holder().reset(); }

Analytics::Analytics(const std::string& appName, const std::string& appVersion, const std::string& storeBase,
                     const DispatchOptions& options)
    : m_appName(appName), m_appVersion(appVersion)
{
    m_store = std::make_unique<DataStoreSqlite>(storeBase + ".gai");
    // A promise cannot be copied; sharing it lets the start-up function that captures it be
    // copied.
    auto clientId = std::make_shared<std::promise<std::string>>();
    m_clientId = clientId->get_future().share();
    DataStore* store = m_store.get();
    m_dispatcher = std::make_unique<Dispatcher>(store, false, kDispatchPeriod, options, [store, clientId] {
        // The store must be open before the client id is looked up in it. Setting the promise then
        // releases whoever waits on m_clientId.
        store->Open();
        clientId->set_value(LoadOrCreateClientId(*store));
    });
}

// The order matters: trackers hold the dispatcher's raw pointer, and the dispatcher holds the
// store's. Left to member destruction, the dispatcher, declared last, would go before the
// trackers.
Analytics::~Analytics()
{
    m_default = nullptr;
    m_trackers.clear(); // end-of-session hits into the queue
    m_dispatcher.reset();
    m_store.reset();
}

// The map owns trackers through unique_ptr, so a returned pointer stays valid as others are added,
// until the client is deleted.
Tracker* Analytics::GetTracker(const std::string& trackingId)
{
    if (auto found = m_trackers.find(trackingId); found != m_trackers.end())
        return found->second.get();
    auto tracker = std::make_unique<TrackerImpl>(m_dispatcher.get(), m_clientId, trackingId, m_appName, m_appVersion);
    Tracker* made = tracker.get();
    m_trackers.emplace(trackingId, std::move(tracker));
    if (!m_default)
        m_default = made;
    return made;
}

void StartAnalyticsTracker(const std::string& appName, const std::string& appVersion, const std::string& storeBase,
                           const std::string& trackingId, const bool& optOut, const DispatchOptions* options)
{
    Analytics* client = Analytics::SharedInstance(appName.c_str(), appVersion.c_str(), storeBase.c_str(), options);
    if (!client)
        return;
    // Also applied when the client already exists, even though the names and options are then
    // ignored.
    client->SetOptOut(optOut);
    client->GetTracker(trackingId);
}

bool SendAnalyticsView(const std::string& screenName)
{
    Analytics* client = Analytics::SharedInstance(nullptr, nullptr, nullptr);
    return client && client->DefaultTracker() && client->DefaultTracker()->SendViewHit(screenName);
}

bool SendAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                        const int32_t* value)
{
    Analytics* client = Analytics::SharedInstance(nullptr, nullptr, nullptr);
    return client && client->DefaultTracker() &&
           client->DefaultTracker()->SendEventHit(category, action, label, value);
}

namespace {

bool AnalyticsEnabledSetting()
{
    // The 1 stands when the setting is absent, so analytics are on by default.
    uint32_t enabled = 1;
    ReadSettingDword(u"analytics_enabled", enabled);
    return enabled != 0;
}

// An empty stored text counts as missing and gives the fallback too.
std::string TextSetting(const char16_t* name, const std::string& fallback)
{
    std::u16string value;
    if (!ReadSettingString(name, value) || value.empty())
        return fallback;
    return WideToUtf8(value);
}

// Adapts the by-value number of the core sender to the pointer SendAnalyticsEvent takes; -1 still
// means no value.
bool SendCoreEvent(const std::string& category, const std::string& action, const std::string& label, int32_t value)
{
    return SendAnalyticsEvent(category, action, label, &value);
}

bool SendCoreView(const std::string& screenName) { return SendAnalyticsView(screenName); }

bool StartStep(const CBigRect&)
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root))
        return false;
    DispatchOptions options;
    options.endpoint = TextSetting(u"analytics_endpoint", options.endpoint);
    options.caFile = TextSetting(u"analytics_ca_file", "");
    uint32_t number = 0;
    if (ReadSettingDword(u"analytics_max_hits", number))
        options.maxQueuedHits = number;
    // Minutes become milliseconds, 240 giving 14,400,000; the double factor avoids the 32-bit wrap
    // that would begin at 71,583 minutes.
    if (ReadSettingDword(u"analytics_max_age_minutes", number))
        options.maxHitAgeMs = number * 60000.0;
    const char* diagnostics = std::getenv("TARVEX_ANALYTICS_DIAGNOSTICS");
    options.diagnostics = diagnostics && std::string(diagnostics) == "1";
    // A stored opt-out holds from the first hit on.
    const bool optOut = !AnalyticsEnabledSetting();
    // With the suffix added by the constructor, the store file is DJ.gai in the library root
    // folder.
    StartAnalyticsTracker(kAppName, WideToUtf8(GetVersionText()), WideToUtf8(root) + "/DJ",
                          TextSetting(u"analytics_tracking_id", kDefaultTrackingId), optOut, &options);
    SetAnalyticsEventSender(&SendCoreEvent);
    SetAnalyticsViewSender(&SendCoreView);
    return Analytics::SharedInstance(nullptr, nullptr, nullptr) != nullptr;
}

void ExitEventStep()
{
    int32_t none = -1;
    SendAnalyticsEvent("Exit", "Exited Cleanly", "true", &none);
    // Requested after the exit event, so that the event is part of what gets dispatched.
    if (Analytics* client = Analytics::SharedInstance(nullptr, nullptr, nullptr))
        client->DispatchNow();
}

void DeleteStep()
{
    // The senders are removed first, so that no core event is routed to a client being deleted.
    SetAnalyticsEventSender(nullptr);
    SetAnalyticsViewSender(nullptr);
    Analytics::DeleteSharedInstance();
}

} // namespace

// The stored value serves the next start; the running client is switched at once, with the flag
// inverted because it takes an opt-out.
void SetAnalyticsEnabled(bool enabled)
{
    WriteSettingDword(u"analytics_enabled", enabled ? 1 : 0);
    if (Analytics* client = Analytics::SharedInstance(nullptr, nullptr, nullptr))
        client->SetOptOut(!enabled);
}

void InstallAnalyticsSteps()
{
    SetGlobalStepHooks(EGlobalStep::Analytics, GlobalStepHooks{StartStep, DeleteStep});
    // The exit event has no start part, only a shutdown action.
    SetGlobalStepHooks(EGlobalStep::AnalyticsExitEvent, GlobalStepHooks{nullptr, ExitEventStep});
}

} // namespace GAI
