/*
 * Checks the button list BuildToolbar makes from three switches and an optional text source, along
 * with the icon size for each setting.
 */
#include "shell/ToolbarModel.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolbarModelTest, ButtonOrderBitmapsAndTexts) {
    auto buttons = BuildToolbar(true, true, true, {});
    ASSERT_EQ(buttons.size(), 8u);
    const int commands[] = {1070, 1071, 1072, 546, 547, 548, 551, 557};
    const char16_t* texts[] = {u"Add",  u"Extract", u"Test", u"Copy",
                               u"Move", u"Delete",  u"Info", u"Find"};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(buttons[i].command, commands[i]);
        EXPECT_EQ(buttons[i].bitmap, 100 + i);
        EXPECT_EQ(buttons[i].textId, i == 7 ? 7950 : 7200 + i);
        EXPECT_EQ(buttons[i].text, texts[i]);
    }
    struct German final : ITextSource {
        UString Text(uint32_t id) const override { return FileText(id); }
        UString FileText(uint32_t id) const override {
            return id == 7205 ? UString(u"Löschen") : UString();
        }
    } german;
    // With the first switch off, the three leading buttons drop out and the list starts at Copy.
    // The third switch moves the bitmaps from base 100 to 150, so Copy, fourth in the full row,
    // gets 150 + 3 = 153. Delete is now at index 2 but keeps its text id 7205.
    buttons = BuildToolbar(false, true, false, &german);
    ASSERT_EQ(buttons.size(), 5u);
    EXPECT_EQ(buttons[0].bitmap, 153);
    EXPECT_EQ(buttons[2].text, u"Löschen");
    EXPECT_TRUE(BuildToolbar(false, false, true, {}).empty());
    EXPECT_EQ(ToolbarIconSizeFor(true).width, 48);
    EXPECT_EQ(ToolbarIconSizeFor(false).height, 24);
}

}  // namespace
