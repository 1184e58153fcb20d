// Tool tips: records read from help.xml files written by Python's plistlib
// (and hostile ones written here), the markup, and the box the hover task
// draws straight onto the window.
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/ToolTipManager.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Looks the colour up on each call, so expected pixels follow the colours that SetUp stored.
uint32_t Slot(const char16_t* name) { return GetColorManager().GetColor(CColorManager::GetColorIndex(name)); }

// A help.xml made by plistlib from a Python literal of the "Tool Tips"
// dictionary's items: [(name, [item dict, ...]), ...] (a list of pairs, so
// that a name may come twice).
void WritePlist(const fs::path& path, const std::string& pairs)
{
    fs::create_directories(path.parent_path());
    // The script is written next to the file it produces, so removing the test's folder removes
    // both.
    const fs::path script = path.parent_path() / "make_help.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 starts. A Python dict can't hold a name twice, so each item list is dumped on
    // its own, cut out from between the plist tags, and spliced in where plistlib wrote <dict/>
    // for the empty dictionary. The names are inserted without XML escaping.
    std::ofstream(script) << "import plistlib, sys\n"
                             "pairs = "
                          << pairs
                          << "\n"
                             "inner = ''.join('<key>%s</key>' % n + plistlib.dumps(items).decode().split('<plist "
                             "version=\"1.0\">')[1].rsplit('</plist>', 1)[0] for n, items in pairs)\n"
                             "whole = plistlib.dumps({'Tool Tips': {}}).decode().replace('<dict/>', '<dict>' + "
                             "inner + '</dict>')\n"
                             "open(sys.argv[1], 'w').write(whole)\n";
    // Single quotes protect spaces in the paths, but a path must not contain a single quote
    // itself.
    const std::string command = "python3 '" + script.string() + "' '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class ToolTipManagerTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        CColorManager& colors = GetColorManager();
        // Three different colours, so that a pixel can be told apart as frame, fill or text.
        colors.SetColorFromText(u"kRGBToolTipBG", u"333333");
        colors.SetColorFromText(u"kRGBToolTipText", u"CCCCCC");
        colors.SetColorFromText(u"kRGBToolTipBorder", u"000000");
        // The process number and the test name keep tests that run at the same time out of each
        // other's folders. A folder left under the same name is removed first.
        m_dir = fs::temp_directory_path() / ("tooltips-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (gToolTipManager) {
            // Stopped before it is deleted, and both before the base teardown, so the hover task
            // can't run on a deleted manager or look at a row that is gone.
            gToolTipManager->Stop();
            delete gToolTipManager;
        }
        GUIToolkitFixture::TearDown();
        fs::remove_all(m_dir);
    }

    // The global manager from the file (none: no help.xml), joined to the
    // task list, enabled, kept inside the window, looking at m_root.
    CToolTipManager* Make(const fs::path& file)
    {
        gToolTipManager = new CToolTipManager(file.empty() ? std::u16string() : Utf8ToWide(file.string()));
        gToolTipManager->Start();
        // The order is top, bottom, left, right: the whole window.
        const CBigRect screen(0, kHeight, 0, kWidth);
        gToolTipManager->SetScreenRect(&screen);
        // m_root is read each time the source is called, so the tests can call Make before LoadRow
        // has built the row.
        gToolTipManager->SetRootSource([this] { return m_root.get(); });
        gToolTipManager->SetEnabled(true);
        return gToolTipManager;
    }

    // A row of three 60x30 buttons; the first two name tool tips.
    void LoadRow(const char* first = "Play", const char* second = "Nothing Here")
    {
        // The names go into the layout text as they are, so they must not contain quotes or markup
        // characters. C gets no tooltip attribute at all, which the tests use to make a tip go
        // away.
        Load(std::string(R"(<CGUIHorizontalFlowContainer id="Root" background="203040" min_width="400" min_height="40">)") +
                 R"(<CGUITextButton id="A" button_text="A" min_width="60" min_height="30" tooltip=")" + first + R"("/>)" +
                 R"(<CGUITextButton id="B" button_text="B" min_width="60" min_height="30" tooltip=")" + second + R"("/>)" +
                 R"(<CGUITextButton id="C" button_text="C" min_width="60" min_height="30"/>)" + "</CGUIHorizontalFlowContainer>",
             10, 10);
        Tick();
    }

    // Moves the pointer and lets the hover task run (it runs once more than
    // 100 ms have passed).
    void Hover(int32_t x, int32_t y)
    {
        m_presenter.SetPointerPosition(x, y);
        // 8 ticks of 16 ms are 128 ms, enough to pass the 100 ms limit once.
        Ticks(8, 16);
    }

    int32_t BoxWidth() const
    {
        // right lies one past the last column, so the difference is the width without a
        // correction.
        const CBigRect& r = gToolTipManager->GetToolTipRect();
        return r.right - r.left;
    }

    CBigRect Center(const char16_t* id)
    {
        // The result is a point carried in a rectangle: left is x, top is y, and the other two are
        // 0. An element 60 x 30 at (10, 10) gives left 40 and top 25.
        const CBigRect r = FindBuiltElement(id)->GetRect();
        return CBigRect((r.top + r.bottom) / 2, 0, (r.left + r.right) / 2, 0);
    }

    fs::path m_dir;
};

TEST_F(ToolTipManagerTest, RecordsAndWidthsFromAPlistlibFile)
{
    const fs::path file = m_dir / "EN" / "help.xml";
    WritePlist(file, R"([
        ('Play', [{'Width': '250'}, {'Line': 'Starts the deck'}, {'Style': 'x', 'Line': 'ignored'}]),
        ('Odd', [{'Width': '2a0'}, {'Line': 'odd width'}]),
        ('Huge', [{'Width': '1234567890123456789012345678901234567890'}, {'Line': 'clamped'}]),
        ('Zero', [{'Width': '0'}, {'Line': 'keeps the default'}]),
        ('Number', [{'Width': 120}, {'Line': 'an integer value'}]),
        ('play', [{'Line': 'the second of the name'}]),
    ])");
    CToolTipManager* manager = Make(file);
    // The six include both Play and play: a repeated name is still stored, though a search finds
    // just the first.
    ASSERT_EQ(manager->RecordCount(), 6u);
    // Case is ignored and the first record of a name wins.
    const CToolTipInfo* play = manager->FindToolTip(u"PLAY");
    EXPECT_EQ(play->width, 250);
    // The third item also has a Line, which is dropped along with its Style, so one part remains.
    ASSERT_EQ(play->PartCount(), 1u) << "a Style item is skipped";
    EXPECT_EQ(play->Part(0).text, u"Starts the deck");
    EXPECT_EQ(manager->FindToolTip(u"Odd")->width, 200);
    // The 40 digits exceed any built-in integer type, so the value has to be limited while it is
    // read and not afterwards.
    EXPECT_EQ(manager->FindToolTip(u"Huge")->width, CToolTipManager::kMaxWidth);
    EXPECT_EQ(manager->FindToolTip(u"Zero")->width, CToolTipInfo::kDefaultWidth);
    // plistlib writes 120 as an integer element and the other widths as strings; both forms are
    // read.
    EXPECT_EQ(manager->FindToolTip(u"Number")->width, 120);
    // An empty name gives the default record, not a null pointer.
    EXPECT_EQ(manager->FindToolTip(u"")->name, u"Default");

    // On screen: Width 250 gives a box of 266 pixels, an unknown name the
    // 116-pixel "No help available" box.
    LoadRow("Play", "Nothing Here");
    const CBigRect a = Center(u"A");
    Hover(a.left, a.top);
    ASSERT_TRUE(manager->IsShown());
    // The box adds 8 pixels on each side of the text: 250 + 16 is 266. The 116 below comes from
    // 100 in the same way.
    EXPECT_EQ(BoxWidth(), 266);
    const CBigRect b = Center(u"B");
    Hover(b.left, b.top);
    ASSERT_TRUE(manager->IsShown());
    EXPECT_EQ(BoxWidth(), 116);
    EXPECT_EQ(manager->FindToolTip(u"Nothing Here")->Part(0).text, u"No help available");
}

TEST_F(ToolTipManagerTest, WithoutAFileEveryTipSaysSoInA216PixelBox)
{
    CToolTipManager* manager = Make(m_dir / "EN" / "help.xml");
    EXPECT_EQ(manager->RecordCount(), 0u);
    LoadRow("Play", "Anything");
    // Taken before the tip appears, at a place below the row that the box will cover, to compare
    // with once the tip has gone.
    const uint32_t before = ScreenPixel(80, 60);
    const CBigRect a = Center(u"A");
    Hover(a.left, a.top);
    ASSERT_TRUE(manager->IsShown());
    EXPECT_EQ(BoxWidth(), 216);
    EXPECT_EQ(FindBuiltElement(u"A")->GetToolTip()->Part(0).text, u"The help.xml file has not been found");

    // The box on the screen: frame, fill, and text inside.
    const CBigRect box = manager->GetToolTipRect();
    // The box hangs from the pointer: its left edge is at the pointer's x and its top 20 pixels
    // lower.
    EXPECT_EQ(box.left, a.left);
    EXPECT_EQ(box.top, a.top + 20);
    EXPECT_EQ(m_presenter.ScreenPixel(box.left, box.top), Slot(u"kRGBToolTipBorder"));
    EXPECT_EQ(m_presenter.ScreenPixel(box.right - 1, box.bottom - 1), Slot(u"kRGBToolTipBorder"));
    // 3 pixels in is past the frame but still within the 8-pixel margin, so no text can be there.
    EXPECT_EQ(m_presenter.ScreenPixel(box.left + 3, box.top + 3), Slot(u"kRGBToolTipBG"));
    int textPixels = 0;
    for (int32_t y = box.top + 8; y < box.bottom - 8; ++y)
        for (int32_t x = box.left + 8; x < box.right - 8; ++x)
            textPixels += m_presenter.ScreenPixel(x, y) != Slot(u"kRGBToolTipBG");
    // A low threshold in place of an exact count, since the number of pixels depends on the font.
    EXPECT_GT(textPixels, 50);

    // The pointer resting: the tip stays; a main-layer flush leaves it alone.
    FindBuiltElement(u"Root")->SetDirty(true);
    // The dirty root is repainted during these ticks, under the box, and the fill pixel must still
    // be the tip's.
    Ticks(10);
    EXPECT_TRUE(manager->IsShown());
    EXPECT_EQ(m_presenter.ScreenPixel(box.left + 3, box.top + 3), Slot(u"kRGBToolTipBG"));

    // Onto an element without a tip: it goes and the layers come back.
    const CBigRect c = Center(u"C");
    Hover(c.left, c.top);
    EXPECT_FALSE(manager->IsShown());
    EXPECT_EQ(ScreenPixel(80, 60), before);
    EXPECT_FALSE(HasPopupRects());
}

TEST_F(ToolTipManagerTest, TurningTipsOffRemovesTheShownTipAndRepaints)
{
    CToolTipManager* manager = Make(fs::path());
    LoadRow();
    const CBigRect a = Center(u"A");
    Hover(a.left - 1, a.top);
    const CBigRect spot(a.top + 30, 0, a.left + 10, 0); // inside the box, below the row
    // Read from the layers, not from the window. The tip is drawn straight onto the window, so
    // this is the plain colour even though the first hover may already have shown the box.
    const uint32_t plain = LayerPixel(spot.left, spot.top);
    Hover(a.left, a.top);
    ASSERT_TRUE(manager->IsShown());
    EXPECT_NE(ScreenPixel(spot.left, spot.top), plain);
    manager->SetEnabled(false);
    EXPECT_FALSE(manager->IsShown());
    // Turning tips off hides the tip at once, but the window shows the plain pixel again only
    // after a tick has repainted it.
    Tick();
    EXPECT_EQ(ScreenPixel(spot.left, spot.top), plain);
    // Disabled, the task never runs: no tip over the element.
    Hover(a.left + 2, a.top);
    // The pointer has moved but is still over A, so only the disabled state keeps the tip away.
    EXPECT_FALSE(manager->IsShown());
}

TEST_F(ToolTipManagerTest, TheBoxStaysInsideTheScreen)
{
    CToolTipManager* manager = Make(fs::path());
    LoadRow();
    const CBigRect a = Center(u"A");
    // The screen rectangle ends 10 pixels right of the pointer and 15
    // below it.
    const CBigRect screen(0, a.top + 15, 0, a.left + 10);
    manager->SetScreenRect(&screen);
    Hover(a.left, a.top);
    ASSERT_TRUE(manager->IsShown());
    // The box is moved, not narrowed. It would have started at the pointer and run 216 pixels
    // right, but now ends 10 pixels right of the pointer, so its left edge is at a.left - 206.
    EXPECT_EQ(manager->GetToolTipRect().right, screen.right);
    EXPECT_EQ(manager->GetToolTipRect().bottom, screen.bottom);
    EXPECT_EQ(BoxWidth(), 216);
}

TEST_F(ToolTipManagerTest, Markup)
{
    struct Case {
        std::u16string markup;
        std::u16string text;
        // A run is a start and a length in the text without its tags: in "go now!" the word now
        // starts at 3 and is 3 long, hence {3, 3}. A tag that is never closed gives no run, an
        // unknown tag disappears, and a lone bracket stays as text.
        std::vector<CToolTipData::Run> bold;
        std::vector<CToolTipData::Run> italic;
    } cases[] = {
        {u"a[t/]b", u"a\tb", {}, {}},
        {u"a[x/]b", u"ab", {}, {}},
        {u"[b]Play[/b] starts", u"Play starts", {{0, 4}}, {}},
        {u"go [i]now[/i]!", u"go now!", {}, {{3, 3}}},
        {u"[b]open", u"open", {}, {}},
        {u"[u]under[/u]", u"under", {}, {}},
        {u"[", u"[", {}, {}},
        {u"x[b]", u"x", {}, {}},
    };
    for (const Case& c : cases) {
        const CToolTipData data(c.markup);
        EXPECT_EQ(data.text, c.text) << WideToUtf8(c.markup);
        EXPECT_EQ(data.bold, c.bold) << WideToUtf8(c.markup);
        EXPECT_EQ(data.italic, c.italic) << WideToUtf8(c.markup);
    }
    // Columns: at most 16, the rest of the line stays in the 16th.
    std::u16string line;
    // Builds a|b|c up to t, 20 letters with 19 bars, four more columns than the limit.
    for (int i = 0; i < 20; ++i)
        line += (i ? u"|" : u"") + std::u16string(1, static_cast<char16_t>(u'a' + i));
    const std::vector<std::u16string> columns = CToolTipManager::SplitColumns(line);
    ASSERT_EQ(columns.size(), 16u);
    EXPECT_EQ(columns[14], u"o");
    // The first 15 columns take a to o. The 16th starts at p and keeps its bars, because splitting
    // has stopped.
    EXPECT_EQ(columns[15], u"p|q|r|s|t");
    EXPECT_EQ(CToolTipManager::SplitColumns(u"one").size(), 1u);
}

TEST_F(ToolTipManagerTest, ABoldLineWithABarPutsItsSecondColumn48PixelsRight)
{
    const fs::path file = m_dir / "EN" / "help.xml";
    WritePlist(file, R"([('Keys', [{'Width': '200'}, {'Line': '[b]I[/b]|I'}])])");
    CToolTipManager* manager = Make(file);
    LoadRow("Keys");
    const CBigRect a = Center(u"A");
    Hover(a.left, a.top);
    ASSERT_TRUE(manager->IsShown());
    const CBigRect box = manager->GetToolTipRect();
    const int32_t left = box.left + 8;
    // Counts pixels that differ from the fill, from x = from up to but not including to, inside
    // the 8-pixel margin at top and bottom.
    auto inked = [&](int32_t from, int32_t to) {
        int count = 0;
        for (int32_t y = box.top + 8; y < box.bottom - 8; ++y)
            for (int32_t x = from; x < to; ++x)
                count += m_presenter.ScreenPixel(x, y) != Slot(u"kRGBToolTipBG");
        return count;
    };
    EXPECT_GT(inked(left, left + 12), 0) << "the first column";
    // The first letter fits in 12 pixels, so the 36 columns up to the second column's start at 48
    // must be pure fill.
    EXPECT_EQ(inked(left + 12, left + 48), 0) << "nothing between the columns";
    EXPECT_GT(inked(left + 48, left + 60), 0) << "the second column at +48";
    EXPECT_EQ(manager->FindToolTip(u"Keys")->Part(0).bold.size(), 1u);
}

// Hostile files: each is read (or refused) at once, leaves the default
// records, and the tips still show.
TEST_F(ToolTipManagerTest, HostileHelpFiles)
{
    // A small valid document with one record. Half of it serves as the truncated case, and the
    // oversized file starts with it.
    const std::string good = "<?xml version=\"1.0\"?><plist><dict><key>Tool Tips</key><dict><key>Play</key><array>"
                             "<dict><key>Line</key><string>Starts</string></dict></array></dict></dict></plist>";
    // 10000 dictionaries are opened and none is closed, which would strain a reader that calls
    // itself for each level.
    std::string deep = "<plist><dict><key>Tool Tips</key><dict><key>Play</key><array>";
    for (int i = 0; i < 10000; ++i)
        deep += "<dict>";
    // Each entity repeats the one before: 10 characters become 80, then 800, then 8000, and the
    // three uses of d would give 24000.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<plist><dict><key>Tool Tips</key><dict><key>Play</key><array><dict><key>Line</key><string>&d;&d;&d;"
        "</string></dict></array></dict></dict></plist>";
    const std::string widthDigits = "<plist><dict><key>Tool Tips</key><dict><key>Play</key><array><dict><key>Width"
                                    "</key><string>9999999999999999999999999999999999999999</string></dict>"
                                    "</array></dict></dict></plist>";
    // The name and the line both hold bytes that are not valid UTF-8. The structure is intact, so
    // the record is still counted.
    const std::string badBytes = "<plist><dict><key>Tool Tips</key><dict><key>Pl\xff\xfe</key><array><dict><key>"
                                 "Line</key><string>\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80</string></dict></array>"
                                 "</dict></dict></plist>";
    struct Case {
        const char* name;
        // A std::string, because the binary case starts with a zero byte. Its length is therefore
        // given explicitly: 4 bytes and the 7 characters of <plist> make 11.
        std::string bytes;
        size_t records;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), 0},
        {"deep", deep, 0},
        {"entity bomb (refused by the parser)", bomb, 0},
        {"width of 40 digits", widthDigits, 1},
        {"bad encodings", badBytes, 1},
        {"not a plist", "<html><dict/></html>", 0},
        {"empty", "", 0},
        {"binary", std::string("\0\1\2\3<plist>", 11), 0},
    };
    for (const Case& c : cases) {
        // The case's name is also its folder, which lets later checks open the same files again.
        const fs::path file = m_dir / c.name / "help.xml";
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the manager below reads
        // the whole file.
        std::ofstream(file, std::ios::binary) << c.bytes;
        const auto start = std::chrono::steady_clock::now();
        CToolTipManager manager(Utf8ToWide(file.string()));
        // The constructor does the reading, so this limit covers all the work on the file.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        EXPECT_EQ(manager.RecordCount(), c.records) << c.name;
        // A search that finds no record returns the default one, so the pointer is never null
        // here, even with nothing read.
        EXPECT_NE(manager.FindToolTip(u"Play"), nullptr) << c.name;
        if (c.records == 0) {
            EXPECT_EQ(manager.FindToolTip(u"Play")->name, u"Default") << c.name;
        }
    }
    const CToolTipManager widths(Utf8ToWide((m_dir / "width of 40 digits" / "help.xml").string()));
    EXPECT_EQ(widths.FindToolTip(u"Play")->width, CToolTipManager::kMaxWidth);

    // 50 MB (sparse) and a FIFO: refused without reading or waiting.
    const fs::path big = m_dir / "big" / "help.xml";
    fs::create_directories(big.parent_path());
    std::ofstream(big, std::ios::binary) << good;
    // Extends the file with zeros that take up hardly any disk space, behind a document that is
    // valid by itself.
    fs::resize_file(big, 50u * 1024u * 1024u);
    const fs::path fifo = m_dir / "fifo" / "help.xml";
    fs::create_directories(fifo.parent_path());
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
    // so here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {big, fifo}) {
        const auto start = std::chrono::steady_clock::now();
        CToolTipManager manager(Utf8ToWide(path.string()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
        EXPECT_EQ(manager.RecordCount(), 0u) << path;
    }

    // A hostile file in use: the hover still shows the default tip.
    CToolTipManager* manager = Make(m_dir / "deep" / "help.xml");
    LoadRow("Play");
    const CBigRect a = Center(u"A");
    Hover(a.left, a.top);
    ASSERT_TRUE(manager->IsShown());
    // The same width as when help.xml does not exist.
    EXPECT_EQ(BoxWidth(), 216);
}

TEST_F(ToolTipManagerTest, TheLocaleChoosesTheHelpFolder)
{
    const fs::path help = m_dir / "help";
    WritePlist(help / "EN" / "help.xml", R"([('Play', [{'Line': 'Starts the deck'}])])");
    WritePlist(help / "de" / "help.xml", R"([('Play', [{'Line': 'Startet das Deck'}])])");
    const struct {
        const char* locale;
        std::u16string line;
    } cases[] = {
        {"de_DE.UTF-8", u"Startet das Deck"},
        {"de_AT", u"Startet das Deck"},
        {"fr_FR.UTF-8", u"Starts the deck"},
        {"../../etc", u"Starts the deck"},
    };
    // There is no de_DE folder yet, so both German locales fall back to the language alone, de.
    // French has no folder and the last entry is not a locale, so both end up with EN.
    for (const auto& c : cases) {
        const CToolTipManager manager(FindHelpFile(Utf8ToWide(help.string()), c.locale));
        EXPECT_EQ(manager.FindToolTip(u"Play")->Part(0).text, c.line) << c.locale;
    }
    // Written only after the loop, whose first case expects the text from de. Now the same locale
    // finds the folder with its full name, which comes before the language alone.
    WritePlist(help / "de_DE" / "help.xml", R"([('Play', [{'Line': 'Deutschland'}])])");
    const CToolTipManager manager(FindHelpFile(Utf8ToWide(help.string()), "de_DE.UTF-8"));
    EXPECT_EQ(manager.FindToolTip(u"Play")->Part(0).text, u"Deutschland");
}

} // namespace
