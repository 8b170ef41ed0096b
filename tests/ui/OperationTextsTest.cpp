/*
 * Checks the functions that turn result codes, sizes, flags and reports into the text shown to the
 * user, plus the small rules behind the replace and memory dialogs. They are called directly,
 * without a worker or dialog, and the free-name search gets its view of the disk from a predicate.
 * Tests that depend on language texts install a TextSourceFake through ScopedTexts first, because
 * the lookup goes through shared state.
 */
#include "ui/OperationTexts.h"

#include <gtest/gtest.h>

#include <set>

#include "UiTestSupport.h"
#include "ui/QuestionTexts.h"

namespace {

TEST(OperationTextsTest, ItemErrorTextChoosesShortOrLongText) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    // Code 0 is no error and gives an empty text, even though a name is passed.
    EXPECT_EQ(ItemErrorText(0, false, u"x"), u"");
    EXPECT_EQ(ItemErrorText(3, true, u"docs/a.txt"), u"CRC failed : Wrong password? : docs/a.txt");
    EXPECT_EQ(ItemErrorText(2, true, u"name"), u"Data error : Wrong password? : name");
    // This code already says that the password is wrong, so the encrypted flag adds no second
    // hint.
    EXPECT_EQ(ItemErrorText(9, true, u"name"), u"Wrong password : name");
    // A code without a text of its own still shows its number, so it can be reported.
    EXPECT_EQ(ItemErrorText(77, false, u"n"), u"Error #77 : n");

    // A language file with only the long text uses it; with the short text it wins.
    texts.file[3704] = U("CRC in encrypted '{0}'!");
    EXPECT_EQ(ItemErrorText(3, true, u"f"), u"CRC in encrypted 'f'!");
    // The long text set above is still present here, which shows that the short one takes
    // precedence when both exist.
    texts.file[3723] = U("Prüfsumme");
    EXPECT_EQ(ItemErrorText(3, true, u"f"), u"Prüfsumme : Wrong password? : f");
}

TEST(OperationTextsTest, MakeUniqueNameBisectsForAFreeNumber) {
    std::set<UString> existing = {u"/d/a.txt", u"/d/a_1.txt", u"/d/report_1.txt",
                                  u"/d/report_2.txt", u"/d.x/noext"};
    auto exists = [&](const UString& p) { return existing.count(p) != 0; };
    EXPECT_EQ(MakeUniqueName(u"/d/a.txt", exists), u"/d/a_2.txt");
    // The plain name is not in the set, yet a number is added: the function looks for a free
    // numbered name and does not try the original. With 1 and 2 taken, the result is 3.
    EXPECT_EQ(MakeUniqueName(u"/d/report.txt", exists), u"/d/report_3.txt");
    EXPECT_EQ(MakeUniqueName(u"/d.x/noext", exists), u"/d.x/noext_1");  // dot of a folder
    // Only the last extension is split off, so the number lands before ".gz" and not before
    // ".tar".
    EXPECT_EQ(MakeUniqueName(u"/d/t.tar.gz", exists), u"/d/t.tar_1.gz");
    // When every candidate is taken, the search ends with an empty result and does not run on
    // forever.
    EXPECT_FALSE(MakeUniqueName(u"/d/f", [](const UString&) { return true; }));
}

TEST(OperationTextsTest, MoveStatusAndPercent) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    const uint64_t mib = 1 << 20;
    // The total rounds up, so 3 MiB and one byte reads as 4 MiB. With a zero total, as in the next
    // check, only the amount done is shown.
    EXPECT_EQ(MoveStatusText(50, 3 * mib + 1, mib, u"/t/new.zip"),
              u"50% : 1 MiB / 4 MiB : Moving... : /t/new.zip");
    EXPECT_EQ(MoveStatusText(0, 0, 2 * mib, u"p"), u"0% : 2 MiB : Moving... : p");
    EXPECT_EQ(MoveStatusText(0, 0, 0, u"p"), u"0% : Moving... : p");
    // A zero total gives 0 percent, which keeps the function from dividing by zero.
    EXPECT_EQ(MovePercent(0, 5), 0u);
    EXPECT_EQ(MovePercent(200, 50), 25u);
    const uint64_t huge = ~uint64_t{0};
    // Multiplying the completed size by 100 would overflow 64 bits here, so the result shows that
    // the calculation avoids the plain product.
    EXPECT_EQ(MovePercent(huge, huge / 2), 50u);
}

TEST(OperationTextsTest, ReplaceButtonsMapToAnswers) {
    // Cancel (2) returns E_ABORT and still stores answer 5. An unknown button returns E_FAIL and
    // leaves the answer at the -1 it had before the call.
    struct Case {
        int button;
        int32_t answer;
        HRESULT hr;
    } cases[] = {{6, 0, S_OK},    {440, 1, S_OK},  {7, 2, S_OK},   {441, 3, S_OK},
                 {3505, 4, S_OK}, {2, 5, E_ABORT}, {1, -1, E_FAIL}};
    for (const auto& c : cases) {
        auto answer = static_cast<ReplaceAnswer>(-1);
        EXPECT_EQ(ReplaceAnswerFromButton(c.button, &answer), c.hr) << c.button;
        EXPECT_EQ(answer, c.answer) << c.button;
    }
}

TEST(OperationTextsTest, ArchiveFlagTexts) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    EXPECT_EQ(ArchiveFlagsText(1u << 2), u"Headers Error : Wrong password?");
    // Several flags give one line each, starting from the lowest bit.
    EXPECT_EQ(ArchiveFlagsText((1u << 5) | (1u << 10)), u"Unexpected end of data\nCRC failed");
    // A bit without a text appears as its hexadecimal value: 1 << 12 is 0x1000.
    EXPECT_EQ(ArchiveFlagsText(1u << 12), u"0x1000");
}

TEST(QuestionTextsTest, ReplaceDialogTexts) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    EXPECT_EQ(ReplaceSizeLine(1000), u"1000 bytes");
    // The second figure rounds down: 123456789 / 1048576 is 117.7 and shows as 117 MiB, and 5000 /
    // 1024 is 4.9 and shows as 4 KiB.
    EXPECT_EQ(ReplaceSizeLine(123456789), u"123456789 bytes : 117 MiB");
    EXPECT_EQ(ReplaceSizeLine(5000), u"5000 bytes : 4 KiB");
    EXPECT_EQ(ReplaceSizeLine(uint64_t{11} << 30), u"11811160064 bytes : 11 GiB");
    const UString longPart(100, u'a');
    const UString cut = ReplaceShortPart(longPart);
    // Of 100 characters, 36 remain at each end around the five characters of " ... ", 77 in all.
    EXPECT_EQ(cut.size(), 36u + 5 + 36);
    // A space at the end would be invisible in the dialog, so the name is put in quotes.
    EXPECT_EQ(ReplaceShortPart(u"trailing "), u"\"trailing \"");

    ReplaceFileInfo info;
    info.path = U("/home/u/a.txt");
    info.size = 10;
    EXPECT_EQ(ReplaceFileText(info), u"/home/u/\na.txt\n10 bytes\n");
}

TEST(QuestionTextsTest, MemoryDialogRules) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    const uint64_t gb = uint64_t{1} << 30;
    // RAM rounds up to whole GB, so a machine reporting slightly less than 16 GB counts as 16, and
    // no size above zero gives 0.
    EXPECT_EQ(RamGB(16 * gb - 1), 16u);
    EXPECT_EQ(RamGB(100), 1u);
    // With unknown RAM the upper bound is 64. Otherwise it is one GB less than the RAM, but at
    // least 1 and at most 16384.
    EXPECT_EQ(MemoryLimitRange(0).max, 64u);
    EXPECT_EQ(MemoryLimitRange(16 * gb).max, 15u);
    EXPECT_EQ(MemoryLimitRange(gb).max, 1u);
    EXPECT_EQ(MemoryLimitRange(100000 * gb).max, 16384u);
    EXPECT_EQ(MemoryGbLabel(0), u"GB");
    EXPECT_EQ(MemoryGbLabel(8 * gb), u"GB / 8 GB (RAM)");

    // Only plain digits are accepted, with no spaces or suffix. The largest value is 2^30, and one
    // more is refused.
    struct ParseCase {
        const char16_t* text;
        std::optional<uint64_t> value;
    } parses[] = {{u"4", 4},
                  {u"", std::nullopt},
                  {u"4x", std::nullopt},
                  {u" 4", std::nullopt},
                  {u"1073741824", gb},
                  {u"1073741825", std::nullopt},
                  {u"99999999999999", std::nullopt}};
    for (const auto& c : parses) EXPECT_EQ(ParseMemoryLimit(c.text), c.value) << UToUtf8(c.text);

    MemoryRequest r;
    r.requiredGB = 20;
    r.limitGB = 4;
    r.ramBytes = 16 * gb;
    r.archiveName = U("big.7z");
    r.itemPath = U("data.bin");
    // The 20 GB required exceed the 16 GB of RAM, which is also what puts the allocation line at
    // the top of the text below.
    EXPECT_TRUE(RamTooSmall(r));
    EXPECT_EQ(MemoryInfoText(r),
              u"The system cannot allocate the required amount of memory\n"
              u"The operation requires big amount of memory (RAM).\n"
              u"    20 GB : required memory usage size\n"
              u"    4 GB : allowed memory usage limit\n"
              u"    16 GB : RAM size\n"
              u"File: data.bin\n"
              u"Extracting: big.7z");
}

}  // namespace

namespace {

TEST(OperationTextsTest, OpenResultTexts) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    OpenReport fail;
    fail.archivePath = U("/a/x.bin");
    fail.failed = true;
    // S_FALSE stands for a file that is not an archive, and the encrypted flag then picks the
    // wording. A real error code, as set further down, brings the system's own text.
    fail.result = S_FALSE;
    EXPECT_EQ(OpenResultText(fail), u"/a/x.bin\nCannot open file as archive");
    fail.encrypted = true;
    EXPECT_EQ(OpenResultText(fail), u"/a/x.bin\nCannot open encrypted archive. Wrong password?");
    fail.encrypted = false;
    fail.result = HResultFromErrno(EACCES);
    EXPECT_EQ(OpenResultText(fail), u"/a/x.bin\nPermission denied");

    OpenReport warn;
    warn.archivePath = U("/a/t.tar.gz");
    OpenLevelReport outer, inner;
    outer.unexpectedType = true;
    outer.requestedType = U("zip");
    outer.detectedType = U("gzip");
    inner.name = U("t.tar");
    inner.unexpectedEnd = true;
    inner.tailNotAllowed = true;
    // Levels go from the outermost inwards. The outer one has no name and follows the archive path
    // directly, while the inner one starts with its own name line.
    warn.levels = {outer, inner};
    EXPECT_EQ(OpenResultText(warn),
              u"/a/t.tar.gz\nWarning\nCannot open the file as [zip] archive\n"
              u"The file is open as [gzip] archive\n"
              u"t.tar\nUnexpected end of data\nWarnings:\n"
              u"There are some data after the end of the payload data");
    // A report with no failure and no levels gives an empty text, so there is nothing to show.
    EXPECT_EQ(OpenResultText(OpenReport{}), u"");
}

}  // namespace
