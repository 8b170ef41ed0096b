/*
 * Checks the start-up decisions that need no window: which saved panel settings to accept, which
 * panel to create first, and what text to show when the start path cannot be opened.
 */
#include "shell/StartUp.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fs/SystemError.h"

namespace {

TEST(StartUpTest, SavedPanelsAreValidated) {
    // The two values are checked separately. A count other than 1 or 2 becomes 1, and a focus
    // other than 0 or 1 becomes 0, so a count of 0 with focus 1 gives one panel and keeps focus 1.
    struct Case {
        bool read;
        uint32_t num, focused;
        int wantNum, wantFocused;
    } cases[] = {
        {false, 2, 1, 1, 0}, {true, 2, 1, 2, 1}, {true, 3, 0, 1, 0},
        {true, 0, 1, 1, 1},  {true, 2, 5, 2, 0},
    };
    for (const Case& c : cases) {
        const StartPanels s = DecideStartPanels(c.read, c.num, c.focused, 300);
        EXPECT_EQ(s.numPanels, c.wantNum);
        EXPECT_EQ(s.focusedPanel, c.wantFocused);
        EXPECT_EQ(s.hasSavedPos, c.read);
    }
}

TEST(StartUpTest, ArchivePanelIsCreatedFirst) {
    EXPECT_EQ(PanelCreationOrder(1, true), (std::array<int, 2>{1, 0}));
    EXPECT_EQ(PanelCreationOrder(1, false), (std::array<int, 2>{0, 1}));
    EXPECT_EQ(PanelCreationOrder(0, true), (std::array<int, 2>{0, 1}));
}

TEST(StartUpTest, FailureTexts) {
    struct Fake final : ITextSource {
        UString Text(uint32_t id) const override {
            switch (id) {
                case 3000:
                    return u"no memory";
                case 3005:
                    return u"Cannot open file '{0}' as archive";
                case 3006:
                    return u"Cannot open encrypted archive '{0}'. Wrong password?";
            }
            return {};
        }
        UString FileText(uint32_t) const override { return {}; }
    } text;
    const UString path = u"/t/a b.txt";
    EXPECT_EQ(StartFailureText(S_OK, path, {}, text), u"Cannot open file '/t/a b.txt' as archive");
    // The flag in braces selects the encrypted wording, and the error text follows on a new line.
    EXPECT_EQ(StartFailureText(S_FALSE, path, {true, u"Data error"}, text),
              u"Cannot open encrypted archive '/t/a b.txt'. Wrong password?\nData error");
    EXPECT_EQ(StartFailureText(E_OUTOFMEMORY, path, {}, text), u"no memory");
    // A system error shows its own text, without the path.
    EXPECT_EQ(StartFailureText(HResultFromErrno(EACCES), path, {}, text), SystemErrorText(EACCES));
}

}  // namespace
