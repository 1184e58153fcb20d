/*
 * Turns tracker calls into form-encoded hits and hands them to the HitStore. The public send
 * methods pack their arguments into a map and call Send, which under the lock settles a pending
 * client id, freezes the identity values, has BuildHit check, merge and encode the parameters, and
 * passes the hit on. A session runs from the constructor, which marks the first hit "sc" =
 * "start", to the destructor, which sends the closing hit, so the store must outlive the tracker.
 */
#include "online/analytics/Tracker.h"

#include "platform/EventHttpClient.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace GAI {

namespace {

// Indexed by HitKind, as is the list of required keys below, so all three must keep the same order
// and length.
const char* const kKindNames[] = {"appview", "event", "transaction", "item", "exception", "timing", "social"};

const std::array<std::vector<std::string>, 7>& RequiredParameters()
{
    static const std::array<std::vector<std::string>, 7> required = [] {
        std::array<std::vector<std::string>, 7> lists = {{
            {"cd"},
            {"ec", "ea"},
            {"ti", "ta"},
            {"ti", "in", "ic", "iv", "iq", "ip"},
            {"exd", "exf"},
            {"utc", "utt", "utv", "utl"},
            {"sn", "sa", "st"},
        }};
        // Puts the three keys that every kind needs in front: an event hit then requires an, tid,
        // cid, ec and ea.
        for (auto& list : lists)
            list.insert(list.begin(), {"an", "tid", "cid"});
        return lists;
    }();
    return required;
}

// A number truncated toward zero, 0 for what is not a finite number in range.
long long Truncated(double value)
{
    // The test comes first because converting NaN or a value outside long long is undefined; 9e18
    // lies just under the limit. 2.9 gives 2 and -2.9 gives -2.
    return std::isfinite(value) && std::abs(value) < 9e18 ? static_cast<long long>(value) : 0;
}

} // namespace

double NowMilliseconds()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string EncodeValue(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unsigned, so bytes from 0x80 up still give a valid table index: 0xC3 splits into 12 and 3
    // and is written %C3.
    for (unsigned char c : value) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ScreenResolutionText()
{
    int width = 0, height = 0;
    if (!platform::DesktopSize(width, height))
        return {};
    return std::to_string(width) + "x" + std::to_string(height);
}

// Cuts the first non-empty variable down to language and territory. "de_DE.UTF-8" gives "de-DE";
// "es_419" gives "es", because a territory must be 2 or 3 letters; "C" and "POSIX" fail the length
// test and give "en-US".
std::string UserLanguageText()
{
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // language[_TERRITORY][.codeset][@modifier]
    const size_t end = locale.find_first_of(".@");
    if (end != std::string::npos)
        locale.resize(end);
    const size_t split = locale.find('_');
    const std::string language = locale.substr(0, split);
    const std::string territory = split == std::string::npos ? std::string() : locale.substr(split + 1);
    auto letters = [](const std::string& text) {
        if (text.size() < 2 || text.size() > 3)
            return false;
        for (char c : text)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return false;
        return true;
    };
    if (!letters(language) || language == "C")
        return "en-US";
    return territory.empty() || !letters(territory) ? language : language + "-" + territory;
}

std::optional<Hit> BuildHit(int kind, const HitParameters& parameters)
{
    if (kind < 0 || kind > 6)
        return std::nullopt;
    // Only presence counts, so a key with empty text passes. A client id that was never set stops
    // the hit here.
    for (const std::string& key : RequiredParameters()[static_cast<size_t>(kind)])
        if (!parameters.Has(key))
            return std::nullopt;
    ParameterMap merged = parameters.Merged();
    // Set after the merge, so the kind wins over a "t" among the parameters.
    merged["t"] = kKindNames[kind];
    Hit hit;
    for (const auto& [key, value] : merged) {
        if (!hit.url.empty())
            hit.url += '&';
        hit.url += key + "=" + EncodeValue(value);
    }
    hit.url += "&v=" + hit.version;
    hit.timestamp = NowMilliseconds();
    return hit;
}

TrackerImpl::TrackerImpl(HitStore* store, const std::string& clientId, const std::string& trackingId,
                         const std::string& appName, const std::string& appVersion)
    : m_store(store)
{
    SetClientId(clientId);
    SetTrackingId(trackingId);
    SetAppName(appName);
    SetAppVersion(appVersion);
    m_parameters.SetNextHit("sc", "start");
    const std::string screen = ScreenResolutionText();
    if (!screen.empty())
        m_parameters.SetStanding("sr", screen);
    m_parameters.SetStanding("ul", UserLanguageText());
}

// SetIdentity ignores the empty id passed on, so "cid" stays unset until the future is taken. The
// future is stored in the body because SetClientId, called by the other constructor, clears it.
TrackerImpl::TrackerImpl(HitStore* store, std::shared_future<std::string> clientId, const std::string& trackingId,
                         const std::string& appName, const std::string& appVersion)
    : TrackerImpl(store, std::string(), trackingId, appName, appVersion)
{
    m_pendingClientId = std::move(clientId);
}

void TrackerImpl::TakePendingClientId()
{
    if (!m_pendingClientId.valid())
        return;
    // Blocks until the id is ready. Clearing the future afterwards makes GetClientId read "cid"
    // instead.
    const std::string id = m_pendingClientId.get();
    m_pendingClientId = {};
    SetIdentity("cid", id);
}

TrackerImpl::~TrackerImpl()
{
    if (!m_active)
        return;
    // Replaces a "start" still waiting when no hit was ever sent.
    m_parameters.SetNextHit("sc", "end");
    Send(kViewHit, {{"cd", "exit"}});
}

// Ignores empty text, so a value can't be blanked, and any change after the first Send, so the
// identity stays the same for the rest of the session.
void TrackerImpl::SetIdentity(const char* key, const std::string& text)
{
    if (text.empty() || m_sent)
        return;
    m_parameters.SetStanding(key, text);
}

void TrackerImpl::SetAnonymizeIp(bool on)
{
    if (on)
        m_parameters.SetStanding("aip", "1");
    else
        m_parameters.Erase("aip");
}

bool TrackerImpl::Send(int kind, const ParameterMap& parameters)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Must come before m_sent is set, or SetIdentity would drop the id.
    TakePendingClientId();
    m_sent = true;
    m_parameters.AddNextHit(parameters);
    std::optional<Hit> hit = BuildHit(kind, m_parameters);
    // Cleared even when the hit was refused, so its parameters can't leak into the next one.
    m_parameters.ClearNextHit();
    return hit && m_store && m_store->PutHit(*hit);
}

bool TrackerImpl::SendViewHit(const std::string& screenName)
{
    if (!m_active || screenName.empty())
        return false;
    return Send(kViewHit, {{"cd", screenName}});
}

bool TrackerImpl::SendEventHit(const std::string& category, const std::string& action, const std::string& label,
                               const int32_t* value)
{
    if (!m_active)
        return false;
    ParameterMap parameters = {{"ec", category}, {"ea", action}, {"el", label}};
    if (value && *value != -1)
        parameters["ev"] = std::to_string(*value);
    return Send(kEventHit, parameters);
}

bool TrackerImpl::SendTransactionHit(const Transaction* transaction)
{
    if (!m_active || !transaction)
        return false;
    bool all = Send(kTransactionHit, {{"ti", transaction->id}, {"ta", transaction->affiliation}});
    for (const TransactionItem& item : transaction->items) {
        // Sent before the && is evaluated, so items after a refused one still go out. Send locks
        // per hit, so hits from other threads may fall in between.
        const bool taken = Send(kItemHit, {{"ti", transaction->id},
                                           {"ic", item.code},
                                           {"in", item.name},
                                           {"iv", item.category},
                                           {"iq", std::to_string(item.quantity)},
                                           {"ip", std::to_string(Truncated(item.price))}});
        all = all && taken;
    }
    return all;
}

bool TrackerImpl::SendExceptionHit(bool fatal, const std::string& description)
{
    if (!m_active)
        return false;
    return Send(kExceptionHit, {{"exd", description}, {"exf", fatal ? "1" : "0"}});
}

bool TrackerImpl::SendTimingHit(const std::string& category, double time, const std::string& name,
                                const std::string& label)
{
    if (!m_active)
        return false;
    // The time goes out as a whole number: 1234.9 is sent as 1234.
    return Send(kTimingHit, {{"utc", category}, {"utt", std::to_string(Truncated(time))}, {"utv", name}, {"utl", label}});
}

bool TrackerImpl::SendSocialHit(const std::string& network, const std::string& action, const std::string& target)
{
    if (!m_active)
        return false;
    return Send(kSocialHit, {{"sn", network}, {"sa", action}, {"st", target}});
}

} // namespace GAI
