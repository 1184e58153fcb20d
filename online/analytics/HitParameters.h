#pragma once

#include <map>
#include <string>

namespace GAI {

using ParameterMap = std::map<std::string, std::string>; // byte order of the keys

// The tracker's parameters: those every hit carries (standing) and those of
// the next hit only.
class HitParameters {
public:
    // The next-hit value, else the standing one, else empty text.
    std::string Get(const std::string& key) const;
    bool Has(const std::string& key) const;
    void SetStanding(const std::string& key, const std::string& value) { m_standing[key] = value; }
    void SetNextHit(const std::string& key, const std::string& value) { m_nextHit[key] = value; }
    void Erase(const std::string& key);
    // Adds a call's parameters to the next-hit map; keys already there stay.
    void AddNextHit(const ParameterMap& parameters);
    // The standing map plus every next-hit entry it lacks (on a key in both
    // the standing value wins).
    ParameterMap Merged() const;
    void ClearNextHit() { m_nextHit.clear(); }

private:
    ParameterMap m_standing;
    ParameterMap m_nextHit;
};

} // namespace GAI
