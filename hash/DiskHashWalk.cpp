/*
 * Yields the items and, with recursion, their contents one entry per call, using a stack of open
 * folder enumerators instead of a prepared list. While the stack is empty, Next takes the next
 * item; otherwise it reads on in the innermost folder. Restart resets both the item position and
 * the stack.
 */
#include "hash/DiskHashWalk.h"

#include <cerrno>

#include "fs/PosixPath.h"
#include "fs/SystemError.h"

DiskHashWalk::DiskHashWalk(UString lookupBase, std::vector<UString> items, bool recurse)
    : m_base(std::move(lookupBase)), m_items(std::move(items)), m_recurse(recurse) {}

void DiskHashWalk::Restart() {
    m_next = 0;
    m_stack.clear();
    m_prefix.clear();
}

DiskHashWalk::Step DiskHashWalk::Next(FileInfo& info, UString& relPath, HRESULT& error) {
    for (;;) {
        if (m_stack.empty()) {
            if (m_next >= m_items.size())
                return Step::End;
            const UString& item = m_items[m_next++];
            m_prefix = PosixPath::FolderPart(item);
            if (!info.Find(m_base + item, false)) {
                error = errno ? ErrorAsResult(errno) : E_FAIL;
                relPath = item;
                return Step::Error;
            }
            relPath = item;
        } else {
            Level& top = m_stack.back();
            bool found = false;
            if (!top.enumerator->Next(info, found)) {
                error = errno ? ErrorAsResult(errno) : E_FAIL;
                // The prefix is copied before the pop destroys it. The rest of this folder is
                // skipped and its parent continues.
                relPath = top.prefix;
                m_stack.pop_back();
                return Step::Error;
            }
            if (!found) {
                m_stack.pop_back();
                continue;
            }
            relPath = top.prefix + info.name;
        }
        // The folder itself is returned before its contents: "a" first, then "a/b" on a later
        // call.
        if (m_recurse && info.IsDir() && !info.IsSymLink()) {
            Level level;
            level.prefix = relPath + u"/";
            level.enumerator = std::make_unique<DirEnumerator>(m_base + level.prefix);
            m_stack.push_back(std::move(level));
        }
        return Step::Entry;
    }
}
