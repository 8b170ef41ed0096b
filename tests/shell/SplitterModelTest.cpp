/*
 * Checks the integer arithmetic behind the bar between two panels. Place limits a wanted position
 * and stores the ratio of the bar's middle to the width. Resize works out a new position from that
 * ratio and leaves the ratio as it was.
 */
#include "shell/SplitterModel.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitterModelTest, PlacementLimitsThePosition) {
    // The position stays within 120 and width - 124, so width 300 allows 120 to 176. Below 244
    // that range is empty and the wanted value is ignored: 243 gives 243 / 2 - 2 = 119.
    struct Case {
        int width, wanted, pos;
    } cases[] = {
        {300, 50, 120}, {300, 250, 176}, {300, 150, 150}, {200, 50, 98},
        {200, 180, 98}, {244, 0, 120},   {243, 0, 119},   {0, 10, -2},
    };
    for (const Case& c : cases) {
        SplitterModel s;
        s.Place(c.width, c.wanted);
        EXPECT_EQ(s.Pos(), c.pos) << c.width << " " << c.wanted;
        EXPECT_EQ(s.Width(), c.width);
    }
}

TEST(SplitterModelTest, RatioIsSixteenDotSixteenOfTheBarMiddle) {
    SplitterModel s;
    s.Place(300, 150);
    EXPECT_EQ(s.Ratio(), (152u * 65536u) / 300u);
    s.Place(0, 0);  // no division by zero
    EXPECT_EQ(s.Width(), 0);
}

TEST(SplitterModelTest, ResizeKeepsTheProportionWithoutDrift) {
    SplitterModel s;
    s.Place(1000, 400);
    const uint32_t ratio = s.Ratio();
    s.Resize(500);
    EXPECT_EQ(s.Pos(), 198);  // ratio 26345 * 500 / 65536 = 200, minus 2
    s.Resize(1000);
    EXPECT_NEAR(s.Pos(), 400, 2);
    EXPECT_EQ(s.Ratio(), ratio);
}

TEST(SplitterModelTest, ResizeRuleLimitsAndIgnoresSameOrZeroWidth) {
    SplitterModel s;
    s.Place(1000, 876);  // near the right limit
    s.Resize(300);       // P = 878*300/1000 = 263 -> limited to 300 - 124
    EXPECT_EQ(s.Pos(), 176);
    s.Resize(0);
    EXPECT_EQ(s.Width(), 300);
    EXPECT_EQ(s.Pos(), 176);
    s.Place(1000, 120);
    s.Resize(400);  // P = 122*400/1000 = 48 < 122 -> 120
    EXPECT_EQ(s.Pos(), 120);
    s.Resize(200);
    EXPECT_EQ(s.Pos(), 98);
}

TEST(SplitterModelTest, HalfRatioStartsInTheMiddle) {
    SplitterModel s;
    s.SetRatio(0x8000, 800);
    EXPECT_EQ(s.Pos(), 398);
    // The bar takes 4 units: 800 - 398 - 4 = 398.
    EXPECT_EQ(s.RightWidth(800), 398);
    EXPECT_EQ(s.Width(), 800);
}

}  // namespace
