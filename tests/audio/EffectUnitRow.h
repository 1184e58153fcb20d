#pragma once

#include "audio/FXProcessor.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include <memory>
#include <vector>

namespace testsupport {

// The effect units of four decks, three each, as the mixer graph makes
// them, then the mixer's notice that the graph is built (every unit takes
// the Zarno list). Unit(d, p) is deck d's unit at position p.
class EffectUnitRow {
public:
    void Build()
    {
        m_units.clear();
        for (int deck = 0; deck < 4; ++deck)
            for (int position = 0; position < 3; ++position)
                m_units.push_back(std::make_unique<CFXProcessor>(deck, position));
        SendInternalMessage(kZarnoFXConnected, nullptr, nullptr);
    }
    void Clear() { m_units.clear(); }
    CFXProcessor& Unit(int deck, int position) { return *m_units[static_cast<size_t>(3 * deck + position)]; }

private:
    std::vector<std::unique_ptr<CFXProcessor>> m_units;
};

} // namespace testsupport
