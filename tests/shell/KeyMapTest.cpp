/*
 * Checks how a key press becomes a KeyAction, with tables that pair presses with the wanted
 * action. The first test uses the overload that takes a key code, modifiers and two flags. The
 * second passes a KeyPress, which adds the position of a digit key and the text it typed, so that
 * the result does not hang on the keyboard layout. A mismatch is reported with the name of its row
 * and the loop goes on.
 */
#include "shell/KeyMap.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
    const char* name;
    int key;
    uint32_t mods;
    // Separates the number pad from the main keys: a grey + selects command 603, while a typed +
    // is passed on.
    bool keypad;
    // The modifier bits are the same for both Ctrl keys, so the side has to come separately. With
    // 5 the right one gives 835 and the left one nothing.
    bool rightCtrl;
    KeyAction want;
};

// Builds an expected command. The argument tells variants of one command apart: Delete is 548 with
// 0 and Shift+Delete is 548 with 1.
KeyAction C(int id, int arg = 0) {
    return {KeyKind::Command, id, arg};
}
// Builds an expected action that is no command, so its id is 0. Here the argument can pick a
// panel, as in Alt+F1 with 0 and Alt+F2 with 1.
KeyAction K(KeyKind k, int arg = 0) {
    return {k, 0, arg};
}

TEST(KeyMapTest, TheListKeyTable) {
    using namespace Keys;
    const uint32_t S = kModShift, Ct = kModCtrl, Al = kModAlt;
    // The digit is part of the bookmark commands: Alt+3 gives 830 + 3 and Alt+Shift+3 gives 810 +
    // 3, and the right Ctrl works like Alt. Pass leaves a key to others, while Swallow is a
    // different result for keys such as Ctrl+V.
    const KeyCase cases[] = {
        {"Tab", Tab, 0, false, false, K(KeyKind::FocusOtherPanel)},
        {"Alt+3", Digit0 + 3, Al, false, false, C(833)},
        {"Alt+Shift+3", '#', Al | S, false, false, C(813)},
        {"right Ctrl+5", Digit0 + 5, Ct, false, true, C(835)},
        {"right Ctrl+Shift+5", '%', Ct | S, false, true, C(815)},
        {"left Ctrl+2 list mode", Digit0 + 2, Ct, false, false, C(701)},
        {"Ctrl+5 is nothing", Digit0 + 5, Ct, false, false, K(KeyKind::Pass)},
        {"Alt+F1", F(1), Al, false, false, K(KeyKind::OpenPathList, 0)},
        {"Alt+F2", F(2), Al, false, false, K(KeyKind::OpenPathList, 1)},
        {"F9", F(9), 0, false, false, C(732)},
        {"Ctrl+F3", F(3), Ct, false, false, C(710)},
        {"Ctrl+F5", F(5), Ct, false, false, C(712)},
        {"Ctrl+F7", F(7), Ct, false, false, C(730)},
        {"Backspace", Backspace, 0, false, false, C(735)},
        {"Alt+Left", Left, Al, false, false, K(KeyKind::OtherPanelSubfolder)},
        {"Alt+Right", Right, Al, false, false, K(KeyKind::OtherPanelSubfolder)},
        {"Alt+Up", Up, Al, false, false, K(KeyKind::OtherPanelSameFolder)},
        {"Shift+Down is the list's", Down, S, false, false, K(KeyKind::Pass)},
        {"Insert", Insert, 0, false, false, K(KeyKind::InsertMark)},
        {"Ctrl+Insert", Insert, Ct, false, false, K(KeyKind::CopyNames)},
        {"Ctrl+C", Letter('C'), Ct, false, false, K(KeyKind::CopyNames)},
        {"Delete", Delete, 0, false, false, C(548, 0)},
        {"Shift+Delete", Delete, S, false, false, C(548, 1)},
        {"Ctrl+4", Digit0 + 4, Ct, false, false, C(703)},
        {"Ctrl+A", Letter('A'), Ct, false, false, C(600)},
        {"Ctrl+N", Letter('N'), Ct, false, false, C(556)},
        {"Ctrl+F", Letter('F'), Ct, false, false, C(557)},
        {"Shift+F4", F(4), S, false, false, C(556)},
        {"Ctrl+R", Letter('R'), Ct, false, false, C(737)},
        {"Ctrl+V", Letter('V'), Ct, false, false, K(KeyKind::Swallow)},
        {"Ctrl+X", Letter('X'), Ct, false, false, K(KeyKind::Swallow)},
        {"Ctrl+W", Letter('W'), Ct, false, false, C(8)},
        {"Ctrl+Z", Letter('Z'), Ct, false, false, C(552)},
        {"grey *", Asterisk, 0, true, false, C(602)},
        {"grey +", Plus, 0, true, false, C(603)},
        {"Alt+grey +", Plus, Al, true, false, C(605)},
        {"Shift+grey +", Plus, S, true, false, C(600)},
        {"grey -", Minus, 0, true, false, C(604)},
        {"Alt+grey -", Minus, Al, true, false, C(606)},
        {"Shift+grey -", Minus, S, true, false, C(601)},
        {"typed + is the search's", Plus, 0, false, false, K(KeyKind::Pass)},
        {"Alt+typed * swallowed", Asterisk, Al, false, false, K(KeyKind::Swallow)},
        {"F2", F(2), 0, false, false, C(545)},
        {"F3", F(3), 0, false, false, C(543)},
        {"F4", F(4), 0, false, false, C(544)},
        {"F7", F(7), 0, false, false, C(555)},
        {"Shift+F7 is nothing", F(7), S, false, false, K(KeyKind::Pass)},
        {"F5", F(5), 0, false, false, C(546, 0)},
        {"Shift+F6", F(6), S, false, false, C(547, 1)},
        {"Alt+F12", F(12), Al, false, false, C(736)},
        {"Alt+F7", F(7), Al, false, false, C(557)},
        {"Enter", Return, 0, false, false, C(540)},
        {"Shift+Enter", Return, S, false, false, C(542)},
        {"Alt+Enter", Enter, Al, true, false, C(551)},
        {"Ctrl+PgUp", PageUp, Ct, false, false, C(735)},
        {"Ctrl+PgDn", PageDown, Ct, false, false, C(541)},
        {"\\", Backslash, 0, false, false, C(734)},
        {"/", Slash, 0, false, false, C(734)},
        {"grey /", Slash, 0, true, false, C(734)},
        {"letter", Letter('Q'), 0, false, false, K(KeyKind::Pass)},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(KeyMap(c.key, c.mods, c.keypad, c.rightCtrl), c.want) << c.name;
}

// The digit key by its position and "/" by what it types, whatever the layout: a German
// layout makes "&" of Shift+6 and needs Shift for "/".
TEST(KeyMapTest, BookmarkDigitsAndSlashDoNotDependOnTheLayout) {
    struct Case {
        const char* name;
        // Its last two values are the digit found from the scan code, or -1, and the typed text.
        KeyPress press;
        KeyAction want;
    };
    const uint32_t S = kModShift, Ct = kModCtrl, Al = kModAlt;
    // Scan code 15 is the key of the digit 6, so Alt+Shift gives 816 although the key typed "&".
    // The same "&" from scan code 10 is the digit 1 and gives 831. With neither position nor text,
    // "#" is read as Shift+3 of the US layout and gives 813.
    const Case cases[] = {
        {"de Alt+Shift+6", {'&', Al | S, false, false, PhysicalDigit(15), u"&"}, C(816)},
        {"de Alt+6", {Keys::Digit0 + 6, Al, false, false, PhysicalDigit(15), u"6"}, C(836)},
        {"de right Ctrl+Shift+0", {'=', Ct | S, false, true, PhysicalDigit(19), u"="}, C(810)},
        {"fr Alt+1 types &", {'&', Al, false, false, PhysicalDigit(10), u"&"}, C(831)},
        {"de Shift+7 types /", {Keys::Slash, S, false, false, PhysicalDigit(16), u"/"}, C(734)},
        {"US Shift+/ is ?", {'?', S, false, false, -1, u"?"}, K(KeyKind::Pass)},
        {"no scan code: US symbols", {'#', Al | S, false, false, -1, u""}, C(813)},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyMap(c.press), c.want) << c.name;
    // The digit row covers the scan codes 10 to 19, from 1 up to 9 and then 0. These are the
    // neighbours on both sides, which must not count as digits.
    EXPECT_EQ(PhysicalDigit(9), -1);
    EXPECT_EQ(PhysicalDigit(20), -1);
}

}  // namespace
