/*
 * Checks rectangle intersection, point containment and comparison on integer edges. Rectangles are
 * half-open: the top and left edges belong to them, the bottom and right edges do not, so
 * rectangles that merely touch do not intersect.
 */
#include "core/BigRect.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Edges are given as (top, bottom, left, right).
TEST(BigRectTest, Intersections)
{
    struct Case {
        CBigRect a, b;
        bool intersects;
        CBigRect expected;
    };
    // The result takes the larger top and left and the smaller bottom and right, then raises
    // bottom and right where they fall short. In the row that lies apart, top is 50 and bottom
    // min(10, 60) = 10, which is raised to 50.
    const Case cases[] = {
        {{0, 10, 0, 10}, {5, 15, 5, 15}, true, {5, 10, 5, 10}},
        {{0, 10, 0, 10}, {2, 4, 3, 6}, true, {2, 4, 3, 6}},
        // Touching along the right edge / bottom edge / a corner.
        {{0, 10, 0, 10}, {0, 10, 10, 20}, false, {0, 10, 10, 10}},
        {{0, 10, 0, 10}, {10, 20, 0, 10}, false, {10, 10, 0, 10}},
        {{0, 10, 0, 10}, {10, 20, 10, 20}, false, {10, 10, 10, 10}},
        // Apart: the edges are clamped, never inverted.
        {{0, 10, 0, 10}, {50, 60, 40, 45}, false, {50, 50, 40, 40}},
        // Spans too wide for a 32-bit area.
        {{INT_MIN, INT_MAX, INT_MIN, INT_MAX}, {-5, 100000, -100000, 100000}, true,
         {-5, 100000, -100000, 100000}},
        {{INT_MIN, INT_MAX, INT_MIN, INT_MAX}, {INT_MIN, INT_MAX, INT_MIN, INT_MAX}, true,
         {INT_MIN, INT_MAX, INT_MIN, INT_MAX}},
    };
    for (const Case& c : cases) {
        CBigRect out;
        EXPECT_EQ(IntersectBigRects(c.a, c.b, out), c.intersects);
        EXPECT_EQ(out, c.expected) << out.top << " " << out.bottom << " " << out.left << " " << out.right;
        EXPECT_GE(out.right, out.left);
        EXPECT_GE(out.bottom, out.top);
    }
}

TEST(BigRectTest, IntersectIntoOneOfTheInputs)
{
    CBigRect a(0, 10, 0, 10);
    const CBigRect b(5, 15, 5, 15);
    // The output is also an input, so no edge of it may be overwritten while it is still needed.
    EXPECT_TRUE(IntersectBigRects(a, b, a));
    EXPECT_EQ(a, CBigRect(5, 10, 5, 10));
}

TEST(BigRectTest, ContainsPointAndDiffers)
{
    const CBigRect r(10, 20, 100, 200); // top, bottom, left, right
    // The point is given as x, then y, whereas the constructor takes the vertical edges first.
    EXPECT_TRUE(r.ContainsPoint(100, 10));
    EXPECT_TRUE(r.ContainsPoint(199, 19));
    EXPECT_FALSE(r.ContainsPoint(200, 15));
    EXPECT_FALSE(r.ContainsPoint(150, 20));
    EXPECT_FALSE(r.ContainsPoint(99, 15));
    EXPECT_FALSE(r.Differs(CBigRect(10, 20, 100, 200)));
    EXPECT_TRUE(r.Differs(CBigRect(10, 20, 100, 201)));
    EXPECT_TRUE(r.Differs(CBigRect(11, 20, 100, 200)));
    const CBigRect zero;
    EXPECT_EQ(zero.top + zero.bottom + zero.left + zero.right, 0);
}

} // namespace
