// Cost of one settings read and one settings write (open, parse, and for a
// write the locked rewrite with fsync and rename) on a store of 200 values,
// the size a long-used installation reaches. Runs in a temporary config
// folder so the user's settings are never touched.
#include "core/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

class TemporaryConfig {
public:
    TemporaryConfig()
    {
        m_folder = std::filesystem::temp_directory_path() / ("tarvex-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        for (int i = 0; i < 200; ++i) {
            const std::u16string name = u"Bench_Value_" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                        std::u16string(static_cast<size_t>(i / 26 + 1), u'x');
            if (i % 2)
                WriteSettingDword(name, static_cast<uint32_t>(i));
            else
                WriteSettingString(name, u"/home/dj/Music/_Tarvex_/Subcrates/crate " + name);
        }
    }
    ~TemporaryConfig()
    {
        if (m_hadOld)
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

private:
    std::filesystem::path m_folder;
    bool m_hadOld = false;
    std::string m_old;
};

void BM_ReadSettingDword(benchmark::State& state)
{
    TemporaryConfig config;
    uint32_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadSettingDword(u"Bench_Value_Bx", value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadSettingDword);

void BM_WriteSettingDword(benchmark::State& state)
{
    TemporaryConfig config;
    uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteSettingDword(u"Audio_Master_Gain", value++));
}
BENCHMARK(BM_WriteSettingDword)->Unit(benchmark::kMicrosecond);

} // namespace
