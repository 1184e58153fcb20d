// The nesting count that readers of outside XML run before TinyXML's
// recursive parser: comments, CDATA, declarations and quoted brackets do
// not count; empty elements do not go deeper.
#include "core/XmlNesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlNesting, CountsElementsOnlyAgainstTheLimit)
{
    const struct {
        std::string text;
        int limit;
        bool within;
    } cases[] = {
        {"", 0, true},
        {"<a/>", 0, true},
        {"<a></a>", 0, false},
        {"<?xml version=\"1.0\"?><a><b/><c><d/></c></a>", 2, true},
        {"<?xml version=\"1.0\"?><a><b/><c><d></d></c></a>", 2, false},
        {"<a x=\"<b><c>\"><!-- <d><e> --></a>", 1, true},
        {"<a><![CDATA[<b><c><d>]]></a>", 1, true},
        {"<a x='/>'><b></b></a>", 1, false},
        {"<a><b><c>", 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlNestingWithin(c.text, c.limit), c.within) << c.text;
    std::string deep;
    for (int i = 0; i < 10000; ++i)
        deep += "<a>";
    EXPECT_FALSE(XmlNestingWithin(deep, 256));
    EXPECT_TRUE(XmlNestingWithin(deep, 10000));
}

} // namespace
