// One GUI tick without drawing (posted messages, the UserIO drain with the
// output flush, due tasks) with 400 output bindings and a persisted fader
// that moves on every tick. The budget is 4 ms. The peer figure is the same
// tick when every change of the fader replaces the settings file at once
// (one synced file replacement per step), as persisted outputs once did.
// Runs in a temporary config folder.
//
// Then the whole screen: the built-in layout at 1920 x 1080 on a memory
// framebuffer, four decks playing synthetic songs (rendered at the real
// rate on a thread of their own, as the sound device would), so waveforms,
// beat strips, overviews, readouts, meters and knobs all move. Each tick is
// timed on its own in the GUI thread's CPU time, 60 a second of real time;
// the mean and the 99th percentile print beside a memcpy of the whole
// window timed the same way in the same run and the 16.7 ms frame. Targets: mean under
// 4 ms and 99th percentile under 8 ms in steady play, mean under 8 ms with
// all four decks' views redrawing fully each tick, RedrawAll under 30 ms.
#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "platform/AudioStream.h"
#include "platform/RealtimeThread.h"
#include "platform/WindowPresenter.h"
#include "tests/support/GeneratorFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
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

// ---- the whole screen ----

constexpr int32_t kScreenWidth = 1920;
constexpr int32_t kScreenHeight = 1080;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kPlayingDecks = 4;

// A generated song that no file stands behind.
class ToneSong : public testsupport::CGeneratorSong {
public:
    explicit ToneSong(double hz) : CGeneratorSong(44100.0, 44100 * 240)
    {
        signal = [hz](int64_t frame, int channel) {
            const double t = static_cast<double>(frame) / 44100.0;
            // A tone under a slow swell, so levels and waveforms vary.
            const double swell = 0.5 + 0.45 * std::sin(2.0 * M_PI * 0.3 * t + channel);
            return static_cast<float>(swell * std::sin(2.0 * M_PI * hz * t));
        };
    }
    bool HasFile() override { return false; }
};

// The program's screen without a window: the built-in layout, the deck
// manager with four decks each playing a generated song, and a thread that
// renders the decks 512 frames at a time at 44.1 kHz.
class Screen {
public:
    Screen() : m_presenter(kScreenWidth, kScreenHeight)
    {
        setenv(platform::kPreviewDeviceVariable, "no_such_pcm", 1);
        InitTaskList();
        InstallBuiltInSkin();
        SetWindowPresenter(&m_presenter);
        InitGUIGlobals(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        SetApplicationControllerExists(true);
        InstallSongBeatGridHolders();
        CreateDeckManager(CBigRect());
        m_document = BuiltInLayoutDocument();
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, kScreenHeight, 0, kScreenWidth), &m_document);
        m_layout->SetWindowRect(CBigRect(0, kScreenHeight, 0, kScreenWidth));
        for (int deck = 0; deck < kPlayingDecks; ++deck) {
            auto* song = new ToneSong(110.0 * (deck + 1));
            song->SetBpm(120.0 + deck);
            gDeckManager->LoadSongToDeck(deck, song, nullptr, true);
            m_songs.push_back(song);
        }
        // Each deck plays once its engine has the song.
        for (int deck = 0; deck < kPlayingDecks; ++deck) {
            CTurntableDecoder* engine = gDeckManager->GetEngine(deck);
            for (int i = 0; i < 5000 && engine && engine->GetSong() != m_songs[static_cast<size_t>(deck)]; ++i) {
                Tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (engine)
                engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
        }
        m_layout->RedrawAll();
        m_render = std::thread([this] { Render(); });
        // Let the readers fill the caches and the decks start.
        for (int i = 0; i < 120; ++i) {
            Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(kFrameMs * 1000)));
        }
    }
    ~Screen()
    {
        m_running.store(false);
        m_render.join();
        m_layout.reset();
        DestroyDeckManager();
        for (auto* song : m_songs)
            song->Drop();
        SetApplicationControllerExists(false);
        FreeGUIGlobals();
        SetWindowPresenter(nullptr);
        FreePostedMessages();
    }

    // One GUI tick as the window's timer runs it.
    void Tick()
    {
        FlushDirtyRects();
        DeliverPostedMessages();
        DrainUserIOQueue();
        if (CGUIElement* root = m_layout->GetRoot())
            root->Update();
        RunDueTasks();
    }
    void MarkDeckViewsForFullRedraw()
    {
        for (const char16_t* name : {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D", u"Buffer Overview A",
                                     u"Buffer Overview B", u"Buffer Overview C", u"Buffer Overview D"})
            if (CGUIElement* view = m_layout->FindElement(name)) {
                view->SetFullRedraw(true);
                view->SetDirty(true);
            }
    }
    CGUILayoutManager& Layout() { return *m_layout; }
    // Play positions of the decks (s), to show they move.
    std::vector<double> Positions() const
    {
        std::vector<double> positions;
        for (int deck = 0; deck < kPlayingDecks; ++deck) {
            CTurntableDecoder* engine = gDeckManager->GetEngine(deck);
            positions.push_back(engine && gDeckManager->GetSong(deck) ? engine->GetPlayPosition() : -1.0);
        }
        return positions;
    }
    uint32_t* Framebuffer() { return m_presenter.GetFramebuffer().pixels; }

private:
    void Render()
    {
        platform::MarkRealtimeThread(true);
        std::vector<float> block(2 * 512);
        auto next = std::chrono::steady_clock::now();
        while (m_running.load()) {
            for (int deck = 0; deck < kPlayingDecks; ++deck)
                if (CDeckAudioSource* source = gDeckManager->GetDeckSource(deck))
                    source->RenderBlock(block.data(), 512);
            next += std::chrono::microseconds(512 * 1000000 / 44100);
            std::this_thread::sleep_until(next);
        }
        platform::MarkRealtimeThread(false);
    }

    platform::CMemoryWindowPresenter m_presenter;
    std::string m_document;
    std::unique_ptr<CGUILayoutManager> m_layout;
    std::vector<ToneSong*> m_songs;
    std::atomic<bool> m_running{true};
    std::thread m_render;
};

// Mean and 99th percentile of the timed ticks (ms), as counters.
void ReportTicks(benchmark::State& state, std::vector<double>& ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    const double p99 = ms[std::min(ms.size() - 1, static_cast<size_t>(std::ceil(0.99 * ms.size())) - 1)];
    state.counters["mean_ms"] = mean;
    state.counters["p99_ms"] = p99;
    state.counters["frame_share"] = mean / kFrameMs;
    state.counters["frame_ms"] = kFrameMs;
}

// The calling thread's CPU time in seconds (what the tick itself costs,
// whatever else the machine runs meanwhile).
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `work` once, timed in this thread's CPU time: the iteration's
// manual time and one entry (ms).
template <typename Work>
void TimeOnce(benchmark::State& state, std::vector<double>& ms, Work&& work)
{
    const double start = ThreadCpuSeconds();
    work();
    const double elapsed = ThreadCpuSeconds() - start;
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000.0);
}

// Ticks at 60 Hz of real time, each timed alone; `full` marks the deck
// views for a full redraw before each.
void RunScreenTicks(benchmark::State& state, bool full)
{
    TemporaryConfig config;
    Screen screen;
    std::vector<double> ms;
    const std::vector<double> before = screen.Positions();
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (full)
            screen.MarkDeckViewsForFullRedraw();
        TimeOnce(state, ms, [&] { screen.Tick(); });
        next += std::chrono::microseconds(static_cast<int64_t>(kFrameMs * 1000));
        std::this_thread::sleep_until(next);
    }
    ReportTicks(state, ms);
    const std::vector<double> after = screen.Positions();
    int moving = 0;
    for (size_t deck = 0; deck < after.size(); ++deck)
        moving += after[deck] > before[deck] + 1.0;
    state.counters["decks_moving"] = moving;
}

void BM_ScreenTickFourDecksPlaying(benchmark::State& state)
{
    RunScreenTicks(state, false);
    state.SetLabel("targets: mean < 4 ms, p99 < 8 ms");
}
BENCHMARK(BM_ScreenTickFourDecksPlaying)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_ScreenTickFourDecksRedrawingFully(benchmark::State& state)
{
    RunScreenTicks(state, true);
    state.SetLabel("target: mean < 8 ms");
}
BENCHMARK(BM_ScreenTickFourDecksRedrawingFully)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_ScreenRedrawAll(benchmark::State& state)
{
    TemporaryConfig config;
    Screen screen;
    std::vector<double> ms;
    for (auto _ : state) {
        TimeOnce(state, ms, [&] {
            screen.Layout().RedrawAll();
            FlushDirtyRects();
        });
    }
    ReportTicks(state, ms);
    state.SetLabel("target: < 30 ms");
}
BENCHMARK(BM_ScreenRedrawAll)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// Peer: one copy of the whole window's pixels, in the same run.
void BM_FullWindowMemcpy(benchmark::State& state)
{
    std::vector<uint32_t> from(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0x123456u);
    std::vector<uint32_t> to(from.size());
    std::vector<double> ms;
    for (auto _ : state) {
        TimeOnce(state, ms, [&] {
            std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        });
    }
    ReportTicks(state, ms);
    state.SetLabel("peer: a 1920 x 1080 memcpy");
}
BENCHMARK(BM_FullWindowMemcpy)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
