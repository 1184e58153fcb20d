// The mixer's output over a scripted four-deck mix with the twelve effect
// units switched on and off, compared block by block with a golden record
// made from the program before effects that are off stopped running. Each
// line of the record is one 128-frame callback: a hash of the four output
// channels' samples and the block's peak. Write a new record with
// TARVEX_WRITE_MIXER_GOLDEN=<file> (README).
#include "audio/FXProcessor.h"
#include "audio/ZarnoEffectMap.h"
#include "tests/audio/SoundOutFixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace soundtest;

namespace {

constexpr int kMixBlock = 128;

struct MixStep {
    int block;
    int deck;
    int position;
    bool on;
};

struct MixBlock {
    uint64_t hash = 0;
    float peak = 0.0f;
};

// Which effect each unit holds (deck, position), by its list name.
const char16_t* const kMixChoice[4][3] = {{u"FLANGER", u"PHASER", u"REVERB"},
                                       {u"ECHO", u"REVERB", u"LPF"},
                                       {u"FLANGER", u"REVERB", u"REVERB"},
                                       {u"PHASER", u"FLANGER", u"HPF"}};

class EffectUnitMixGoldenTest : public SoundOutTest {
protected:
    void SetUp() override
    {
        SoundOutTest::SetUp();
        m_decks.SetActive(4);
    }

    // Builds the four-deck graph, gives every unit the controller's list and
    // its effect, then renders `blocks` callbacks applying the steps.
    // `observe` (block) runs before each callback.
    std::vector<MixBlock> Render(int blocks, const std::vector<MixStep>& steps,
                                 const std::function<void(int)>& observe = nullptr)
    {
        EXPECT_TRUE(g_nativeMixer->BuildForOffline(850));
        for (int deck = 0; deck < 4; ++deck)
            for (int position = 0; position < 3; ++position) {
                CFXProcessor* unit = g_nativeMixer->GetEffectUnit(deck, position);
                EXPECT_NE(unit, nullptr);
                if (!unit)
                    return {};
                if (!unit->Map())
                    unit->InstallMap(std::make_unique<CZarnoEffectMap>());
                unit->SelectEffectByName(kMixChoice[deck][position]);
                unit->SetMainValue(0.8f);
            }
        AudioChannelRecord input, output;
        input.Allocate(0, kMixBlock);
        output.Allocate(4, kMixBlock);
        std::vector<MixBlock> out;
        for (int b = 0; b < blocks; ++b) {
            if (observe)
                observe(b);
            for (const MixStep& step : steps)
                if (step.block == b)
                    g_nativeMixer->GetEffectUnit(step.deck, step.position)->SetMute(!step.on);
            g_nativeMixer->RenderAudio(kMixBlock, input, output);
            MixBlock block;
            block.hash = 1469598103934665603ull;
            for (int c = 0; c < 4; ++c)
                for (int f = 0; f < kMixBlock; ++f) {
                    const float v = output.channels[c][f];
                    uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    for (int k = 0; k < 4; ++k)
                        block.hash = (block.hash ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
                    block.peak = std::max(block.peak, std::fabs(v));
                }
            out.push_back(block);
        }
        Disconnect();
        return out;
    }

    // The golden record of one scenario: written when asked, else read.
    std::vector<MixBlock> Golden(const std::string& name, const std::vector<MixBlock>& rendered)
    {
        const std::string path = std::string(TARVEX_SOURCE_DIR) + "/tests/audio/golden/" + name + ".txt";
        if (const char* write = std::getenv("TARVEX_WRITE_MIXER_GOLDEN"); write && *write) {
            std::ofstream file(path);
            for (const MixBlock& block : rendered) {
                char line[64];
                std::snprintf(line, sizeof line, "%016llx %.9g\n", static_cast<unsigned long long>(block.hash),
                              static_cast<double>(block.peak));
                file << line;
            }
        }
        std::vector<MixBlock> golden;
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            MixBlock block;
            fields >> std::hex >> block.hash >> std::dec >> block.peak;
            golden.push_back(block);
        }
        return golden;
    }
};

// Ordinary effects on from the start and turned off for good, the reverb
// and echo turned on and off with their tails, units that stay on and
// units never on: every callback equals the record sample for sample.
TEST_F(EffectUnitMixGoldenTest, EffectsTurnedOffForGoodLeaveTheMixAsItWas)
{
    const std::vector<MixStep> steps = {
        {0, 0, 0, true},    {0, 0, 1, true},    {0, 3, 0, true},    {0, 3, 1, true},   {0, 1, 2, true},
        {100, 0, 2, true},  {100, 1, 0, true},  {100, 1, 1, true},  {220, 0, 0, false}, {240, 0, 2, false},
        {260, 1, 0, false}, {260, 1, 1, false}, {300, 3, 1, false}, {330, 1, 2, false},
    };
    // Frames each unit's current effect ran through, at two moments.
    uint64_t at[2][4][3] = {};
    const std::vector<MixBlock> rendered = Render(700, steps, [&](int block) {
        if (block != 400 && block != 699)
            return;
        for (int d = 0; d < 4; ++d)
            for (int p = 0; p < 3; ++p) {
                CFXProcessor* unit = g_nativeMixer->GetEffectUnit(d, p);
                CEffect* effect = unit->Effect(unit->CurrentIndex());
                at[block == 699][d][p] = effect ? effect->ProcessedFrames() : 0;
            }
    });
    const std::vector<MixBlock> golden = Golden("EffectUnitsOffForGood", rendered);
    ASSERT_EQ(golden.size(), rendered.size());
    int differing = 0;
    for (size_t b = 0; b < golden.size(); ++b)
        if (golden[b].hash != rendered[b].hash && differing++ < 5)
            ADD_FAILURE() << "callback " << b << " differs (peak " << rendered[b].peak << ", record "
                          << golden[b].peak << ")";
    EXPECT_EQ(differing, 0);
    // The mix is not silent: the tones and the effects reach the output.
    EXPECT_GT(rendered[400].peak, 0.1f);

    // Between the two moments: the units that stay on ran every frame; the
    // ordinary effects that are off (turned off, or never on) and the
    // reverbs never on ran none. (The reverb and the echo that rang go on
    // running while off: their tails are not yet exactly silent.)
    const uint64_t span = 299 * kMixBlock;
    for (auto [d, p] : {std::pair{0, 1}, std::pair{3, 0}, std::pair{0, 2}, std::pair{1, 0}, std::pair{1, 1}})
        EXPECT_EQ(at[1][d][p] - at[0][d][p], span) << d << "/" << p;
    for (auto [d, p] : {std::pair{0, 0}, std::pair{1, 2}, std::pair{2, 0}, std::pair{2, 1}, std::pair{2, 2},
                        std::pair{3, 1}, std::pair{3, 2}})
        EXPECT_EQ(at[1][d][p], at[0][d][p]) << d << "/" << p;
}

// An ordinary effect turned on after it was skipped while off: equal up to
// that moment; from there on its state starts afresh instead of from the
// dry signal it used to run on while off, so the callbacks differ in their
// low bits but not in level: within 4 % of the peak during the fade-in,
// within 0.5 % once it has settled (no stale burst, no gap; what remains
// is mostly the limiter's release following slightly different peaks).
TEST_F(EffectUnitMixGoldenTest, AnEffectTurnedOnAgainSoundsAsBefore)
{
    const std::vector<MixStep> steps = {
        {80, 0, 0, true},   {80, 3, 0, true},   {160, 0, 0, false},
        {160, 3, 0, false}, {400, 0, 0, true},  {400, 3, 0, true},
    };
    const std::vector<MixBlock> rendered = Render(560, steps);
    const std::vector<MixBlock> golden = Golden("EffectUnitsOnAgain", rendered);
    ASSERT_EQ(golden.size(), rendered.size());
    for (size_t b = 0; b < 80; ++b)
        EXPECT_EQ(golden[b].hash, rendered[b].hash) << "callback " << b;
    for (size_t b = 80; b < golden.size(); ++b) {
        const bool settled = (b >= 120 && b < 400) || b >= 440;
        EXPECT_NEAR(rendered[b].peak, golden[b].peak, (settled ? 0.005f : 0.04f) * golden[b].peak)
            << "callback " << b;
    }
}

} // namespace
