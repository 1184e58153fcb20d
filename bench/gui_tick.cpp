// One GUI tick without drawing (posted messages, the UserIO drain with the
// output flush, due tasks) with 400 output bindings and a persisted fader
// that moves on every tick. The budget is 4 ms. The peer figure is the same
// tick when every change of the fader replaces the settings file at once
// (one synced file replacement per step), as persisted outputs once did.
// Runs in a temporary config folder.
#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "core/UserIOHub.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class TemporaryConfig {
public:
    TemporaryConfig()
    {
        m_folder = std::filesystem::temp_directory_path() / ("tarvex-bench-tick-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
    }
    ~TemporaryConfig()
    {
        unsetenv("XDG_CONFIG_HOME");
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

private:
    std::filesystem::path m_folder;
};

// A level per deck; persisted when it has a setting name.
class Level final : public CUserOutputController {
public:
    explicit Level(std::u16string setting) : m_setting(std::move(setting)) {}
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override
    {
        auto* f = spare && spare->kind == kUserIOFloatKind ? static_cast<UserIO_FloatMessageData*>(spare) : nullptr;
        return SetUserIOFloatMessage(f, id, deckSet, deck, value, property);
    }
    std::u16string GetSettingName(int32_t, int32_t, int32_t, int32_t& persist) override
    {
        if (m_setting.empty())
            return {};
        persist = 1;
        return m_setting;
    }
    int32_t GetValueKind(int32_t) override { return kUserIOFloatKind; }
    float value = 0.0f;

private:
    std::u16string m_setting;
};

class Lamp final : public CUserOutputMessageReceiver {
public:
    void OnUserOutput(const UserIO_MessageData& message) override { last = message.GetFloat(); }
    float last = 0.0f;
};

// 100 ids x 4 decks = 400 bindings, each with a receiver; the first id's
// deck 0 is the persisted fader.
struct Bindings {
    Bindings()
    {
        for (int32_t i = 0; i < 100; ++i) {
            levels.push_back(std::make_unique<Level>(i == 0 ? u"Bench_Fader" : u""));
            const int32_t id = 100 + i;
            RegisterUserOutputController(id, levels.back().get(), -1, kDefaultDecks);
            for (int32_t deck = 0; deck < 4; ++deck) {
                lamps.push_back(std::make_unique<Lamp>());
                RegisterUserOutputReceiver(id, lamps.back().get(), deck, kDefaultDecks);
            }
        }
        DrainUserIOQueue();
    }
    ~Bindings()
    {
        for (int32_t i = 0; i < 100; ++i)
            UnregisterUserOutputController(100 + i, levels[static_cast<size_t>(i)].get(), -1, kDefaultDecks);
        lamps.clear();
        ResetUserIOHubForTesting();
    }
    std::vector<std::unique_ptr<Level>> levels;
    std::vector<std::unique_ptr<Lamp>> lamps;
};

void Tick()
{
    DeliverPostedMessages();
    DrainUserIOQueue();
    RunDueTasks();
}

void BM_GuiTickMovingFader(benchmark::State& state)
{
    TemporaryConfig config;
    InitTaskList();
    Bindings bindings;
    int step = 0;
    for (auto _ : state) {
        bindings.levels[0]->value = static_cast<float>(++step % 1000) / 1000.0f;
        Tick();
    }
    state.SetLabel("budget 4 ms");
}
BENCHMARK(BM_GuiTickMovingFader)->Unit(benchmark::kMicrosecond);

// Peer: the same tick writing the fader's setting on every change.
void BM_GuiTickMovingFaderWrittenEveryStep(benchmark::State& state)
{
    TemporaryConfig config;
    InitTaskList();
    Bindings bindings;
    int step = 0;
    for (auto _ : state) {
        bindings.levels[0]->value = static_cast<float>(++step % 1000) / 1000.0f;
        Tick();
        FlushQueuedSettings(true);
    }
    state.SetLabel("peer: a file replacement per step");
}
BENCHMARK(BM_GuiTickMovingFaderWrittenEveryStep)->Unit(benchmark::kMicrosecond);

} // namespace
