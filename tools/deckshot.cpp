// deckshot IN OUT.png [--size WxH] [--script TEXT] [--overview] [--profile N]
//
// Loads IN onto deck 0 of a deck manager (the real deck, cache, reader and
// engine, as deckrender does), runs the script (deckrender's script: "seek
// 10000", "play; wait 500" ...), then draws the deck's beat strip and
// scrolling waveform through their draw task into a memory framebuffer of
// W x H pixels (1280 x 92 by default) and writes it as a PNG. The strip
// takes rows 0..7, the waveform rows 10..H-1; the waveform shows 72 rows
// with the beat-grid strip above them, the play position at column W / 2.
// The views are drawn once every record they show has been decoded.
// With --overview the deck's track overview strip fills the W x H shot
// instead, drawn from the song's overview rows: the file's own when its
// tags hold a whole overview, else those the library's overview builder
// makes from the whole file first.
// With --profile N (0 or 1) the views draw in the program's colour profile N
// as the built-in layout document gives it (the slicer's colours among
// them); without it in the colour manager's built-in values.
#include "core/TextConversion.h"
#include "formats/AudioCDInfo.h"
#include "formats/SongFormats.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/toolkit/ColorManager.h"
#include "library/OverviewFiller.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/PngWriter.h"
#include "platform/WindowPresenter.h"
#include "tools/DeckScript.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace deckscript;

constexpr int32_t kMaxSide = 8192;
constexpr int32_t kStripHeight = 8;
constexpr int32_t kGap = 2;

const char kUsage[] = "usage: deckshot IN OUT.png [--size WxH] [--script TEXT] [--overview] [--profile N]\n";
constexpr auto kOverviewTimeout = std::chrono::seconds(120);

struct ShotOptions {
    std::string input;
    std::string output;
    std::string script;
    int32_t width = 1280;
    int32_t height = 92;
    bool overview = false;
    int32_t profile = -1; // -1: the built-in values
};

bool ParseSize(const std::string& text, int32_t& width, int32_t& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 11)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != x && (text[i] < '0' || text[i] > '9'))
            return false;
    width = std::atoi(text.substr(0, x).c_str());
    height = std::atoi(text.substr(x + 1).c_str());
    return width >= 16 && width <= kMaxSide && height >= kStripHeight + kGap + 8 && height <= kMaxSide;
}

int ParseCommandLine(int argc, char** argv, ShotOptions& options)
{
    return ParseToolArguments(argc, argv, "deckshot", kUsage, options.input, options.output,
                              [&](const std::string& argument, auto next) {
        if (argument == "--size") {
            const char* size = next();
            if (size == nullptr || !ParseSize(size, options.width, options.height)) {
                std::fprintf(stderr, "deckshot: --size takes WxH, 16..8192 by 18..8192 pixels\n");
                return kUsageError;
            }
        } else if (argument == "--script") {
            const char* text = next();
            if (text == nullptr) {
                std::fprintf(stderr, "deckshot: --script takes the script\n");
                return kUsageError;
            }
            options.script = text;
        } else if (argument == "--overview") {
            options.overview = true;
        } else if (argument == "--profile") {
            const char* profile = next();
            if (profile == nullptr || (std::string(profile) != "0" && std::string(profile) != "1")) {
                std::fprintf(stderr, "deckshot: --profile takes 0 or 1\n");
                return kUsageError;
            }
            options.profile = std::atoi(profile);
        } else {
            return 0;
        }
        return 1;
    });
}

// The value of `name="..."` inside one tag of the document; empty when
// the tag has none.
std::string TagAttribute(const std::string& tag, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    const size_t end = tag.find('"', start);
    return end == std::string::npos ? std::string() : tag.substr(start, end - start);
}

// The colour tables of the built-in layout document into the colour
// manager, as the layout loader reads them, then profile `profile` current.
void LoadProgramColours(int32_t profile)
{
    const std::string& document = BuiltInLayoutDocument();
    CColorManager& colours = GetColorManager();
    for (size_t table = document.find("<ColorTable"); table != std::string::npos;
         table = document.find("<ColorTable", table + 1)) {
        const size_t open = document.find('>', table);
        const size_t close = document.find("</ColorTable>", table);
        if (open == std::string::npos || close == std::string::npos)
            break;
        colours.BeginColorTable(Utf8ToWide(TagAttribute(document.substr(table, open - table), "name")));
        for (size_t colour = document.find("<Color ", open); colour != std::string::npos && colour < close;
             colour = document.find("<Color ", colour + 1)) {
            const std::string tag = document.substr(colour, document.find('>', colour) - colour);
            colours.SetColorFromText(Utf8ToWide(TagAttribute(tag, "name")), Utf8ToWide(TagAttribute(tag, "value")));
        }
        colours.EndColorTable();
    }
    colours.SetCurrentProfile(static_cast<uint32_t>(profile));
}

// The drawing globals on a memory framebuffer, for as long as it lives.
class MemoryScreen {
public:
    MemoryScreen(int32_t width, int32_t height) : m_presenter(width, height)
    {
        SetWindowPresenter(&m_presenter);
        InitGUIGlobals(CBigRect(0, height, 0, width));
        SetApplicationControllerExists(true);
    }
    ~MemoryScreen()
    {
        SetApplicationControllerExists(false);
        FreeGUIGlobals();
        SetWindowPresenter(nullptr);
    }

private:
    platform::CMemoryWindowPresenter m_presenter;
};

// The deck's views in their draw task, placed over the whole screen.
class DeckViews {
public:
    DeckViews(int32_t width, int32_t height)
    {
        const std::u16string w = Utf8ToWide(std::to_string(width));
        Apply(m_task, {{u"id", u"Buffer Draw Task"}, {u"vgap", u"2"}, {u"halign", u"FILL"}, {u"valign", u"FILL"}});
        m_strip = new CGUIBeatBuffer();
        Apply(*m_strip, {{u"id", u"Beat Buffer A"}, {u"min_width", w}, {u"min_height", u"8"},
                         {u"resizable_h", u"true"}, {u"deck_id", u"0"}});
        m_view = new CGUIBuffer();
        Apply(*m_view, {{u"id", u"Buffer A"}, {u"resizable_h", u"true"}, {u"resizable_v", u"true"}, {u"deck_id", u"0"}});
        m_view->ConfigureHeight(false, 1);
        m_view->SetBeatGridView(true);
        m_task.AddChild(m_strip);
        m_task.AddChild(m_view);
        m_task.AttachToParent(nullptr);
        m_task.SetBounds(0, 0, width, height);
    }

    CGUIBufferDrawTask& Task() { return m_task; }
    CGUIBuffer& View() { return *m_view; }
    CGUIBeatBuffer& Strip() { return *m_strip; }

private:
    static void Apply(CGUIElement& element, const std::vector<std::pair<std::u16string, std::u16string>>& pairs)
    {
        SGUIAttributes attributes;
        for (const auto& pair : pairs)
            attributes.Add(pair.first, pair.second);
        element.ApplyAttributes(attributes);
    }

    CGUIBufferDrawTask m_task; // owns the views
    CGUIBeatBuffer* m_strip = nullptr;
    CGUIBuffer* m_view = nullptr;
};

// Ticks until the views have drawn everything they show (or time is up).
bool DrawWhenDecoded(CTurntableDecoder& engine, DeckViews& views)
{
    const auto deadline = std::chrono::steady_clock::now() + kDecodeTimeout;
    int32_t lastPoints = -1;
    int steady = 0;
    for (int pass = 0;; ++pass) {
        if (CBufferReader* reader = engine.GetReader())
            reader->Wake();
        Tick(); // posted messages, then the task list: the reader's wake and the draw task
        views.Task().Update();
        views.Task().Run();
        // Done once nothing waits and the song's length has stood still for
        // a few passes (an MP3's frame scan may still move its end).
        const int32_t points = engine.GetCache() ? engine.GetCache()->GetSongAnalysisFrames() : 0;
        steady = points == lastPoints ? steady + 1 : 0;
        lastPoints = points;
        if (pass > 2 && steady > 5 && !views.View().IsWaitingForRecords() && !views.Strip().IsWaitingForRecords())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The song's overview rows from the whole file, by the library's builder
// on its own thread; the song keeps the overview while `held` refers to it.
bool BuildOverview(CSongInfo* song, CSongOverview*& held)
{
    held = GetOrCreateSongOverview(song);
    COverviewFiller builder(SAnalysisBufferParameters{}, nullptr);
    builder.SetLowestPriority(false);
    builder.StartThread();
    builder.SetEnabled(true);
    builder.SetSong(song);
    const auto deadline = std::chrono::steady_clock::now() + kOverviewTimeout;
    while (builder.GetState() != COverviewFiller::EState::Done &&
           builder.GetState() != COverviewFiller::EState::Failed) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool done = builder.GetState() == COverviewFiller::EState::Done;
    builder.SetSong(nullptr);
    builder.StopThread();
    return done;
}

// The deck's overview strip over the whole screen, drawn once.
void DrawOverview(CTurntableDecoder& engine, CSongInfo* song, int32_t width, int32_t height)
{
    CGUIBufferOverview strip;
    SGUIAttributes attributes;
    attributes.Add(u"deck_id", u"0");
    strip.ApplyAttributes(attributes);
    strip.SetPartsSource([&engine, song] {
        return SDeckViewParts{song, engine.GetReader(), engine.GetCache(), &engine};
    });
    strip.SetRowBuilding(false); // the rows as the file or the builder made them
    strip.SetBounds(0, 0, width, height);
    strip.Update();
    BeginLayerDraw();
    strip.Draw();
    EndLayerDraw();
}

int Shoot(const ShotOptions& options, const std::vector<Action>& actions)
{
    ProcessObjects process;
    CSongInfo* song = OpenTrack("deckshot", options.input);
    if (song == nullptr)
        return kRunError;
    int status = 0;
    {
        MemoryScreen screen(options.width, options.height);
        if (options.profile >= 0)
            LoadProgramColours(options.profile);
        CDeckManager decks(1);
        SetDeckPlayerManager(&decks);
        std::string error;
        {
            DeckViews views(options.width, options.height);
            Renderer renderer(decks, nullptr, RenderOptions{});
            CTurntableDecoder* engine = decks.GetEngine(0);
            if (!renderer.Load(song)) {
                error = renderer.Error();
            } else if (!renderer.CheckLength(actions) || !renderer.Run(actions)) {
                error = renderer.Error();
                status = kUsageError;
            } else {
                // The position the engine stands at, not the extrapolated
                // display position of a deck that is not rendering.
                const double rate = song->GetSampleRate();
                const auto position = [engine, rate] { return engine->GetPlayPosition() * rate; };
                views.View().SetPositionSource(position);
                views.Strip().SetPositionSource(position);
                views.Strip().SetFallbackSpeed(engine->GetStableSpeed());
                views.View().SetFallbackSpeed(engine->GetAbsVelocity());
                if (options.overview) {
                    // The file's own overview when its tags hold a whole one.
                    song->ReadOverviewFromTags();
                    CSongOverview* overview = AcquireSongOverview(song);
                    if (overview != nullptr && !overview->IsComplete()) {
                        overview->Release();
                        overview = nullptr;
                    }
                    if (overview == nullptr && !BuildOverview(song, overview))
                        std::fprintf(stderr, "deckshot: warning: the overview was not built in time\n");
                    DrawOverview(*engine, song, options.width, options.height);
                    if (overview != nullptr)
                        overview->Release();
                } else if (!DrawWhenDecoded(*engine, views)) {
                    std::fprintf(stderr, "deckshot: warning: some records were not decoded in time\n");
                }
                if (!platform::WritePng(options.output, GetMainLayer()->View(), &error))
                    status = kRunError;
            }
            decks.EjectAllDecks();
            Tick();
        }
        SetDeckPlayerManager(nullptr);
        if (!error.empty()) {
            std::fprintf(stderr, "deckshot: %s\n", error.c_str());
            if (status == 0)
                status = kRunError;
        }
    }
    song->Release();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ShotOptions options;
    CGUIBuffer::SetStyleStoredOnDestruction(false);
    const int usage = ParseCommandLine(argc, argv, options);
    if (usage < 0)
        return 0;
    if (usage > 0)
        return usage;
    std::vector<Action> actions;
    ScriptParser parser;
    if (!parser.Parse(options.script, actions)) {
        std::fprintf(stderr, "deckshot: %s\n", parser.Error().c_str());
        return kUsageError;
    }
    return Shoot(options, actions);
}
