/*
 * Pins the exact version text and number; changing either fails here.
 */
#include "core/Version.h"

#include <gtest/gtest.h>

TEST(Version, TextsOfTheVersionRecord)
{
    EXPECT_EQ(GetVersionText(), u"Version 1.2.1 (10201000)");
    EXPECT_EQ(GetVersionNumber(), 1210u);
}
