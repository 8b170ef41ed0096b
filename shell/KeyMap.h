#pragma once
// The keys of a panel's list: which key does what. Pure; safe from any thread.
// Key codes are the toolkit's key numbers (the view passes them through unchanged).
#include <cstdint>

#include "base/UString.h"

namespace Keys {
constexpr int Escape = 0x01000000;
constexpr int Tab = 0x01000001;
constexpr int Backtab = 0x01000002;
constexpr int Backspace = 0x01000003;
constexpr int Return = 0x01000004;
constexpr int Enter = 0x01000005;
constexpr int Insert = 0x01000006;
constexpr int Delete = 0x01000007;
constexpr int Left = 0x01000012;
constexpr int Up = 0x01000013;
constexpr int Right = 0x01000014;
constexpr int Down = 0x01000015;
constexpr int PageUp = 0x01000016;
constexpr int PageDown = 0x01000017;
constexpr int F1 = 0x01000030;  // F2..F12 follow
constexpr int Asterisk = 0x2a;
constexpr int Plus = 0x2b;
constexpr int Minus = 0x2d;
constexpr int Slash = 0x2f;
constexpr int Digit0 = 0x30;
constexpr int Backslash = 0x5c;
constexpr int A = 0x41;
constexpr int F(int n) {
    return F1 + n - 1;
}
constexpr int Letter(char c) {
    return A + (c - 'A');
}
}  // namespace Keys

/// Modifier bits of a key press.
enum KeyMods : uint32_t { kModNone = 0, kModShift = 1, kModCtrl = 2, kModAlt = 4 };

/// What a key press does in a panel's list.
enum class KeyKind {
    Pass,     ///< not ours: the list handles the key itself
    Swallow,  ///< eaten without effect
    Command,  ///< run `command` (arg: 1 = the Shift variant of copy/move/delete)
    FocusOtherPanel,
    OpenPathList,          ///< arg = panel index 0 (Alt+F1) or 1 (Alt+F2)
    OtherPanelSubfolder,   ///< the other panel shows the focused sub-folder
    OtherPanelSameFolder,  ///< the other panel shows this panel's folder
    InsertMark,            ///< toggle the focused item's mark and move down
    CopyNames,             ///< selected names to the clipboard
};

struct KeyAction {
    KeyKind kind = KeyKind::Pass;
    int command = 0;
    int arg = 0;
    friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

/// One key press as the view reports it.
struct KeyPress {
    int key = 0;             ///< the toolkit's key number (of the layout's symbol)
    uint32_t mods = 0;       ///< KeyMods bits
    bool keypad = false;     ///< a key of the numeric pad
    bool rightCtrl = false;  ///< the Ctrl held is the right one
    int digit = -1;          ///< 0..9 for the digit keys of the main block by position, else -1
    UString text;            ///< the text the key types ("/" on any layout), may be empty
};

/// Maps a key press. Bookmark keys use the physical digit key whatever the layout makes
/// of it with Shift; without one (synthesised events) the key's own digit, or the symbol
/// Shift makes of it on a US layout. A typed "/" or "\" opens the root whichever keys
/// type it.
KeyAction KeyMap(const KeyPress& press);
/// The same for a press given by its parts (no physical digit, no text).
KeyAction KeyMap(int key, uint32_t mods, bool keypad, bool rightCtrl);

/// The digit 0..9 of a digit key, else -1; with `shift` also the symbols that Shift makes
/// of the digit keys on a US layout.
int DigitOfKey(int key, bool shift);

/// The digit of a main-block digit key from its hardware key code (X11 and evdev-based
/// systems number the keys "1".."9", "0" as 10..19), else -1.
int PhysicalDigit(uint32_t nativeScanCode);
