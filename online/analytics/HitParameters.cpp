/*
 * Looks up, edits and merges two key/value maps, one kept from hit to hit and one emptied after
 * each hit.
 */
#include "online/analytics/HitParameters.h"

namespace GAI {

std::string HitParameters::Get(const std::string& key) const
{
    if (auto found = m_nextHit.find(key); found != m_nextHit.end())
        return found->second;
    if (auto found = m_standing.find(key); found != m_standing.end())
        return found->second;
    return {};
}

bool HitParameters::Has(const std::string& key) const { return m_nextHit.count(key) || m_standing.count(key); }

void HitParameters::Erase(const std::string& key)
{
    // The key leaves both maps, so Get can't fall back to a leftover value. Erasing an absent key
    // does nothing.
    m_standing.erase(key);
    m_nextHit.erase(key);
}

void HitParameters::AddNextHit(const ParameterMap& parameters)
{
    for (const auto& entry : parameters)
        m_nextHit.insert(entry);
}

ParameterMap HitParameters::Merged() const
{
    ParameterMap merged = m_standing;
    for (const auto& entry : m_nextHit)
        merged.insert(entry);
    return merged;
}

} // namespace GAI
