/*
 * Pins down the arithmetic behind the progress display: shortened text, sizes, speeds, times,
 * percentages, the caption prefix and the scaling of the bar. Most checks sit on the two sides of
 * a limit, where a unit changes or a plain 64-bit product would overflow. The text and number
 * functions keep no state, while BarScaler remembers the last position it reported, so the order
 * of its calls matters.
 */
#include "ui/ProgressFormat.h"

#include <gtest/gtest.h>

#include "integration/Texts.h"
#include "ui/BarScaler.h"

namespace {

TEST(ProgressFormatTest, ReduceTextCutsTheMiddle) {
    EXPECT_EQ(ReduceText(u"abcdef", 6), u"abcdef");
    // Half of the maximum is kept at each end, here 3 and 3. The five-character separator comes on
    // top, so the result is longer than the maximum.
    EXPECT_EQ(ReduceText(u"abcdefgh", 6), u"abc ... fgh");
    EXPECT_EQ(ReduceText(u"abcdefgh", 5), u"ab ... fgh");  // max/2 rounds down
    EXPECT_EQ(ReduceText(UString(100, u'x'), 10).size(), 15u);
}

// Sizes move to the next unit at 100000 and round down: 100000 / 1024 is 97.6, shown as 97 KB. At
// 102399999 bytes the figure is still 99999 KB, and one byte more moves it to MB.
TEST(ProgressFormatTest, SizeSpeedAndTimeTexts) {
    struct SizeCase {
        uint64_t value;
        const char16_t* text;
    } sizes[] = {
        {0, u"0"},
        {99999, u"99999"},
        {100000, u"97 KB"},
        {102399999, u"99999 KB"},
        {102400000, u"97 MB"},
        {104857600000ull, u"97 GB"},
    };
    for (const auto& c : sizes) EXPECT_EQ(FormatSize(c.value).Text(), c.text) << c.value;

    // Speeds change unit earlier, at 10000, which keeps the figure to four digits.
    struct SpeedCase {
        uint64_t bps;
        const char16_t* text;
    } speeds[] = {{87, u"87 B/s"},
                  {9999, u"9999 B/s"},
                  {10000, u"9 KB/s"},
                  {10239999, u"9999 KB/s"},
                  {10240000, u"9 MB/s"}};
    for (const auto& c : speeds) EXPECT_EQ(FormatSpeed(c.bps).Text(), c.text) << c.bps;

    EXPECT_EQ(FormatDuration(187), u"00:03:07");
    // Hours have at least two digits and grow beyond them; they do not wrap into days.
    EXPECT_EQ(FormatDuration(360000), u"100:00:00");
    EXPECT_EQ(FormatDuration(123 * 3600 + 5), u"123:00:05");
}

TEST(ProgressFormatTest, MulDivSafeDoesNotOverflow) {
    EXPECT_EQ(MulDivSafe(10, 20, 5), 40u);
    // A zero divisor returns the plain product, 7 * 3, and does not divide.
    EXPECT_EQ(MulDivSafe(7, 3, 0), 21u);
    // 2^40 * 2^40 / 2^40 overflows a plain product.
    const uint64_t big = uint64_t{1} << 40;
    EXPECT_EQ(MulDivSafe(big, big, big), big);
    const uint64_t r = MulDivSafe(~uint64_t{0}, 1000, ~uint64_t{0});
    // The tolerance of 2 leaves room for the precision lost when large operands are scaled down.
    EXPECT_NEAR(double(r), 1000.0, 2.0);
}

TEST(ProgressFormatTest, PercentAndCaptionPrefix) {
    // A total with all bits set means that it is undefined, so there is no percentage to
    // calculate.
    EXPECT_EQ(ProgressPercent(5, ~uint64_t{0}), 0u);
    EXPECT_EQ(ProgressPercent(0, 0), 0u);
    EXPECT_EQ(ProgressPercent(45, 100), 45u);
    EXPECT_EQ(ProgressPercent(uint64_t{1} << 62, uint64_t{1} << 63), 50u);
    EXPECT_EQ(CaptionPrefix(false, u"Paused", true, 45, false, u"Background") + u"Extracting",
              u"45% Extracting");
    // The order is fixed: pause, percent, background, each followed by a space. With none of them
    // present, a single space remains.
    EXPECT_EQ(CaptionPrefix(true, u"Paused", true, 45, true, u"Background") + u"Extracting",
              u"Paused 45% Background Extracting");
    EXPECT_EQ(CaptionPrefix(false, u"Paused", false, 0, false, u"x"), u" ");
    EXPECT_EQ(RemoveAmpersand(u"&Background"), u"Background");
    // A doubled ampersand is a literal one in a label, so one of the two must survive.
    EXPECT_EQ(RemoveAmpersand(u"A&&B"), u"A&B");
}

TEST(ProgressFormatTest, ErrorTextForResult) {
    EXPECT_EQ(ErrorTextForResult(E_OUTOFMEMORY), Texts().Text(3000));
    EXPECT_EQ(ErrorTextForResult(HResultFromErrno(ENOENT)), U("No such file or directory"));
    EXPECT_EQ(ErrorTextForResult(E_INVALIDARG), U("Invalid argument"));
}

TEST(BarScalerTest, ScalesBelow32768AndStepsBy1024th) {
    BarScaler bar;
    // Undefined totals never move the bar; a zero start on a zero total does nothing.
    EXPECT_FALSE(bar.Update(~uint64_t{0}, 10));
    EXPECT_FALSE(bar.Update(0, 0));

    const uint64_t total = uint64_t{1} << 40;
    auto mv = bar.Update(total, 0);
    ASSERT_TRUE(mv);
    EXPECT_TRUE(mv->rangeChanged);
    EXPECT_LT(mv->controlMax, 32768 + 2);
    // For 2^40 the shift is 26: 2^40 >> 26 is 16384, while a shift of 25 would give exactly 32768,
    // which is too large. The extra 1 makes the maximum 16385.
    EXPECT_EQ(uint64_t(mv->controlMax), (total >> bar.Shift()) + 1);
    EXPECT_LT(total >> bar.Shift(), 32768u);
    EXPECT_GE(total >> (bar.Shift() - 1), 32768u);

    EXPECT_FALSE(bar.Update(total, 0));  // nothing new
    auto first = bar.Update(total, total / 2);
    ASSERT_TRUE(first);
    EXPECT_FALSE(bar.Update(total, total / 2 + total / 2048));  // less than 1/1024 step
    // The step is measured from the last reported position, total / 2. The refused update before
    // it did not move that reference.
    EXPECT_TRUE(bar.Update(total, total / 2 + total / 1024));
    auto end = bar.Update(total, total);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->controlPos, end->controlMax);
    EXPECT_EQ(end->position, total);

    // A position far past an estimated total stays at the end of the bar.
    BarScaler small;
    ASSERT_TRUE(small.Update(100, 1));
    // Cut to 32 bits, this position would be 5 and the bar would jump back to its start.
    auto past = small.Update(100, (uint64_t{1} << 32) + 5);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->controlPos, past->controlMax);
}

}  // namespace
