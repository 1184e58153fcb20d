// The tracker's segments and the CPU meter's load from injected system
// times on the fixture's clock.
#include "gui/toolkit/GUICPUMeter.h"
#include "platform/SystemTimes.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kGreen = 0x00D000;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kDark = 0x181818;

// Times that advance by one step per read at a given load.
std::atomic<uint64_t> g_idle{0}, g_kernel{0}, g_user{0};
std::atomic<int> g_loadPercent{0};

bool FakeTimes(platform::SystemTimes& times)
{
    // 100 units per read: the busy part split between kernel and user.
    const uint64_t busy = static_cast<uint64_t>(g_loadPercent.load());
    const uint64_t idle = 100 - busy;
    g_idle += idle;
    g_kernel += idle + busy / 2;
    g_user += busy - busy / 2;
    times.idle = g_idle;
    times.kernel = g_kernel;
    times.user = g_user;
    return true;
}

class GUICPUMeterTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        platform::SetSystemTimesSourceForTesting(&FakeTimes);
        g_loadPercent = 0;
        m_meter = std::make_unique<CGUICPUMeter>();
        m_meter->SetBounds(20, 40, 100, 10);
        m_meter->AttachToParent(nullptr);
    }
    void TearDown() override
    {
        m_meter.reset();
        platform::SetSystemTimesSourceForTesting(nullptr);
        GUIToolkitFixture::TearDown();
    }
    // Runs the load for `ms` of fake clock, one tick every 20 ms.
    void RunLoad(int percent, uint32_t ms)
    {
        g_loadPercent = percent;
        for (uint32_t t = 0; t < ms; t += 20) {
            m_meter->Update();
            Tick(20);
        }
        Tick(0);
    }
    // Colour runs of the meter's row: (colour, first x after the left edge).
    std::vector<std::pair<uint32_t, int>> Runs()
    {
        std::vector<std::pair<uint32_t, int>> runs;
        for (int x = 0; x < 100; ++x) {
            const uint32_t p = ScreenPixel(20 + x, 45);
            if (runs.empty() || runs.back().first != p)
                runs.emplace_back(p, x);
        }
        return runs;
    }
    std::unique_ptr<CGUICPUMeter> m_meter;
};

TEST_F(GUICPUMeterTest, SteadyLoadsPaintGreenThenRedAboveEightyPercent)
{
    struct Case {
        int percent;
        std::vector<std::pair<uint32_t, int>> runs;
    };
    const Case cases[] = {
        {0, {{kDark, 0}}},                               // idle: nothing lit
        {50, {{kGreen, 0}, {kDark, 52}}},                // trunc(100 x 0.5) + 2
        {85, {{kGreen, 0}, {kRed, 82}, {kDark, 99}}},    // green to 80 % + 2, red to width - 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        RunLoad(c.percent, 30000);
        EXPECT_NEAR(m_meter->GetValue(), c.percent / 100.0f, 1e-6);
        EXPECT_EQ(Runs(), c.runs);
    }
}

TEST_F(GUICPUMeterTest, APeakAboveNinetyPercentHoldsFiveSeconds)
{
    RunLoad(95, 20000);
    ASSERT_NEAR(m_meter->GetValue(), 0.95f, 1e-6);
    RunLoad(0, 2000);
    EXPECT_LT(m_meter->GetValue(), 0.5f);
    EXPECT_EQ(Runs(), (std::vector<std::pair<uint32_t, int>>{{kGreen, 0}, {kRed, 82}, {kDark, 99}}))
        << "held at 0.95";
    RunLoad(0, 3500);
    EXPECT_EQ(m_meter->GetPeak(), -1.0f) << "released after 5 s";
    EXPECT_LT(Runs()[1].second, 40);

    // A burst that keeps the smoothed load below 0.9 holds nothing.
    RunLoad(100, 150);
    const float burst = m_meter->GetValue();
    ASSERT_LT(burst, 0.9f);
    RunLoad(0, 100);
    EXPECT_EQ(m_meter->GetPeak(), -1.0f);
}

// A bar that would look the same is not drawn again, so an idle window
// has nothing to show; a change of the lit length is drawn at once.
TEST_F(GUICPUMeterTest, AnUnchangedBarIsNotDrawnAgain)
{
    RunLoad(50, 30000);
    m_presenter.ClearPresented();
    RunLoad(50, 3000);
    EXPECT_TRUE(m_presenter.Presented().empty()) << m_presenter.Presented().size() << " rectangles shown";

    RunLoad(60, 1000);
    EXPECT_FALSE(m_presenter.Presented().empty());
    EXPECT_GT(Runs()[1].second, 52) << "the longer bar is on the screen";
    RunLoad(60, 30000);
    EXPECT_EQ(Runs(), (std::vector<std::pair<uint32_t, int>>{{kGreen, 0}, {kDark, 62}}));
}

TEST_F(GUICPUMeterTest, TheMeterSamplesEveryFiftyMillisecondsOffTheScreenToo)
{
    m_meter->DetachFromParent(nullptr);
    EXPECT_EQ(m_meter->GetPriority(Now()), 0.0f);
    Advance(51);
    EXPECT_EQ(m_meter->GetPriority(Now()), 1.0f);
    RunLoad(50, 2000);
    EXPECT_GT(m_meter->GetValue(), 0.3f);
}

TEST(SystemTimes, TheCpuLineOfProcStatGivesIdleKernelAndUser)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t idle, kernel, user; // 100-ns units at 100 ticks per second
    };
    const Case cases[] = {
        {"cpu  10 2 30 400 5 6 7 0 0 0\ncpu0 1 1 1 1 1 1 1\n", true, 405 * 100000ull, (30 + 6 + 7 + 405) * 100000ull,
         12 * 100000ull},
        {"cpu  10 2 30 400 5 6\n", false, 0, 0, 0},        // too few fields
        {"cpu  10 2 30 400 5 6 7", false, 0, 0, 0},        // no whole line
        {"cpu0 10 2 30 400 5 6 7\n", false, 0, 0, 0},      // not the summary line
        {"cpu  99999999999999999999999 2 3 4 5 6 7\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::SystemTimes times;
        EXPECT_EQ(platform::ParseSystemTimes(c.text, 100, times), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(times.idle, c.idle);
        EXPECT_EQ(times.kernel, c.kernel);
        EXPECT_EQ(times.user, c.user);
    }
    platform::SystemTimes real;
    EXPECT_TRUE(platform::GetSystemTimes(real));
    EXPECT_GE(real.kernel, real.idle);
}

TEST(SystemTimes, EverySampleReadsTheTimesOfItsMoment)
{
    // The summed times of all processors (idle included) move on with the
    // clock: 50 ms later, several clock ticks later, a sample shows more,
    // and samples keep step with what a fresh open of /proc/stat gives.
    platform::SystemTimes first;
    ASSERT_TRUE(platform::GetSystemTimes(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::SystemTimes second;
    ASSERT_TRUE(platform::GetSystemTimes(second));
    EXPECT_GT(second.kernel + second.user, first.kernel + first.user);
    std::ifstream file("/proc/stat");
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    platform::SystemTimes fresh;
    ASSERT_TRUE(platform::ParseSystemTimes(line + "\n", ::sysconf(_SC_CLK_TCK), fresh));
    platform::SystemTimes third;
    ASSERT_TRUE(platform::GetSystemTimes(third));
    EXPECT_GE(fresh.kernel + fresh.user, second.kernel + second.user);
    EXPECT_GE(third.kernel + third.user, fresh.kernel + fresh.user);
}

} // namespace
