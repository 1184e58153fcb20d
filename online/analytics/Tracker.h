#pragma once

#include "online/analytics/Hit.h"
#include "online/analytics/HitParameters.h"

#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace GAI {

struct TransactionItem {
    std::string code, name, category;
    double price = 0.0;
    int32_t quantity = 0;
};

struct Transaction {
    std::string id, affiliation;
    std::vector<TransactionItem> items;
};

// Turns views and events into hits. Texts are UTF-8.
class Tracker {
public:
    virtual ~Tracker() = default;
    virtual bool SendViewHit(const std::string& screenName) = 0;
    // `value` -1 (or null) means none.
    virtual bool SendEventHit(const std::string& category, const std::string& action, const std::string& label,
                              const int32_t* value) = 0;
    virtual bool SendTransactionHit(const Transaction* transaction) = 0;
    virtual bool SendExceptionHit(bool fatal, const std::string& description) = 0;
    virtual bool SendTimingHit(const std::string& category, double time, const std::string& name,
                               const std::string& label) = 0;
    virtual bool SendSocialHit(const std::string& network, const std::string& action, const std::string& target) = 0;
    virtual void Deactivate() = 0;
    virtual std::string GetTrackingId() const = 0;
    virtual void SetAppName(const std::string& text) = 0;
    virtual std::string GetAppName() const = 0;
    virtual void SetAppId(const std::string& text) = 0;
    virtual std::string GetAppId() const = 0;
    virtual void SetAppVersion(const std::string& text) = 0;
    virtual std::string GetAppVersion() const = 0;
    virtual void SetAnonymizeIp(bool on) = 0;
    virtual bool GetAnonymizeIp() const = 0;
    virtual void SetNumberA(double value) = 0;
    virtual double GetNumberA() const = 0;
    virtual std::string GetClientId() const = 0;
    virtual void SetReferrer(const std::string& text) = 0;
    virtual std::string GetReferrer() const = 0;
    virtual void SetCampaign(const std::string& text) = 0;
    virtual std::string GetCampaign() const = 0;
    virtual void SetNumberB(double value) = 0;
    virtual double GetNumberB() const = 0;
    virtual void SetViewportSize(const std::string& text) = 0;
};

enum HitKind : int { kViewHit = 0, kEventHit, kTransactionHit, kItemHit, kExceptionHit, kTimingHit, kSocialHit };

class TrackerImpl final : public Tracker {
public:
    TrackerImpl(HitStore* store, const std::string& clientId, const std::string& trackingId,
                const std::string& appName, const std::string& appVersion);
    // The client id still being read from the store on another thread: the
    // first hit (or GetClientId) waits for it; a SetClientId before then
    // replaces it.
    TrackerImpl(HitStore* store, std::shared_future<std::string> clientId, const std::string& trackingId,
                const std::string& appName, const std::string& appVersion);
    // The closing hit of the session ("sc" = "end", view "exit") unless
    // deactivated.
    ~TrackerImpl() override;

    bool SendViewHit(const std::string& screenName) override;
    bool SendEventHit(const std::string& category, const std::string& action, const std::string& label,
                      const int32_t* value) override;
    bool SendTransactionHit(const Transaction* transaction) override;
    bool SendExceptionHit(bool fatal, const std::string& description) override;
    bool SendTimingHit(const std::string& category, double time, const std::string& name,
                       const std::string& label) override;
    bool SendSocialHit(const std::string& network, const std::string& action, const std::string& target) override;
    void Deactivate() override { m_active = false; }
    std::string GetTrackingId() const override { return m_parameters.Get("tid"); }
    void SetAppName(const std::string& text) override { SetIdentity("an", text); }
    std::string GetAppName() const override { return m_parameters.Get("an"); }
    void SetAppId(const std::string& text) override { SetIdentity("aid", text); }
    std::string GetAppId() const override { return m_parameters.Get("aid"); }
    void SetAppVersion(const std::string& text) override { SetIdentity("av", text); }
    std::string GetAppVersion() const override { return m_parameters.Get("av"); }
    void SetAnonymizeIp(bool on) override;
    bool GetAnonymizeIp() const override { return m_parameters.Get("aip") == "1"; }
    void SetNumberA(double value) override { m_numberA = value; }
    double GetNumberA() const override { return m_numberA; }
    std::string GetClientId() const override
    {
        return m_pendingClientId.valid() ? m_pendingClientId.get() : m_parameters.Get("cid");
    }
    void SetReferrer(const std::string& text) override { m_parameters.SetStanding("dr", text); }
    std::string GetReferrer() const override { return m_parameters.Get("dr"); }
    void SetCampaign(const std::string& text) override { m_parameters.SetStanding("cn", text); }
    std::string GetCampaign() const override { return m_parameters.Get("cn"); }
    void SetNumberB(double value) override { m_numberB = value; }
    double GetNumberB() const override { return m_numberB; }
    void SetViewportSize(const std::string& text) override { m_parameters.SetStanding("vp", text); }

    void SetClientId(const std::string& text)
    {
        m_pendingClientId = {};
        SetIdentity("cid", text);
    }
    void SetTrackingId(const std::string& text) { SetIdentity("tid", text); }

private:
    void SetIdentity(const char* key, const std::string& text);
    bool Send(int kind, const ParameterMap& parameters);
    void TakePendingClientId();

    bool m_sent = false;
    bool m_active = true;
    HitParameters m_parameters;
    std::shared_future<std::string> m_pendingClientId; // valid until taken
    std::mutex m_lock;
    HitStore* m_store;
    double m_numberA = 0.0;
    double m_numberB = 30.0;
};

// A hit of `kind` from the parameters, or none when the kind is unknown or a
// required key is missing.
std::optional<Hit> BuildHit(int kind, const HitParameters& parameters);
// A value as the form encoding writes it: letters, digits and "-._~" stay,
// every other byte becomes "%" and two upper-case hex digits.
std::string EncodeValue(const std::string& value);
// "1920x1080" from the display; empty when there is none.
std::string ScreenResolutionText();
// "en-US" from LC_ALL, LC_MESSAGES or LANG (the first that is set); "en-US"
// for the C and POSIX locales and when none is set.
std::string UserLanguageText();

} // namespace GAI
