#include "tests/app/ProgramScreen.h"

#include "tests/audio/SoundOutFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> SplitAtTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    return fields;
}

} // namespace

std::vector<std::string> ProgramScreen::DumpFields(const std::string& prefix) const
{
    std::ifstream in(m_dump);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return SplitAtTabs(line);
    return {};
}

std::vector<std::string> ProgramScreen::DumpLines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dump);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::vector<std::string>> ProgramScreen::DumpRows(const std::string& prefix) const
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : DumpLines(prefix))
        rows.push_back(SplitAtTabs(line));
    return rows;
}

Rect ProgramScreen::CrateRowRect(const std::string& name) const
{
    for (const std::vector<std::string>& fields : DumpRows("#crate\t")) {
        if (fields.size() != 6 || fields[3] != name)
            continue;
        Rect rect;
        std::istringstream numbers(fields[5]);
        numbers >> rect.left >> rect.top >> rect.right >> rect.bottom;
        return rect;
    }
    return Rect{};
}

std::vector<std::string> ProgramScreen::ShownRows() const
{
    std::vector<std::string> rows;
    for (const std::string& line : DumpLines("#shownrow\t"))
        rows.push_back(line.substr(std::string("#shownrow\t").size()));
    return rows;
}

void ProgramScreen::Xdotool(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_session.Tool(argv);
}

std::string ProgramScreen::Trace() const
{
    std::ifstream in(TracePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ProgramScreen::WaitForTrace(const std::string& line) const
{
    return XvfbSession::WaitFor([&] { return Trace().find(line + "\n") != std::string::npos; }, 10s);
}

double ProgramScreen::MeasuredSpeed(int deck, std::chrono::milliseconds span)
{
    if (!Refresh())
        return 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    const double p0 = DeckPosition(deck);
    std::this_thread::sleep_for(span);
    if (!Refresh())
        return 0.0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (DeckPosition(deck) - p0) / seconds;
}

int CountPixels(const Screenshot& shot, const Rect& rect, uint32_t color)
{
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            count += shot.At(x, y) == color;
    return count;
}

size_t DistinctColors(const Screenshot& shot)
{
    std::set<uint32_t> colors(shot.pixels.begin(), shot.pixels.end());
    return colors.size();
}

bool Inside(const Rect& inner, const Rect& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

long long SettingsFileDword(const XvfbSession& session, const std::string& name)
{
    const std::string file = (session.Home() / ".config/Tarvex/DJzarno/settings.txt").string();
    const std::string script = "import csv,sys\n"
                               "for row in csv.reader(open(sys.argv[1]), delimiter='\\t'):\n"
                               "    if len(row) == 3 and row[0] == 'dword' and row[1] == sys.argv[2]:\n"
                               "        print(row[2])\n";
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file, name});
    if (result.status != 0 || result.output.empty())
        return -1;
    return std::stoll(result.output);
}

std::vector<uint32_t> PixelsOf(const Screenshot& shot, const Rect& rect)
{
    std::vector<uint32_t> pixels;
    if (rect.left < 0 || rect.top < 0 || rect.right > shot.width || rect.bottom > shot.height)
        return pixels;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            pixels.push_back(shot.At(x, y));
    return pixels;
}

bool StartWithController(ProgramScreen& screen, const std::filesystem::path& library)
{
    soundtest::WriteAsoundrc(screen.Session().Home());
    const std::filesystem::path script = screen.Session().Home() / "controller.txt";
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwait 600000\n";
    return screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                         {"TARVEX_MIDI_SCRIPT", script.string()},
                         {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}});
}

bool StartWithDeckPlaying(ProgramScreen& screen, const std::string& track)
{
    return screen.Start({{"TARVEX_TRACE_MESSAGES", screen.TracePath().string()},
                         {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                         {"TARVEX_LOAD_DECK", "0:" + track + ":play"}});
}

bool OpenMidiPresetsPage(ProgramScreen& screen)
{
    screen.Click(screen.Get("Config Button"));
    if (!screen.WaitShown("Tabbed Setup") || !screen.WaitShown("MIDI Setup Button"))
        return false;
    return XvfbSession::WaitFor(
        [&] {
            screen.Click(screen.Get("MIDI Setup Button"));
            return XvfbSession::WaitFor(
                [&] { return screen.Refresh() && screen.Get("Midi Presets New Button").shown; }, 3s);
        },
        30s);
}

TrackListDump ReadTrackList(const std::filesystem::path& dump)
{
    TrackListDump list;
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#library\t", 0) == 0) {
            std::istringstream fields(line.substr(9));
            std::string shown, all;
            std::getline(fields, shown, '\t');
            std::getline(fields, all, '\t');
            std::getline(fields, list.focus);
            list.shown = std::atoi(shown.c_str());
            list.all = std::atoi(all.c_str());
        } else if (line.rfind("#row\t", 0) == 0) {
            list.rows.push_back(line.substr(5));
        }
    }
    return list;
}
