// The smart crate editor in the running program: eight MP3s tagged by
// mid3v2 dropped on the window join the library; "+ SMART" opens the editor
// centred on the window; two rules made with the mouse and typed values
// ("genre contains house", "bpm greater than or equal to 120") and Enter
// make "crate 1", which fills with the two tracks that match both; opened
// again from the crate tree with Match All off it holds the five that match
// either. The crate's file names both operators (read by iconv as UTF-16),
// libinspect lists its tracks, and after a restart the crate and its rules
// come back, and the program ends in order with the editor open.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    return fields;
}

Rect ParseRect(const std::string& text)
{
    Rect rect;
    std::istringstream numbers(text);
    numbers >> rect.left >> rect.top >> rect.right >> rect.bottom;
    return rect;
}

struct RuleRow {
    std::string field, op, value;
    Rect fieldMenu, operatorMenu, valueBox, fieldList, operatorList;
};

std::vector<RuleRow> Rules(const ProgramScreen& screen)
{
    std::vector<RuleRow> rows;
    for (const std::string& line : screen.DumpLines("#rule\t")) {
        const std::vector<std::string> f = Split(line);
        if (f.size() != 9)
            continue;
        rows.push_back(RuleRow{f[1], f[2], f[3], ParseRect(f[4]), ParseRect(f[5]), ParseRect(f[6]), ParseRect(f[7]),
                               ParseRect(f[8])});
    }
    return rows;
}

Rect EditorButton(const ProgramScreen& screen, const std::string& name)
{
    for (const std::string& line : screen.DumpLines("#editorbutton\t")) {
        const std::vector<std::string> f = Split(line);
        if (f.size() == 3 && f[1] == name)
            return ParseRect(f[2]);
    }
    return Rect{};
}

// The smart crate's track count in the dump; -1 when the tree has no such row.
int SmartCrateCount(const ProgramScreen& screen, const std::string& name)
{
    for (const std::string& line : screen.DumpLines("#smartcrate\t")) {
        const std::vector<std::string> f = Split(line);
        if (f.size() == 3 && f[1] == name)
            return std::stoi(f[2]);
    }
    return -1;
}

Rect CrateRow(const ProgramScreen& screen, const std::string& name)
{
    for (const std::string& line : screen.DumpLines("#crate\t")) {
        const std::vector<std::string> f = Split(line);
        if (f.size() == 6 && f[3] == name)
            return ParseRect(f[5]);
    }
    return Rect{};
}

bool EditorOpen(ProgramScreen& screen) { return screen.Refresh() && !screen.DumpFields("#editor\t").empty(); }

// Opens the menu and clicks its item `index` (16-pixel rows from the list's top).
void ChooseItem(ProgramScreen& screen, const Rect& menu, const Rect& list, int index)
{
    screen.Click(menu);
    screen.Xdotool({"sleep", "0.4"});
    screen.Click(list.left + 12, list.top + 16 * index + 8);
    screen.Xdotool({"sleep", "0.4"});
}

void AddRule(ProgramScreen& screen)
{
    ASSERT_TRUE(EditorOpen(screen));
    const size_t before = Rules(screen).size();
    screen.Click(EditorButton(screen, "Add Rule"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Rules(screen).size() == before + 1; }, 20s))
        << screen.Log();
}

// Opens the editor on the smart crate from the crate tree: the row, then
// "EDIT".
void EditFromTree(ProgramScreen& screen, const std::string& crate)
{
    const Rect row = CrateRow(screen, crate);
    ASSERT_GT(row.Width(), 0) << crate;
    screen.Click(row.left + 40, row.CenterY());
    screen.Xdotool({"sleep", "0.5"});
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Edit Smart Crate Button"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return EditorOpen(screen); }, 20s)) << screen.Log();
}

TEST(ProgramSmartCrateEditor, ARuleByRuleSmartCrateFillsFromTheLibraryAndSurvivesARestart)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mid3v2");
    REQUIRE_TOOL("iconv");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    ProgramScreen screen(1280, 800);
    const fs::path home = screen.Session().Home();
    const fs::path library = home / "Library";
    const fs::path tracks = home / "Tracks";
    fs::create_directories(tracks);
    // Genre contains "house" and bpm >= 120: 1 and 2; either: 1 to 5.
    struct Track {
        const char* name;
        const char* genre;
        const char* bpm;
    };
    const Track made[] = {{"t1", "House", "124"},  {"t2", "Deep House", "122"}, {"t3", "House", "100"},
                          {"t4", "Techno", "130"}, {"t5", "Trance", "140"},     {"t6", "Ambient", "90"},
                          {"t7", "Jazz", "80"},    {"t8", "Soul", "110"}};
    const std::string wav = (home / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                       "440"})
                  .status,
              0);
    for (const Track& t : made) {
        const std::string mp3 = (tracks / (std::string(t.name) + ".mp3")).string();
        ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
        const auto tagged = testsupport::RunCommand({"mid3v2", "--TIT2", t.name, "--TCON", t.genre, "--TBPM", t.bpm, mp3});
        ASSERT_EQ(tagged.status, 0) << tagged.output;
    }

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    const auto windows = screen.Session().ProgramWindows();
    ASSERT_EQ(windows.size(), 1u);
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    const auto dropped = screen.Session().Tool({testsupport::SystemPython(), script, windows.front(), tracks.string()});
    ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadTrackList(screen.DumpPath()).all == 8; }, 60s))
        << screen.Log();
    screen.Xdotool({"sleep", "2"}); // the tags are read behind the import

    // "+ SMART": the editor, 620 x 330, centred on the window.
    screen.Click(screen.Get("Add Smart Crate Button"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return EditorOpen(screen); }, 20s)) << screen.Log();
    const std::vector<std::string> editor = screen.DumpFields("#editor\t");
    ASSERT_EQ(editor.size(), 5u);
    const Rect box = ParseRect(editor[1]);
    EXPECT_EQ(box.Width(), 620);
    EXPECT_EQ(box.Height(), 330);
    EXPECT_NEAR(box.CenterX(), screen.Width() / 2, 1);
    EXPECT_NEAR(box.CenterY(), screen.Height() / 2, 1);
    EXPECT_EQ(editor[2], "0");
    EXPECT_EQ(editor[3], "1"); // Match All
    EXPECT_EQ(editor[4], "1"); // Live Update
    // On the screen: the editor's two-pixel border at opposite corners.
    const Screenshot shot = screen.Shot();
    ASSERT_GT(shot.width, box.right);
    EXPECT_EQ(shot.At(box.left, box.top), shot.At(box.right - 1, box.bottom - 1));

    // Rule 1: genre (item 7) contains "house".
    AddRule(screen);
    RuleRow rule = Rules(screen)[0];
    EXPECT_EQ(rule.field, "added");
    EXPECT_EQ(rule.op, "before");
    ChooseItem(screen, rule.fieldMenu, rule.fieldList, 7);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Rules(screen)[0].field == "genre"; }, 20s))
        << screen.Log();
    rule = Rules(screen)[0];
    EXPECT_EQ(rule.op, "contains");
    screen.Click(rule.valueBox);
    screen.Xdotool({"type", "--delay", "60", "house"});
    screen.Key("Return");
    // Rule 2: bpm (item 3) greater than or equal to 120 (the default 100 replaced).
    AddRule(screen);
    rule = Rules(screen)[1];
    ChooseItem(screen, rule.fieldMenu, rule.fieldList, 3);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Rules(screen)[1].value == "100"; }, 20s))
        << screen.Log();
    rule = Rules(screen)[1];
    EXPECT_EQ(rule.field, "bpm");
    EXPECT_EQ(rule.op, "greater than or equal to");
    screen.Click(rule.valueBox);
    screen.Xdotool({"key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    screen.Xdotool({"type", "--delay", "60", "12x0"});
    screen.Key("Return"); // the box: "120"
    ASSERT_TRUE(screen.Refresh());
    ASSERT_EQ(Rules(screen).size(), 2u);
    EXPECT_EQ(Rules(screen)[0].value, "house");
    EXPECT_EQ(Rules(screen)[1].value, "120");
    screen.Key("Return"); // the editor: save
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DumpFields("#editor\t").empty(); }, 20s));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && SmartCrateCount(screen, "crate 1") == 2; }, 30s))
        << SmartCrateCount(screen, "crate 1") << screen.Log();

    // Opened from the crate tree: the rules as saved; Match All off and saved.
    EditFromTree(screen, "crate 1");
    ASSERT_EQ(Rules(screen).size(), 2u);
    screen.Click(EditorButton(screen, "Match All"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DumpFields("#editor\t")[3] == "0"; }, 20s));
    screen.Click(EditorButton(screen, "Save"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && SmartCrateCount(screen, "crate 1") == 5; }, 30s))
        << SmartCrateCount(screen, "crate 1") << screen.Log();
    ASSERT_EQ(screen.Stop(), 0) << screen.Log();

    // The file: both operators by name (UTF-16BE), the five tracks.
    const fs::path file = library / "SmartCrates" / "crate 1.scrate";
    ASSERT_TRUE(fs::exists(file));
    const auto text = testsupport::RunCommand({"sh", "-c", "iconv -f UTF-16BE -t UTF-8 -c \"$0\" | tr -c '[:print:]' '\\n'",
                                               file.string()});
    EXPECT_NE(text.output.find("cond_con_str"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("cond_greq_uint"), std::string::npos) << text.output;
    const auto inspected = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "smartcrate", file.string(), "--root", "/"});
    for (const char* name : {"t1.mp3", "t2.mp3", "t3.mp3", "t4.mp3", "t5.mp3"})
        EXPECT_NE(inspected.output.find(name), std::string::npos) << name << "\n" << inspected.output;
    for (const char* name : {"t6.mp3", "t7.mp3", "t8.mp3"})
        EXPECT_EQ(inspected.output.find(name), std::string::npos) << name << "\n" << inspected.output;
    EXPECT_NE(inspected.output.find("\"operator\":\"cond_con_str\",\"value\":\"house\""), std::string::npos)
        << inspected.output;

    // After a restart: the crate with its tracks and its rules.
    fs::remove(screen.DumpPath());
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && SmartCrateCount(screen, "crate 1") == 5; }, 60s))
        << SmartCrateCount(screen, "crate 1") << screen.Log();
    EditFromTree(screen, "crate 1");
    const std::vector<RuleRow> back = Rules(screen);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].field + " " + back[0].op + " " + back[0].value, "genre contains house");
    EXPECT_EQ(back[1].field + " " + back[1].op + " " + back[1].value, "bpm greater than or equal to 120");
    EXPECT_EQ(screen.DumpFields("#editor\t")[3], "0");
    screen.Key("Escape");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DumpFields("#editor\t").empty(); }, 20s));
    // The program ends in order with the editor open.
    screen.Click(screen.Get("Add Smart Crate Button"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return EditorOpen(screen); }, 20s)) << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
