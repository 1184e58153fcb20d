// Skin images found by name in the installed table.
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/SkinImages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SkinImagesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetSkinImageTable(nullptr, 0);
        GetColorManager() = CColorManager();
    }
    CSkinImage m_a, m_b, m_c, m_d, m_e;
};

} // namespace

TEST_F(SkinImagesTest, ExactNamesFindTheirFirstRowAndNothingElse)
{
    // A row without a name, and a name that repeats: the first row of a name wins.
    const SSkinImageEntry table[] = {
        {u"Knob.png", &m_a}, {nullptr, &m_b}, {u"knob.png", &m_c}, {u"Knob.png", &m_d}, {u"Slider.png", &m_e},
    };
    SetSkinImageTable(table, sizeof(table) / sizeof(table[0]));
    struct Case {
        std::u16string name;
        const CSkinImage* expected;
    };
    const Case cases[] = {
        {u"Knob.png", &m_a},  {u"knob.png", &m_c},          {u"Slider.png", &m_e},
        {u"Knob", nullptr},   {u"Knob.png ", nullptr},      {u"", nullptr},
        {std::u16string(u"Knob.png\0x", 10), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindSkinImageExact(c.name), c.expected) << std::string(c.name.begin(), c.name.end());

    // A new table replaces the old one's names; no table finds nothing.
    const SSkinImageEntry other[] = {{u"Slider.png", &m_b}};
    SetSkinImageTable(other, 1);
    EXPECT_EQ(FindSkinImageExact(u"Slider.png"), &m_b);
    EXPECT_EQ(FindSkinImageExact(u"Knob.png"), nullptr);
    SetSkinImageTable(nullptr, 5);
    EXPECT_EQ(FindSkinImageExact(u"Slider.png"), nullptr);
}

TEST_F(SkinImagesTest, TheCurrentProfilesImageComesBeforeThePlainOne)
{
    const SSkinImageEntry table[] = {{u"Knob.png", &m_a}, {u"Slider.png", &m_b}, {u"Night_Knob.png", &m_c}};
    SetSkinImageTable(table, 3);
    CColorManager& colors = GetColorManager();
    colors.BeginColorTable(u"Day");
    colors.EndColorTable();
    colors.BeginColorTable(u"Night");
    colors.EndColorTable();
    colors.SetCurrentProfile(1);
    EXPECT_EQ(FindSkinImage(u"Knob.png"), &m_c);
    EXPECT_EQ(FindSkinImage(u"Slider.png"), &m_b); // none of the profile's own
    EXPECT_EQ(FindSkinImage(u"None.png"), nullptr);
    colors.SetCurrentProfile(0);
    EXPECT_EQ(FindSkinImage(u"Knob.png"), &m_a);
}
