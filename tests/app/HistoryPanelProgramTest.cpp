// The history panel in the running program under Xvfb: the HISTORY button
// opens it, START begins a live session, and Export with the playlist
// service chosen puts up the warning: 400 x 175 pixels, centred, four lines
// of text with one empty line before the last; Enter answers yes with the
// "ask again" flag (1 with the box off), a press outside answers no.
//
// A track that plays on deck 1 is listed under the live session once the
// deck has played 30 seconds of it (not before), with unplayed entries
// still hidden, and stays listed when its session row is selected; the
// track's audio (ffmpeg's md5) and the user's tags (mutagen) stay as they
// were.

#include "tests/app/HistoryPanelSteps.h"
#include "tests/app/MusicMaterial.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kPopupWidth = 400, kPopupHeight = 175;

// Whether a row band of the popup holds pixels unlike the box's own colour
// (text), across the inside of the box.
bool BandHasInk(const Screenshot& shot, int left, int top, int fromY, int toY, uint32_t panel)
{
    for (int y = top + fromY; y < top + toY; ++y)
        for (int x = left + 4; x < left + kPopupWidth - 4; ++x)
            if (shot.At(x, y) != panel)
                return true;
    return false;
}

} // namespace

TEST(HistoryPanelProgram, ExportToTheServiceAsksFirstInA400By175BoxAnsweredByEnterOrAPressOutside)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(kWidth, kHeight);
    const std::filesystem::path library = screen.Session().Home() / "library";
    std::filesystem::create_directories(library);
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                    {"TARVEX_TRACE_MESSAGES", screen.TracePath().string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(historysteps::OpenWithNewSession(screen)) << screen.Log() << screen.Trace();

    // The session's row (under today's period row) chosen: Export shows.
    const int left = (kWidth - kPopupWidth) / 2, top = (kHeight - kPopupHeight) / 2;
    ASSERT_TRUE(historysteps::OpenSubmitWarning(screen)) << screen.Log();

    // The box: a white 2-pixel frame exactly around 400 x 175 at the centre.
    Screenshot shot;
    ASSERT_TRUE(screen.WaitForPixel(left + 1, top + 1, [](uint32_t p) { return p == 0xFFFFFF; }, &shot));
    EXPECT_EQ(shot.At(left, top + 80), 0xFFFFFFu);
    EXPECT_EQ(shot.At(left + kPopupWidth - 1, top + 80), 0xFFFFFFu);
    EXPECT_EQ(shot.At(left + 200, top + kPopupHeight - 1), 0xFFFFFFu);
    const uint32_t panel = shot.At(left + 3, top + 3);
    EXPECT_NE(panel, 0xFFFFFFu);
    EXPECT_NE(shot.At(left + kPopupWidth, top + 80), 0xFFFFFFu) << "the frame ends at 400 pixels";
    // Lines from a sixth of the height less 8, 17 pixels apart, one empty
    // line before the fourth.
    const int first = kPopupHeight / 6 - 8;
    for (int line : {0, 1, 2, 4})
        EXPECT_TRUE(BandHasInk(shot, left, top, first + 17 * line + 2, first + 17 * line + 14, panel)) << line;
    EXPECT_FALSE(BandHasInk(shot, left, top, first + 17 * 3 + 2, first + 17 * 3 + 14, panel));

    // A press outside answers no.
    screen.Click(20, kHeight - 20);
    ASSERT_TRUE(screen.WaitForTrace("bus kSubmitVoDorizPopupNo data 1")) << screen.Trace();

    // Enter answers yes, the box off: 1.
    ASSERT_TRUE(historysteps::OpenSubmitWarning(screen)) << screen.Log();
    screen.Key("Return");
    ASSERT_TRUE(screen.WaitForTrace("bus kSubmitVoDorizPopupYes data 1")) << screen.Trace();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}


namespace {

// The history view's rows in the last dump: kind, name, played, selected
// and the row's rectangle.
struct HistoryRow {
    int kind = 0;
    std::string name;
    bool played = false, selected = false;
    Rect rect;
};

std::vector<HistoryRow> HistoryRows(const ProgramScreen& screen)
{
    std::vector<HistoryRow> rows;
    for (const std::vector<std::string>& fields : screen.DumpRows("#historyrow\t")) {
        if (fields.size() != 6)
            continue;
        HistoryRow row;
        row.kind = std::atoi(fields[1].c_str());
        row.name = fields[2];
        row.played = fields[3] == "1";
        row.selected = fields[4] == "1";
        row.rect = ParseRect(fields[5]);
        rows.push_back(row);
    }
    return rows;
}

// The rows' kinds and names, one "kind name" a line.
std::string Listed(const std::vector<HistoryRow>& rows)
{
    std::string text;
    for (const HistoryRow& row : rows)
        text += std::to_string(row.kind) + " " + row.name + (row.played ? " (played)" : "") + "\n";
    return text;
}

// The entry row of that title right under a session row (with only entry
// rows between them), or -1.
int EntryUnderSession(const std::vector<HistoryRow>& rows, const std::string& title)
{
    int session = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == 2)
            session = static_cast<int>(i);
        else if (rows[i].kind != 1)
            session = -1;
        else if (session >= 0 && rows[i].name == title)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

TEST(HistoryPanelProgram, ATrackPlayedOnDeckOneIsListedUnderItsSessionOnceItPlayedThirtySeconds)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(kWidth, kHeight);
    const std::filesystem::path music = screen.Session().Home() / "Music";
    const std::filesystem::path library = screen.Session().Home() / "library";
    std::filesystem::create_directories(music);
    std::filesystem::create_directories(library);
    const std::filesystem::path wav = screen.Session().Home() / "source.wav";
    const std::filesystem::path track = music / "Opening Track.mp3";
    ASSERT_TRUE(musicmaterial::MakeMusicWav(wav, 50));
    ASSERT_TRUE(musicmaterial::EncodeMp3(wav, track, {"-b", "320"}));
    ASSERT_TRUE(musicmaterial::Tag(track, "Opening Track", "Tarvex Test Band", "History Sessions"));
    const std::string md5 = musicmaterial::AudioMd5(track);
    const std::string tags = musicmaterial::UserTags(track);
    ASSERT_FALSE(md5.empty());

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                              {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"},
                              {"TARVEX_LOAD_DECK", "0:" + track.string() + ":play"}}))
        << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Recently Played Button")) << screen.Log();
    screen.Click(screen.Get("Recently Played Button"));
    ASSERT_TRUE(screen.WaitShown("Review Panel")) << screen.Log();

    // Listed once deck 1 played 30 seconds of it, never before: the dump
    // gives the deck's position and the rows of the same moment.
    std::vector<HistoryRow> rows;
    double position = 0.0;
    const bool listed = XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            rows = HistoryRows(screen);
            position = screen.DeckPosition(0);
            const bool shown = EntryUnderSession(rows, "Opening Track") >= 0;
            if (position < 29.9)
                EXPECT_FALSE(shown) << "listed after " << position << " s\n" << Listed(rows);
            return shown;
        },
        120s);
    ASSERT_TRUE(listed) << "deck 1 at " << position << " s\n" << Listed(rows) << screen.Log();
    EXPECT_TRUE(rows[EntryUnderSession(rows, "Opening Track")].played) << Listed(rows);

    // Selecting the session keeps its track listed under it.
    const auto session = std::find_if(rows.begin(), rows.end(), [](const HistoryRow& row) { return row.kind == 2; });
    ASSERT_NE(session, rows.end()) << Listed(rows);
    screen.Click(session->rect.left + 40, session->rect.CenterY());
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            rows = HistoryRows(screen);
            return std::any_of(rows.begin(), rows.end(), [](const HistoryRow& row) { return row.kind == 2 && row.selected; });
        },
        20s))
        << Listed(rows);
    EXPECT_GE(EntryUnderSession(rows, "Opening Track"), 0) << Listed(rows);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_EQ(musicmaterial::AudioMd5(track), md5);
    EXPECT_EQ(musicmaterial::UserTags(track), tags);
}
