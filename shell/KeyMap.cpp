/*
 * Turns one key press in a panel's list into an action: a command number, a panel action, a
 * swallowed key or a key passed on to the list. KeyMap runs its tests in a fixed order and the
 * first match decides: grey keypad keys, bookmark digits with right Ctrl, then one function each
 * for Alt, for Ctrl alone and for no Ctrl or Alt. A key that none of them lists comes back as a
 * default KeyAction, whose kind is Pass. No state is kept between calls, so the result depends on
 * the press alone.
 */
#include "shell/KeyMap.h"

#include "shell/CommandIds.h"

namespace {

KeyAction Cmd(int id, int arg = 0) {
    return KeyAction{KeyKind::Command, id, arg};
}
KeyAction Kind(KeyKind k, int arg = 0) {
    return KeyAction{k, 0, arg};
}

// The keys held with Ctrl alone (left Ctrl; right Ctrl with a digit is a bookmark key).
KeyAction CtrlKey(int key) {
    // F3 gives index 0 and F7 index 4, so this range must match the five entries of kSort.
    // Ctrl+F5, for example, reads kSort[2] and sorts by date.
    if (key >= Keys::F(3) && key <= Keys::F(7)) {
        static const int kSort[] = {CommandId::SortByName, CommandId::SortByType,
                                    CommandId::SortByDate, CommandId::SortBySize,
                                    CommandId::Unsorted};
        return Cmd(kSort[key - Keys::F(3)]);
    }
    // Right Ctrl with a digit has already returned in KeyMap, so only left Ctrl gets here with
    // one. Adding digit - 1 needs four consecutive command numbers from LargeIcons on: Ctrl+3
    // gives LargeIcons + 2.
    const int digit = DigitOfKey(key, false);
    if (digit >= 1 && digit <= 4)
        return Cmd(CommandId::LargeIcons + digit - 1);
    switch (key) {
        case Keys::Insert:
            return Kind(KeyKind::CopyNames);
        case Keys::PageUp:
            return Cmd(CommandId::UpOneLevel);
        case Keys::PageDown:
            return Cmd(CommandId::OpenInside);
    }
    if (key == Keys::Letter('C'))
        return Kind(KeyKind::CopyNames);
    if (key == Keys::Letter('A'))
        return Cmd(CommandId::SelectAll);
    if (key == Keys::Letter('N'))
        return Cmd(CommandId::CreateFile);
    if (key == Keys::Letter('F'))
        return Cmd(CommandId::Find);
    if (key == Keys::Letter('R'))
        return Cmd(CommandId::Refresh);
    // An empty action would hand Ctrl+V and Ctrl+X on to the list; Swallow stops them here.
    if (key == Keys::Letter('V') || key == Keys::Letter('X'))
        return Kind(KeyKind::Swallow);
    if (key == Keys::Letter('W'))
        return Cmd(CommandId::Exit);
    if (key == Keys::Letter('Z'))
        return Cmd(CommandId::Comment);
    return {};
}

KeyAction AltKey(int key, bool shift, int digit) {
    // Tested before Shift, because Alt+Shift+digit sets a bookmark while other keys with Alt+Shift
    // are passed on. Both SetBookmark0 and OpenBookmark0 must start a run of ten consecutive
    // numbers.
    if (digit >= 0)
        return Cmd(shift ? CommandId::SetBookmark0 + digit : CommandId::OpenBookmark0 + digit);
    if (shift)
        return {};
    switch (key) {
        case Keys::F1:
            return Kind(KeyKind::OpenPathList, 0);
        // F1 + n is function key n + 1, so the sums in this switch are F2, F7 and F12.
        case Keys::F1 + 1:
            return Kind(KeyKind::OpenPathList, 1);
        case Keys::F1 + 6:
            return Cmd(CommandId::Find);
        case Keys::F1 + 11:
            return Cmd(CommandId::FoldersHistory);
        case Keys::Left:
        case Keys::Right:
            return Kind(KeyKind::OtherPanelSubfolder);
        case Keys::Up:
            return Kind(KeyKind::OtherPanelSameFolder);
        case Keys::Return:
        case Keys::Enter:
            return Cmd(CommandId::Properties);
    }
    return {};
}

// Keys pressed without Ctrl and Alt (Shift may be held).
KeyAction PlainKey(int key, bool shift) {
    switch (key) {
        case Keys::Tab:
        case Keys::Backtab:
            return Kind(KeyKind::FocusOtherPanel);
        case Keys::Backspace:
            return shift ? KeyAction{} : Cmd(CommandId::UpOneLevel);
        case Keys::Insert:
            return shift ? KeyAction{} : Kind(KeyKind::InsertMark);
        case Keys::Delete:
            // Both forms give the same command; only arg 1 tells Shift+Delete from Delete.
            return Cmd(CommandId::Delete, shift ? 1 : 0);
        case Keys::Return:
        case Keys::Enter:
            return Cmd(shift ? CommandId::OpenOutside : CommandId::Open);
        case Keys::Backslash:
        case Keys::Slash:
            return shift ? KeyAction{} : Cmd(CommandId::OpenRoot);
    }
    if (key >= Keys::F(1) && key <= Keys::F(12)) {
        const int n = key - Keys::F1 + 1;
        // Shift+F4 is taken here, so case 4 in the switch below sees only plain F4. F1 and F10 to
        // F12, and Shift with F2, F3, F7 or F9, match nothing and are passed on.
        if (n == 4 && shift)
            return Cmd(CommandId::CreateFile);
        if (n == 5 || n == 6)
            return Cmd(n == 5 ? CommandId::CopyTo : CommandId::MoveTo, shift ? 1 : 0);
        // F8 deletes as in orthodox file managers; Shift+F8 deletes for good.
        if (n == 8)
            return Cmd(CommandId::Delete, shift ? 1 : 0);
        if (n == 9 && !shift)
            return Cmd(CommandId::TwoPanels);
        if (!shift) {
            switch (n) {
                case 2:
                    return Cmd(CommandId::Rename);
                case 3:
                    return Cmd(CommandId::View);
                case 4:
                    return Cmd(CommandId::Edit);
                case 7:
                    return Cmd(CommandId::CreateFolder);
            }
        }
    }
    return {};
}

}  // namespace

int DigitOfKey(int key, bool shift) {
    if (key >= Keys::Digit0 && key <= Keys::Digit0 + 9)
        return key - Keys::Digit0;
    if (!shift)
        return -1;
    // The position of a symbol is its digit: "!" gives 1 and ")" gives 0. The loop stops at 10 so
    // that the terminating zero is not compared with the key.
    static const char kShifted[] = ")!@#$%^&*(";
    for (int i = 0; i < 10; i++)
        if (key == kShifted[i])
            return i;
    return -1;
}

int PhysicalDigit(uint32_t nativeScanCode) {
    // Codes 10 to 18 become 1 to 9 by subtracting 9. Code 19 is the "0" key and needs its own
    // case, as the subtraction would give 10.
    if (nativeScanCode >= 10 && nativeScanCode <= 19)
        return nativeScanCode == 19 ? 0 : static_cast<int>(nativeScanCode) - 9;
    return -1;
}

// The digit stays -1 and the text empty, so the other overload takes the digit from the key
// number, and opening the root depends on the Slash and Backslash cases of PlainKey.
KeyAction KeyMap(int key, uint32_t mods, bool keypad, bool rightCtrl) {
    KeyPress press;
    press.key = key;
    press.mods = mods;
    press.keypad = keypad;
    press.rightCtrl = rightCtrl;
    return KeyMap(press);
}

KeyAction KeyMap(const KeyPress& press) {
    const int key = press.key;
    const uint32_t mods = press.mods;
    const bool keypad = press.keypad;
    const bool rightCtrl = press.rightCtrl;
    const bool shift = mods & kModShift;
    const bool ctrl = mods & kModCtrl;
    const bool alt = mods & kModAlt;

    // The grey keys of the numeric pad, and Alt with them, never reach the list's
    // incremental search.
    if (keypad && !ctrl && (key == Keys::Asterisk || key == Keys::Plus || key == Keys::Minus)) {
        // Every path in this block returns. Alt is tested before Shift, so Alt+Shift+Plus selects
        // by type, not all.
        if (key == Keys::Asterisk)
            return alt || shift ? Kind(KeyKind::Swallow) : Cmd(CommandId::InvertSelection);
        const bool plus = key == Keys::Plus;
        if (alt)
            return Cmd(plus ? CommandId::SelectByType : CommandId::DeselectByType);
        if (shift)
            return Cmd(plus ? CommandId::SelectAll : CommandId::DeselectAll);
        return Cmd(plus ? CommandId::SelectByMask : CommandId::DeselectByMask);
    }
    // The digit key by its position: on many layouts Shift makes another symbol of it.
    const int digit = press.digit >= 0 ? press.digit : DigitOfKey(key, shift);
    // Must come before the CtrlKey call, which would read right Ctrl+1 as a view command.
    if (ctrl && rightCtrl && !alt && digit >= 0)
        return Cmd((shift ? CommandId::SetBookmark0 : CommandId::OpenBookmark0) + digit);
    if (alt && !ctrl) {
        KeyAction a = AltKey(key, shift, digit);
        // AltKey has no case for the sign keys of the main block, so their Pass is turned into
        // Swallow. For other keys Pass stands, as with Alt+F4.
        if (a.kind == KeyKind::Pass &&
            (key == Keys::Asterisk || key == Keys::Plus || key == Keys::Minus))
            return Kind(KeyKind::Swallow);
        return a;
    }
    if (ctrl && !alt && !shift)
        return CtrlKey(key);
    // Only Ctrl together with Shift or Alt is left at this point; Alt without Ctrl and Ctrl alone
    // have returned above.
    if (ctrl || alt)
        return {};
    // "/" and "\\" go by what they type: some layouts need Shift (or AltGr) for them.
    if (press.text == u"/" || press.text == u"\\")
        return Cmd(CommandId::OpenRoot);
    return PlainKey(key, shift);
}
