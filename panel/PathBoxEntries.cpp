/*
 * Turns its arguments into a flat list of rows in which the indent alone carries the tree shape.
 * The fixed names come first at indent 0, then the drives in the given order at indent 1. The
 * components of the current path follow directly behind the one drive that holds it, before the
 * next drive is added.
 */
#include "panel/PathBoxEntries.h"

#include "integration/TextIds.h"

namespace {

// Compares whole components: "/home" holds "/home/ann" but not "/homework". The root is handled
// apart, because its own slash is already part of the prefix.
bool IsUnder(UStringView path, UStringView mountPoint) {
    if (mountPoint == u"/")
        return !path.empty() && path[0] == u'/';
    return path.substr(0, mountPoint.size()) == mountPoint &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == u'/');
}

}  // namespace

std::vector<PathBoxEntry> BuildPathBoxEntries(UStringView currentPath,
                                              const std::vector<UString>& drives,
                                              UStringView documents, const ITextSource& texts) {
    std::vector<PathBoxEntry> entries;
    const UString computer = texts.Text(TextId::Computer);
    entries.push_back({computer, computer + u"/", 0});
    if (!documents.empty())
        entries.push_back({texts.Text(TextId::Documents), UString(documents), 0});
    const UString network = texts.Text(TextId::Network);
    entries.push_back({network, network + u"/", 0});

    // The drive that holds the current path is the longest mount point above it.
    size_t holder = drives.size();
    for (size_t i = 0; i < drives.size(); i++) {
        if (IsUnder(currentPath, drives[i]) &&
            (holder == drives.size() || drives[i].size() > drives[holder].size()))
            holder = i;
    }
    for (size_t i = 0; i < drives.size(); i++) {
        UString root = drives[i];
        if (root.empty() || root.back() != u'/')
            root += u'/';
        entries.push_back({drives[i], root, 1});
        if (i != holder)
            continue;
        int indent = 2;
        // With drive "/home" and path "/home/ann/docs" the walk starts at position 6 and adds
        // "/home/ann/" at indent 2, then "/home/ann/docs/" at indent 3.
        size_t pos = root.size();
        while (pos < currentPath.size()) {
            size_t slash = currentPath.find(u'/', pos);
            const size_t end = slash == UStringView::npos ? currentPath.size() : slash;
            // A doubled slash yields an empty component, which gets no row.
            if (end > pos) {
                const UString text(currentPath.substr(pos, end - pos));
                entries.push_back({text, UString(currentPath.substr(0, end)) + u"/", indent++});
            }
            pos = end + 1;
        }
    }
    return entries;
}
