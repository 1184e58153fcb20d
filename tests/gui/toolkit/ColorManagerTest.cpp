/*
 * Exercises the colour manager through its global instance: parsing text into colours, looking up
 * slot, gradient and stripe names, switching between two profiles, and choosing skin images by
 * profile. The fixture puts a new manager in place around each test and listens for
 * kColorProfileMenu, so a test sees the messages that SelectProfile sends. Where a menu or images
 * are needed, the test installs its own through a finder function or an image table. These refer
 * to objects local to the test, so the fixture clears them again afterwards.
 */
#include "core/MessageBus.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The two pointers are only compared, never followed, so a record stays usable after the send is
// over.
struct SentMessage {
    int32_t id;
    void* data;
    void* sender;
};

class Recorder : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        messages.push_back({id, data, sender});
        return false;
    }
    std::vector<SentMessage> messages;
};

// Stands in for the profiles menu. Added items and later ticks are logged apart, so a test can
// tell which call marked an item.
class TestMenu : public IColorProfilesMenu {
public:
    void MakeSingleChoiceAlignedRight() override { singleChoice = true; }
    void AddItem(const std::u16string& text, bool checked) override { items.push_back({text, checked}); }
    void TickItem(int32_t index) override { ticked.push_back(index); }
    bool singleChoice = false;
    std::vector<std::pair<std::u16string, bool>> items;
    std::vector<int32_t> ticked;
};

class ColorManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assignment over the global object drops the colours, names and current profile left by
        // an earlier test. The new manager starts in profile 1.
        GetColorManager() = CColorManager();
        RegisterMessageReceiver(kColorProfileMenu, &m_recorder);
    }
    void TearDown() override
    {
        // The recorder is a member of the fixture and dies with it, so it has to leave the bus
        // here.
        UnregisterMessageReceiver(kColorProfileMenu, &m_recorder);
        // The finder may still hold a lambda that refers to a menu local to the finished test.
        // Clearing it keeps a later call from reaching that dead object.
        SetColorProfilesMenuFinder(nullptr);
        SetSkinImageTable(nullptr, 0);
        GetColorManager() = CColorManager();
    }
    Recorder m_recorder;
};

} // namespace

TEST_F(ColorManagerTest, ParseColorOfNumbersAndSlotNamesInEachProfile)
{
    CColorManager& colors = GetColorManager();
    // Results for the same text with profile 0 and then profile 1 current. Numbers agree in both,
    // while a slot name gives whatever colour the current profile holds for it.
    struct Case {
        const char16_t* text;
        uint32_t profile0;
        uint32_t profile1;
    };
    // Digits are hexadecimal with or without 0x. Empty text, unknown names and names in the wrong
    // case give 0, which a caller can't tell from a real black such as "000000".
    const Case cases[] = {
        {u"7", 7, 7}, // a dark blue, not a slot
        {u"0x00FF00", 0x00FF00, 0x00FF00},
        {u"FF000000", 0xFF000000, 0xFF000000},
        {u"33cc99zz", 0x33CC99, 0x33CC99}, // reading stops at the first non-digit
        {u"kRGBText", 0xCCCCCC, 0},
        {u"kRGBBackground", 0x111111, 0x111111},
        {u"kRGBSamplePlayerText", 0xFFFFFF, 0xFFFFFF},
        {u"kRGBTransparent", 0xFF000000, 0},
        {u"kRGBButtonTextOff", 0xFFFFFF, 0},
        {u"000000", 0, 0},
        {u"", 0, 0},
        {u"kRGBNoSuchSlot", 0, 0},
        {u"krgbtext", 0, 0}, // names are case-sensitive
    };
    // The row number identifies a failing case, because a char16_t string does not print as text
    // in the narrow failure message.
    int row = 0;
    for (const Case& c : cases) {
        colors.SetCurrentProfile(0);
        EXPECT_EQ(colors.ParseColor(c.text), c.profile0) << "row " << row;
        colors.SetCurrentProfile(1);
        EXPECT_EQ(colors.ParseColor(c.text), c.profile1) << "row " << row;
        ++row;
    }
}

TEST_F(ColorManagerTest, IndexLookups)
{
    EXPECT_EQ(CColorManager::GetColorIndex(u"kRGBBackground"), 0);
    EXPECT_EQ(CColorManager::GetColorIndex(u"kRGBDividerColor"), 78);
    EXPECT_EQ(CColorManager::GetColorIndex(u"kRGBButtonTextOff"), 115);
    EXPECT_EQ(CColorManager::GetColorIndex(u"kRGBUnknown"), -1);
    EXPECT_EQ(CColorManager::GetColorIndex(u"kRGBBackground "), -1);
    // The explicit length keeps the embedded zero: 14 letters, the zero and an x make 16. A lookup
    // that stopped at the zero would match kRGBBackground and return 0.
    EXPECT_EQ(CColorManager::GetColorIndex(std::u16string(u"kRGBBackground\0x", 16)), -1);
    EXPECT_EQ(CColorManager::GetColorIndex(u""), -1);
    // Every slot's name leads back to that slot.
    for (int32_t slot = 0; slot < kColorSlotCount; ++slot)
        EXPECT_EQ(CColorManager::GetColorIndex(CColorManager::GetColorName(slot)), slot) << slot;
    EXPECT_EQ(CColorManager::GetGradientIndex(u"kRGBDeckAGradient"), 0);
    EXPECT_EQ(CColorManager::GetGradientIndex(u"kRGBPanelGradient"), 13);
    // Gradients have a name table of their own, so a valid colour slot name is unknown here.
    EXPECT_EQ(CColorManager::GetGradientIndex(u"kRGBText"), -1);
    EXPECT_EQ(CColorManager::GetStripeIndex(u"kRGBOptionPanelTitleStripe"), 7);
    EXPECT_EQ(CColorManager::GetStripeIndex(u"nothing"), -1);
    EXPECT_EQ(GetColorManager().GetColor(116), 0u);
    // A failed name lookup returns -1, and passing that straight on reads as colour 0.
    EXPECT_EQ(GetColorManager().GetColor(-1), 0u);

    uint8_t rgb[3] = {};
    GetColorManager().SetCurrentProfile(0);
    // The packed value is returned and also split into red, green and blue, in that order:
    // 0xFFC600 becomes FF, C6, 00.
    EXPECT_EQ(GetColorManager().GetColorBytes(rgb, 47), 0xFFC600u); // kRGBLeftDeckText
    EXPECT_EQ(rgb[0], 0xFF);
    EXPECT_EQ(rgb[1], 0xC6);
    EXPECT_EQ(rgb[2], 0x00);

    SGradientRecord gradient;
    // The count starts at 5 so that the 0 below proves an unknown name clears the record and
    // doesn't just leave it alone.
    gradient.count = 5;
    GetColorManager().GetGradient(gradient, u"kRGBNoGradient");
    EXPECT_EQ(gradient.count, 0);
    SStripeRecord stripe;
    EXPECT_EQ(GetColorManager().GetStripe(stripe, 3).size1, 0);
}

TEST_F(ColorManagerTest, SelectingAMissingProfileSendsNothing)
{
    TestMenu menu;
    SetColorProfilesMenuFinder([&menu]() -> IColorProfilesMenu* { return &menu; });
    CColorManager& colors = GetColorManager();
    EXPECT_EQ(colors.GetCurrentProfile(), 1u);
    colors.SelectProfile(2);
    // This is -1 as an unsigned index, so it must fail the same range check as 2.
    colors.SelectProfile(0xFFFFFFFFu);
    EXPECT_TRUE(m_recorder.messages.empty());
    EXPECT_TRUE(menu.ticked.empty());
    EXPECT_EQ(colors.GetCurrentProfile(), 1u);

    // A valid choice changes the profile, ticks the menu item of the same index and sends one
    // message. The message carries no data, so a receiver has to ask the manager for the new
    // profile.
    colors.SelectProfile(0);
    EXPECT_EQ(colors.GetCurrentProfile(), 0u);
    ASSERT_EQ(m_recorder.messages.size(), 1u);
    EXPECT_EQ(m_recorder.messages[0].id, kColorProfileMenu);
    EXPECT_EQ(m_recorder.messages[0].data, nullptr);
    EXPECT_EQ(m_recorder.messages[0].sender, &colors);
    EXPECT_EQ(menu.ticked, std::vector<int32_t>{0});

    // Without the menu only the menu step is skipped.
    SetColorProfilesMenuFinder([]() -> IColorProfilesMenu* { return nullptr; });
    colors.SelectProfile(1);
    EXPECT_EQ(m_recorder.messages.size(), 2u);
}

// Tables claim profiles in the order they begin: 0, then 1, then -1 when both are taken. Texts set
// between begin and end go to the claimed profile, and the end restores the one that was current
// before.
TEST_F(ColorManagerTest, ColorTablesFillTheTwoProfilesAndAThirdIsIgnored)
{
    CColorManager& colors = GetColorManager();
    EXPECT_EQ(colors.BeginColorTable(u"_zarno"), 0);
    colors.SetColorFromText(u"kRGBText", u"123456");
    colors.SetColorFromText(u"kRGBNoSuchSlot", u"654321"); // changes nothing
    colors.EndColorTable();
    EXPECT_EQ(colors.GetCurrentProfile(), 1u); // back to what it was
    EXPECT_EQ(colors.BeginColorTable(u"_dul"), 1);
    colors.SetColorFromText(u"kRGBText", u"0xABCDEF");
    colors.EndColorTable();
    EXPECT_EQ(colors.BeginColorTable(u"third"), -1);
    // With no profile claimed, these writes must be dropped. Otherwise they would turn the two
    // slots white in the current profile, and the checks below would not find 0x123456, 0xABCDEF
    // and 0x111111.
    colors.SetColorFromText(u"kRGBText", u"FFFFFF");
    colors.SetColorFromText(u"kRGBBackground", u"FFFFFF");
    colors.EndColorTable();

    colors.SetCurrentProfile(0);
    EXPECT_EQ(colors.GetColor(1), 0x123456u);
    EXPECT_EQ(colors.GetColor(0), 0x111111u);
    colors.SetCurrentProfile(1);
    EXPECT_EQ(colors.GetColor(1), 0xABCDEFu);
    EXPECT_EQ(colors.GetColor(0), 0x111111u);
    EXPECT_EQ(colors.GetProfileName(0), u"_zarno");
    EXPECT_EQ(colors.GetProfileName(1), u"_dul");
    EXPECT_EQ(colors.GetProfileName(2), u"");

    TestMenu menu;
    SetColorProfilesMenuFinder([&menu]() -> IColorProfilesMenu* { return &menu; });
    // One item is added per profile in index order, then the current one is ticked, here 1.
    colors.FillProfilesMenu();
    EXPECT_TRUE(menu.singleChoice);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].first, u"_zarno");
    EXPECT_EQ(menu.items[1].first, u"_dul");
    EXPECT_EQ(menu.ticked, std::vector<int32_t>{1});
}

// Both items appear even when no table has named a profile, so item index and profile index still
// agree.
TEST_F(ColorManagerTest, WithoutColorTablesTheMenuGetsTwoEmptyItems)
{
    TestMenu menu;
    SetColorProfilesMenuFinder([&menu]() -> IColorProfilesMenu* { return &menu; });
    GetColorManager().FillProfilesMenu();
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].first, u"");
    EXPECT_EQ(menu.items[1].first, u"");
}

TEST_F(ColorManagerTest, GradientListsUseAtMostTenFields)
{
    CColorManager& colors = GetColorManager();
    colors.SetCurrentProfile(0);
    SGradientRecord record;
    EXPECT_FALSE(ParseGradientColors(colors, u"kRGBDeckAGradient", record)); // a name, not a list
    // Fields may mix numbers and slot names. The stops spread evenly from 0 to 100, so three
    // colours get 0, 50 and 100.
    ASSERT_TRUE(ParseGradientColors(colors, u"FF0000,kRGBText,0000FF", record));
    EXPECT_EQ(record.count, 3);
    EXPECT_EQ(record.colors[1], 0xCCCCCC);
    EXPECT_EQ(record.stops[0], 0);
    EXPECT_EQ(record.stops[1], 50);
    EXPECT_EQ(record.stops[2], 100);

    SGradientRecord many;
    ASSERT_TRUE(ParseGradientColors(colors, u"1,2,3,4,5,6,7,8,9,A,B,C", many));
    EXPECT_EQ(many.count, 10);
    EXPECT_EQ(many.colors[9], 0xA);
    // The last stop must be exactly 100; adding up nine truncated steps of 11 would end at 99.
    EXPECT_EQ(many.stops[9], 100);
    EXPECT_EQ(many.stops[1], 11); // 100 / 9 truncated
    EXPECT_EQ(many.extra, 0);     // the fields past ten touch nothing beyond the colours

    SGradientRecord spaced;
    ParseGradientSpacing(u"0,10,20,30,40,50,60,70,80,90,95,99", spaced);
    EXPECT_EQ(spaced.stops[9], 90);
    EXPECT_EQ(spaced.count, 0);
    // The record is reused on purpose: its second stop was 10, so the 0 below shows that the
    // unreadable field was written and not skipped.
    ParseGradientSpacing(u"5,x", spaced);
    EXPECT_EQ(spaced.stops[0], 5);
    EXPECT_EQ(spaced.stops[1], 0); // not a number: 0
}

namespace {

// A widget that re-reads its skin image when the profile changes, as the
// layout manager's handling leads every registered widget to do.
class SkinnedWidget : public CMessageReceiver {
public:
    bool OnMessage(int32_t, void*, void*) override
    {
        Rebuild();
        return false;
    }
    // Asks for the plain name each time and leaves the prefix to the lookup, so the result depends
    // on the profile current at this moment. The surface is null until the first call.
    void Rebuild()
    {
        surface = std::make_unique<CGUISurface>();
        surface->CreateFromImage(FindSkinImage(u"bSync.png"), 1, 0, 0x000000, true, 1.0f);
    }
    std::unique_ptr<CGUISurface> surface;
};

} // namespace

TEST_F(ColorManagerTest, AProfileChangeRereadsThePrefixedSkinImages)
{
    const uint32_t plainPixel = 0x00111111, zarnoPixel = 0x00222222, dulPixel = 0x00333333;
    CSkinImage plain{1, 1, &plainPixel}, zarno{1, 1, &zarnoPixel}, dul{1, 1, &dulPixel};
    const SSkinImageEntry table[] = {
        {u"_dul_bSync.png", &dul},
        {u"_zarno_bSync.png", &zarno},
        {u"bSync.png", &plain},
    };
    SetSkinImageTable(table, 3);
    CColorManager& colors = GetColorManager();
    // Only profile 0 gets a name. "bSync.png" then means "_zarno_bSync.png" in profile 0 and the
    // plain image in profile 1, and the _dul entry must not be picked.
    colors.BeginColorTable(u"_zarno");
    colors.EndColorTable();
    SkinnedWidget widget;
    widget.Rebuild();
    EXPECT_EQ(widget.surface->GetPixels()[0], plainPixel); // profile 1 has no name yet

    RegisterMessageReceiver(kColorProfileMenu, &widget);
    // The widget rebuilds during this call, so its pixel is right afterwards only if the profile
    // changes before the message goes out.
    colors.SelectProfile(0);
    EXPECT_EQ(widget.surface->GetPixels()[0], zarnoPixel);
    colors.SelectProfile(1);
    EXPECT_EQ(widget.surface->GetPixels()[0], plainPixel);
    // The widget is local and must leave the bus before it is destroyed.
    UnregisterMessageReceiver(kColorProfileMenu, &widget);
    (void)dulPixel;
}
