/*
 * Checks the table of images built into the program: that the names the program asks for are in
 * it, that sizes and drawn content fit what the widgets expect, and that the packed pixel data
 * decodes correctly. Lookups by name go through Find, which scans the entry table directly, so an
 * image can be tested without installing the skin. Only the install test puts the table into
 * shared lookup state, and it clears that state before it ends. One test gets its names by
 * scanning the source tree, so a new quoted image name in the program is checked without editing
 * the tests. The last two tests go below the images, to the stream decoder and to Pixels() being
 * called from several threads.
 */
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/skin/BuiltInSkinData.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Cuts each UTF-16 code unit down to one char, so a name outside ASCII would come out altered and
// Find could miss it or match the wrong entry.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end()); // the names are ASCII
}

// Scans the table from the front, converting each name on the way. The match is exact and
// case-sensitive. Returns nullptr for an unknown name, so callers check the result before using
// it.
const CSkinImage* Find(const std::string& name)
{
    for (const SSkinImageEntry& entry : BuiltInSkinEntries())
        if (Narrow(entry.name) == name)
            return entry.image;
    return nullptr;
}

// Pixels are stored row by row from the top left with no padding: in an image 9 wide, (4, 20) is
// element 20 * 9 + 4 = 184. Nothing is range-checked, so x and y must lie inside the image.
uint32_t Pixel(const CSkinImage& image, int x, int y)
{
    return image.Pixels()[size_t(y) * size_t(image.width) + size_t(x)];
}

// The top byte holds transparency, not alpha: 0x00 there gives 255 (solid) and 0xFF gives 0
// (clear). Comparing the raw byte would turn every visibility check around.
int Opacity(uint32_t pixel)
{
    return 255 - int(pixel >> 24);
}

// Sums red, green and blue and scales by opacity, so the result runs from 0 to 765. A clear pixel
// counts as 0 whatever its colour bytes hold.
int Brightness(uint32_t pixel)
{
    return (int((pixel >> 16) & 0xFF) + int((pixel >> 8) & 0xFF) + int(pixel & 0xFF)) * Opacity(pixel) / 255;
}

// A file that cannot be opened yields an empty string rather than an error, so for the name scan
// it simply contributes no names.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Spelled-out ranges keep the test independent of the locale. Leaving out '%' matters: it stops
// the backward walk in CollectNames inside a format string.
bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Every whole image name in a text: NAME.png standing between quotes (a
// string literal, an attribute value) or inside a comma list of them.
void CollectNames(const std::string& text, std::set<std::string>& names)
{
    // Each hit on ".png" is widened backwards over name characters, then judged by its two
    // neighbours. In "a_1.png,B.png" the first name stands between a quote and a comma, the second
    // between a comma and a quote, so both are taken.
    for (size_t at = text.find(".png"); at != std::string::npos; at = text.find(".png", at + 4)) {
        size_t start = at;
        while (start > 0 && IsNameCharacter(text[start - 1]))
            --start;
        const size_t end = at + 4;
        // Drops a bare ".png" and any name touching the start or end of the text. This must come
        // before the neighbours are read, since text[start - 1] and text[end] would otherwise fall
        // outside the string.
        if (start == at || start == 0 || end >= text.size())
            continue;
        const char before = text[start - 1], after = text[end];
        if ((before == '"' || before == ',') && (after == '"' || after == ','))
            names.insert(text.substr(start, end - start));
    }
}

// Every image name the program's sources and the layout document use.
std::set<std::string> NamesInUse()
{
    namespace fs = std::filesystem;
    // The folders below are resolved against the source tree, so the test needs the sources
    // present at run time, not just the built program.
    const fs::path root = testsupport::SourceDir();
    std::set<std::string> names;
    for (const char* folder : {"core", "audio", "formats", "deck", "library", "control", "gui", "online", "platform", "app", "tools"}) {
        // The recursive iterator throws on a folder that does not exist, so a missing one is
        // passed over here.
        if (!fs::exists(root / folder))
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& path = entry.path();
            // The generator assembles names from parts; the table checks itself.
            if (path.parent_path().filename() == "skin")
                continue;
            const std::string extension = path.extension().string();
            if (extension == ".cpp" || extension == ".h" || extension == ".xml")
                CollectNames(ReadFile(path), names);
        }
    }
    return names;
}

} // namespace

TEST(BuiltInSkinTest, TableIsSortedAndEveryImageIsWhole)
{
    const std::vector<SSkinImageEntry>& entries = BuiltInSkinEntries();
    // A table that came out empty would let the loop below succeed without checking anything.
    ASSERT_GT(entries.size(), 100u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::u16string name = entries[i].name;
        SCOPED_TRACE(Narrow(name));
        // Five is one character plus ".png". The check is fatal because the next line subtracts 4
        // from the size, which would wrap around for a shorter name.
        ASSERT_GE(name.size(), 5u);
        EXPECT_EQ(name.substr(name.size() - 4), u".png");
        if (i > 0) {
            // Being strict, this also rules out duplicate names. Order goes by code unit, so '_'
            // falls after the capitals and before the small letters: "UPArrowON.png", then
            // "_dul_kKnob.png", then "bPlay_ON.png".
            EXPECT_LT(std::u16string(entries[i - 1].name), name); // strictly ascending code units
        }
        ASSERT_NE(entries[i].image, nullptr);
        EXPECT_GT(entries[i].image->width, 0);
        EXPECT_GT(entries[i].image->height, 0);
        EXPECT_NE(entries[i].image->Pixels(), nullptr);
        // Not blank: something is drawn.
        bool drawn = false;
        // Stops at the first pixel that is not fully clear; an opacity of 1 is enough.
        for (int k = 0; k < entries[i].image->width * entries[i].image->height && !drawn; ++k)
            drawn = Opacity(entries[i].image->Pixels()[k]) > 0;
        EXPECT_TRUE(drawn);
    }
}

TEST(BuiltInSkinTest, NameCollectorFindsWholeQuotedNames)
{
    std::set<std::string> names;
    // The last three must be left out: the quoted ".png" has no name, "x%d.png" is walked back
    // only to the d and finds '%' before it, and gone.png has a space before it.
    CollectNames("Find(u\"iTick.png\"); bitmap_list=\"a_1.png,B.png\" // ends in \".png\" \"x%d.png\" gone.png\"", names);
    EXPECT_EQ(names, (std::set<std::string>{"iTick.png", "a_1.png", "B.png"}));
}

TEST(BuiltInSkinTest, EveryNameTheProgramUsesExists)
{
    const std::set<std::string> names = NamesInUse();
    // The grep must find the program's own uses (a broken grep passes nothing).
    ASSERT_TRUE(names.count("iTick.png"));
    ASSERT_TRUE(names.count("gLibrary_DefaultArt.png"));
    // The check runs one way: an image in the table that no source names is not an error.
    for (const std::string& name : names)
        EXPECT_NE(Find(name), nullptr) << name << " is named in the sources but not drawn";
}

TEST(BuiltInSkinTest, EveryImageTheWidgetsLookUpExists)
{
    // The images the dialogs, menus, scroll bars, meters, displays, library
    // rows, crate tree and file browser look up by name.
    const char* const names[] = {
        "DigitsMed.png", "DigitsSml.png", "DownArrow.png", "DownArrowOFF.png", "DownArrowON.png", "LeftArrowOFF.png",
        "LeftArrowON.png", "RightArrowOFF.png", "RightArrowON.png", "SubCrateDown_BIG.png", "SubCrateUp_BIG.png",
        "UPArrowOFF.png", "UPArrowON.png", "bColumnsOff.png", "bConfirmation_No_OFF.png", "bConfirmation_No_ON.png",
        "bConfirmation_Yes_OFF.png", "bConfirmation_Yes_ON.png", "bCuePoint_Add_DISABLED.png",
        "bCuePoint_Add_OFF.png", "bCuePoint_Delete_OFF.png", "bCuePoint_Play_DISABLED.png", "bCuePoint_Play_OFF.png",
        "bCuePoint_Play_ON.png", "bExitScreen_No_OFF.png", "bExitScreen_No_ON.png", "bExitScreen_Yes_OFF.png",
        "bExitScreen_Yes_ON.png", "bLibrary_SmartCrates_AddRule_OFF.png", "bLibrary_SmartCrates_AddRule_ON.png",
        "bLibrary_SmartCrates_Cancel_OFF.png", "bLibrary_SmartCrates_Cancel_ON.png",
        "bLibrary_SmartCrates_Delete_OFF.png", "bLibrary_SmartCrates_Delete_ON.png",
        "bLibrary_SmartCrates_Save_OFF.png", "bLibrary_SmartCrates_Save_ON.png", "bMinusPitchOff.png",
        "bQX4_Eject.png", "bRU6_Eject.png", "bRefresh.png", "bRefreshing.png", "bYesOff.png", "bYesOn.png",
        "cbLibrary_History_DisplayWarning_OFF.png", "cbLibrary_History_DisplayWarning_ON.png",
        "cbLibrary_SmartCrates_LiveUpdate_OFF.png", "cbLibrary_SmartCrates_LiveUpdate_ON.png",
        "cbLibrary_SmartCrates_MatchAll_OFF.png", "cbLibrary_SmartCrates_MatchAll_ON.png", "checkbox_tick_ON.png",
        "colon_dot.png", "drop_down_triangle.png", "gLevel_LED_Horizontal_OFF.png", "gLevel_LED_Horizontal_ON.png",
        "gLevel_LED_OFF.png", "gLevel_LED_ON.png", "gLibrary_DefaultArt.png", "iAudioLibraryIcon.png",
        "iBeatgridLocked.png", "iCD.png", "iCorrupt.png", "iCrate.png", "iDocumentDir.png", "iDrive.png", "iFile.png",
        "iFolder.png", "iLibrary.png", "iLocked.png", "iMenuArrow.png", "iMissing.png", "iMusicDir.png",
        "iPartyShuffle.png", "iPin.png", "iPlaylist.png", "iSmartCrate.png", "iSmartPlaylist.png", "iSoundFile.png",
        "iTick.png", "iTriangle.png", "iTunesCorrupt.png", "iTunesFolderClosed.png", "iTunesFolderOpen.png",
        "iTunesIcon.png", "iTunesLibrary.png", "iTunesLibraryClosed.png", "iTunesLibraryOpen.png",
        "iTunesMissing.png", "iTunesVideoIcon.png", "iTunesVideoLinkIcon.png", "iTunesVideoLinkMissingIcon.png",
        "iVideo.png", "iVideoLibraryIcon.png", "iVideoLink.png", "iVideoLinkMissing.png", "iunsupported.png",
        "triangle_collapsed.png", "triangle_expanded.png", "warning.png"
    };
    // Names put together at run time do not appear whole in the sources, so the scan cannot see
    // them. A written-out list demands its images whatever the scan finds.
    for (const char* name : names)
        EXPECT_NE(Find(name), nullptr) << name;
}

TEST(BuiltInSkinTest, SizesTheWidgetsRelyOn)
{
    struct Case {
        const char* name;
        int width, height;
    };
    // On and off versions share one size, so a widget changing state does not shift its layout.
    // The vertical meter's 24 rows are three frames of 8, and the horizontal meter has the same
    // dimensions swapped. For iTriangle.png, (17 - 8) / 2 is integer division and gives 4.
    const Case cases[] = {
        {"gLevel_LED_OFF.png", 9, 24},
        {"gLevel_LED_ON.png", 9, 24},
        {"gLevel_LED_Horizontal_OFF.png", 24, 9},
        {"gLevel_LED_Horizontal_ON.png", 24, 9},
        {"LeftArrowON.png", 11, 10},
        {"LeftArrowOFF.png", 11, 10},
        {"RightArrowON.png", 11, 10},
        {"RightArrowOFF.png", 11, 10},
        {"UPArrowON.png", 10, 11},
        {"UPArrowOFF.png", 10, 11},
        {"DownArrowON.png", 10, 11},
        {"DownArrowOFF.png", 10, 11},
        {"warning.png", 18, 16},
        {"iPin.png", 16, 16},
        {"checkbox_tick_ON.png", 16, 16},
        {"SubCrateUp_BIG.png", 22, 16},
        {"SubCrateDown_BIG.png", 22, 16},
        {"iTunesLibraryClosed.png", 18, 18},
        {"iTunesLibraryOpen.png", 18, 18},
        {"iPlaylist.png", 18, 18},
        {"iSmartPlaylist.png", 18, 18},
        {"iTunesFolderClosed.png", 18, 18},
        {"iTunesFolderOpen.png", 18, 18},
        {"bLibrary_SmartCrates_Save_OFF.png", 39, 18},
        {"bLibrary_SmartCrates_Save_ON.png", 39, 18},
        {"bLibrary_SmartCrates_Cancel_OFF.png", 51, 18},
        {"bLibrary_SmartCrates_Cancel_ON.png", 51, 18},
        {"bLibrary_SmartCrates_AddRule_OFF.png", 63, 18},
        {"bLibrary_SmartCrates_AddRule_ON.png", 63, 18},
        {"bLibrary_SmartCrates_Delete_OFF.png", 18, 18},
        {"bLibrary_SmartCrates_Delete_ON.png", 18, 18},
        {"cbLibrary_SmartCrates_MatchAll_OFF.png", 183, 16},
        {"cbLibrary_SmartCrates_MatchAll_ON.png", 183, 16},
        {"cbLibrary_SmartCrates_LiveUpdate_OFF.png", 80, 16},
        {"cbLibrary_SmartCrates_LiveUpdate_ON.png", 80, 16},
        {"iTriangle.png", 8, 8}, // placed 8 from the row's right, (17 - 8) / 2 from its top
    };
    for (const Case& c : cases) {
        const CSkinImage* image = Find(c.name);
        // Fatal, because the image is dereferenced next; the first missing one ends the test and
        // leaves the later cases unchecked.
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->width, c.width) << c.name;
        EXPECT_EQ(image->height, c.height) << c.name;
    }
    // The smart crate editor adds the first dimension (the height) of this image.
    ASSERT_NE(Find("bMinusPitchOff.png"), nullptr);
    EXPECT_EQ(Find("bMinusPitchOff.png")->height, 16);
    // Strips: twelve digit cells; two colon cells; 64 square knob frames.
    for (const char* digits : {"DigitsSml.png", "DigitsMed.png"}) {
        ASSERT_NE(Find(digits), nullptr) << digits;
        // Cell width is taken as width / 12 elsewhere in these tests; a remainder would make each
        // later cell start a little further off its digit.
        EXPECT_EQ(Find(digits)->width % 12, 0) << digits;
    }
    ASSERT_NE(Find("colon_dot.png"), nullptr);
    EXPECT_EQ(Find("colon_dot.png")->width % 2, 0);
    for (const char* knob : {"kKnob_Big.png", "kKnob.png", "kKnob_Small.png"}) {
        ASSERT_NE(Find(knob), nullptr) << knob;
        // Frames lie side by side and are as wide as the strip is high, which is why the pointer
        // test can take its frame size from the height alone.
        EXPECT_EQ(Find(knob)->width, 64 * Find(knob)->height) << knob;
    }
}

TEST(BuiltInSkinTest, ProfileVariantsMatchTheirPlainImage)
{
    int variants = 0;
    for (const SSkinImageEntry& entry : BuiltInSkinEntries()) {
        const std::string name = Narrow(entry.name);
        for (const std::string prefix : {"_zarno_", "_dul_"}) {
            // Comparing a name shorter than the prefix is harmless: compare uses what is there and
            // reports a difference.
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            ++variants;
            // Cutting off the prefix gives the plain name: "_dul_kKnob.png" is held against
            // "kKnob.png". Every variant needs such a plain image of equal size.
            const CSkinImage* plain = Find(name.substr(prefix.size()));
            ASSERT_NE(plain, nullptr) << name;
            EXPECT_EQ(plain->width, entry.image->width) << name;
            EXPECT_EQ(plain->height, entry.image->height) << name;
        }
    }
    // Guards against the loop matching no names at all, for instance after a prefix is renamed.
    EXPECT_GT(variants, 20);
    // The lit state shows the profile's own accent.
    const CSkinImage* zarno = Find("_zarno_bSync_ON.png");
    const CSkinImage* dul = Find("_dul_bSync_ON.png");
    ASSERT_TRUE(zarno && dul);
    // The count comes from the first image only, so this relies on both having the same
    // dimensions.
    EXPECT_FALSE(std::equal(zarno->Pixels(), zarno->Pixels() + zarno->width * zarno->height, dul->Pixels()));
}

TEST(BuiltInSkinTest, KnobPointerTurnsClockwiseThroughTheFrames)
{
    const CSkinImage* knob = Find("kKnob_Big.png");
    ASSERT_NE(knob, nullptr);
    const int size = knob->height;
    // The angle (0 up, clockwise, degrees) of the brightest pixels of a frame:
    // the pointer is the lightest thing on the knob.
    auto pointerAngle = [&](int frame) {
        // Adds up the offsets of the light pixels from the frame's centre; the direction of that
        // sum is the pointer's direction. The 0.5 measures from pixel centres: in a frame 40 wide,
        // columns 19 and 20 count as -0.5 and +0.5, so a symmetric pointer cancels out sideways.
        double sx = 0, sy = 0, weight = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const uint32_t p = Pixel(*knob, frame * size + x, y);
                // All three channels must be high, so a strongly coloured accent does not count as
                // pointer, and neither does a faint pixel at or below half opacity.
                const bool light = ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200 && Opacity(p) > 128;
                if (light) {
                    sx += x + 0.5 - size / 2.0;
                    sy += y + 0.5 - size / 2.0;
                    weight += 1;
                }
            }
        EXPECT_GT(weight, 0) << frame;
        // Rows grow downwards, so -sy points up. Passing sx first puts 0 at the top and makes
        // clockwise positive: a sum of (-5, -5) is up and left and gives -45.
        return std::atan2(sx, -sy) * 180 / 3.14159265358979;
    };
    // The sweep is 270 degrees over 63 steps, about 4.29 a frame. Frame 21 is a third of the way,
    // -135 + 90 = -45. No frame sits exactly at the top: 31 and 32 fall about 2.1 degrees either
    // side of it, so their average is tested.
    EXPECT_NEAR(pointerAngle(0), -135, 12);
    EXPECT_NEAR(pointerAngle(63), 135, 12);
    EXPECT_NEAR(pointerAngle(21), -45, 12);
    EXPECT_NEAR((pointerAngle(31) + pointerAngle(32)) / 2, 0, 8);
    double previous = -180;
    // Visits frames 0, 7, 14 up to 63. Neighbours should be 30 degrees apart, far more than pixel
    // rounding can disturb.
    for (int frame = 0; frame < 64; frame += 7) {
        const double angle = pointerAngle(frame);
        EXPECT_GT(angle, previous) << frame;
        previous = angle;
    }
}

TEST(BuiltInSkinTest, StripsHoldDistinctCells)
{
    // Digit cells 0-9, "-" and "+": each drawn and each different.
    for (const char* name : {"DigitsSml.png", "DigitsMed.png"}) {
        const CSkinImage* strip = Find(name);
        ASSERT_NE(strip, nullptr);
        const int cell = strip->width / 12;
        // Equal cells collapse into one element of the set, so a size of 12 at the end proves that
        // no two cells look the same.
        std::set<std::vector<uint32_t>> cells;
        for (int c = 0; c < 12; ++c) {
            std::vector<uint32_t> pixels;
            int lit = 0;
            for (int y = 0; y < strip->height; ++y)
                for (int x = 0; x < cell; ++x) {
                    pixels.push_back(Pixel(*strip, c * cell + x, y));
                    lit += Opacity(pixels.back()) > 128;
                }
            EXPECT_GT(lit, 2) << name << " cell " << c;
            cells.insert(pixels);
        }
        EXPECT_EQ(cells.size(), 12u) << name;
    }
    // Meter LEDs: frame 0 (top bar) red, frame 2 green; lit brighter than unlit.
    const CSkinImage* on = Find("gLevel_LED_ON.png");
    const CSkinImage* off = Find("gLevel_LED_OFF.png");
    ASSERT_TRUE(on && off);
    // Column 4 is the middle of the 9, and rows 4 and 20 lie in the middle of frames 0 and 2, each
    // 8 rows high (2 * 8 + 4 = 20).
    const uint32_t red = Pixel(*on, 4, 4), green = Pixel(*on, 4, 20);
    EXPECT_GT((red >> 16) & 0xFF, (red >> 8) & 0xFF);
    EXPECT_GT((green >> 8) & 0xFF, (green >> 16) & 0xFF);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_GT(Brightness(Pixel(*on, 4, frame * 8 + 4)), Brightness(Pixel(*off, 4, frame * 8 + 4)) + 100);
    const CSkinImage* horizontal = Find("gLevel_LED_Horizontal_ON.png");
    ASSERT_NE(horizontal, nullptr);
    // Lying down, the meter has its red frame at the left end.
    EXPECT_GT((Pixel(*horizontal, 4, 4) >> 16) & 0xFF, (Pixel(*horizontal, 4, 4) >> 8) & 0xFF);
    // Buttons: on and off differ.
    for (const char* base : {"bPlay", "bCue", "bSync", "bConfirmation_Yes", "bExitScreen_No"}) {
        const CSkinImage* a = Find(std::string(base) + "_OFF.png");
        const CSkinImage* b = Find(std::string(base) + "_ON.png");
        ASSERT_TRUE(a && b) << base;
        // The off image sets how many pixels are compared, so the on image must have at least as
        // many.
        EXPECT_FALSE(std::equal(a->Pixels(), a->Pixels() + a->width * a->height, b->Pixels())) << base;
    }
}

// A time such as 01:38.81 in a cue row: the digit 1 is a stem in the middle
// of its cell with a flag at the top, not a bar at the cell's right edge
// that reads as a letter l beside the next digit.
TEST(BuiltInSkinTest, DigitOneReadsAsOneNotAsLetterL)
{
    for (const char* name : {"DigitsSml.png", "DigitsMed.png"}) {
        const CSkinImage* strip = Find(name);
        ASSERT_NE(strip, nullptr);
        // Cells start with digit 0, so digit 1 begins exactly one cell width into the strip.
        const int cell = strip->width / 12, left = cell; // cell 1
        auto inkAt = [&](int x, int y) { return Opacity(Pixel(*strip, left + x, y)) > 128; };
        // The middle column of an odd width counts as right: in a cell 7 wide, columns 0 to 2 are
        // left and 3 to 6 are right.
        int inkLeft = 0, inkRight = 0, sum = 0, count = 0;
        for (int y = 0; y < strip->height; ++y)
            for (int x = 0; x < cell; ++x)
                if (inkAt(x, y)) {
                    sum += x;
                    ++count;
                    (2 * x < cell - 1 ? inkLeft : inkRight) += 1;
                }
        // Must be fatal, since the mean below divides by count. For a cell 7 wide the centre is
        // 3.0, so the mean column has to lie between 2 and 4.
        ASSERT_GT(count, 0) << name;
        // The ink is centred in the cell, not pushed to its right edge.
        EXPECT_NEAR(double(sum) / count, (cell - 1) / 2.0, 1.0) << name;
        EXPECT_GT(inkLeft, 2) << name;
        // The flag: ink left of the middle in the top quarter.
        bool flag = false;
        // Row 0 is not looked at, because inkAt gets y + 1. For a strip 12 high this reads rows 1
        // to 4, and in a cell 7 wide columns 0 to 2.
        for (int y = 0; y < strip->height / 4 + 1; ++y)
            for (int x = 0; 2 * x < cell - 2; ++x)
                flag = flag || inkAt(x, y + 1);
        EXPECT_TRUE(flag) << name;
    }
}

TEST(BuiltInSkinTest, InstallMakesTheImagesFindable)
{
    // The lookups below go through the shared table that this call fills, not through Find.
    InstallBuiltInSkin();
    EXPECT_NE(FindSkinImageExact(u"iTick.png"), nullptr);
    EXPECT_NE(FindSkinImageExact(u"_dul_kKnob.png"), nullptr);
    // Differs from a real name only in case, and must not match.
    EXPECT_EQ(FindSkinImageExact(u"itick.png"), nullptr);
    // Takes the table out again, so later tests in the same process do not depend on this one
    // having run.
    SetSkinImageTable(nullptr, 0);
}

TEST(BuiltInSkinTest, DecoderRejectsDamagedStreams)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Number of pixels the caller expects, which the stream has to fill exactly.
        size_t count;
        bool ok;
        // Expected output even where decoding fails, as the buffer's content after a failure is
        // checked too.
        std::vector<uint32_t> pixels;
    };
    // Top byte 0xFF is full transparency, so this is a pixel that draws nothing.
    const uint32_t clear = 0xFF000000u;
    // A control byte with the high bit set repeats one pixel, otherwise literal pixels follow; the
    // low seven bits plus one give the number. So 0x82 is a run of 3, 0x01 two literals, and 0xFF
    // a run of 128, too long for 4 pixels. Pixels are stored low byte first. A short or overlong
    // stream leaves the whole buffer clear, even a first literal that was complete, while surplus
    // bytes are reported as failure but keep the decoded pixel.
    const Case cases[] = {
        {"run of three", {0x82, 0x11, 0x22, 0x33, 0x44}, 3, true, {0x44332211, 0x44332211, 0x44332211}},
        {"two literals", {0x01, 1, 0, 0, 0, 2, 0, 0, 0}, 2, true, {1, 2}},
        {"empty", {}, 0, true, {}},
        {"nothing for two pixels", {}, 2, false, {clear, clear}},
        {"run pixel cut short", {0x81, 0x11, 0x22}, 2, false, {clear, clear}},
        {"literal cut short", {0x01, 1, 0, 0, 0, 2, 0}, 2, false, {clear, clear}},
        {"run longer than the image", {0xFF, 7, 0, 0, 0}, 4, false, {clear, clear, clear, clear}},
        {"bytes after the image", {0x00, 5, 0, 0, 0, 0x00}, 1, false, {5}},
    };
    for (const Case& c : cases) {
        // The filler differs from every expected value, so a pixel the decoder leaves untouched
        // shows up in the comparison.
        std::vector<uint32_t> pixels(c.count, 0x12345678u);
        EXPECT_EQ(DecodeSkinStream(c.bytes.data(), c.bytes.size(), c.count, pixels.data()), c.ok) << c.what;
        EXPECT_EQ(pixels, c.pixels) << c.what;
    }
}

TEST(BuiltInSkinTest, PixelsAreDecodedOnFirstUseOnceWhicheverThreadAsksFirst)
{
    const std::vector<SSkinImageEntry>& entries = BuiltInSkinEntries();
    size_t recordCount = 0, byteCount = 0;
    const SBuiltInSkinRecord* records = BuiltInSkinRecords(recordCount);
    const uint8_t* bytes = BuiltInSkinBytes(byteCount);
    // Records and entries run in parallel: records[i] locates the stream of entries[i]. The
    // comparison at the end depends on this.
    ASSERT_EQ(recordCount, entries.size());

    // Three threads ask for every image's pixels at once, in different orders.
    std::vector<std::vector<const uint32_t*>> seen(3, std::vector<const uint32_t*>(entries.size()));
    std::vector<std::thread> threads;
    // Each thread writes only its own row of seen, which already has its full size, so no lock is
    // needed. The index t is captured by value because the loop goes on changing it.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < entries.size(); ++k) {
                // With 10 entries, thread 0 goes 0, 1, 2; thread 1 goes 9, 8, 7; thread 2 goes 0,
                // 3, 6, 9, 2.
                const size_t i = t == 1 ? entries.size() - 1 - k : (k * (t + 1)) % entries.size();
                seen[t][i] = entries[i].image->Pixels();
            }
        });
    // Joining makes the threads' writes visible to the checks below, and destroying a thread that
    // was not joined would end the program.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(Narrow(entries[i].name));
        const CSkinImage& image = *entries[i].image;
        // Compares addresses, not contents: the threads must have been given the same buffer, not
        // equal copies.
        EXPECT_EQ(seen[0][i], seen[1][i]);
        EXPECT_EQ(seen[0][i], image.Pixels());
        // The same pixels as decoding the image's stream directly.
        const size_t count = size_t(image.width) * size_t(image.height);
        std::vector<uint32_t> direct(count);
        // Offset and length are in bytes, counted from the start of one block shared by all
        // images.
        ASSERT_TRUE(DecodeSkinStream(bytes + records[i].offset, records[i].length, count, direct.data()));
        ASSERT_NE(image.Pixels(), nullptr);
        EXPECT_TRUE(std::equal(direct.begin(), direct.end(), image.Pixels()));
    }
}
