/*
 * Fills the link dialog's fields from an item on disk and carries out its button as a hard link, a
 * symlink or a removal. StartLinkDialog only reads. ApplyLink resolves both paths, runs its checks
 * and then makes one changing call, returning the outcome with errno if that call fails. Symlink
 * targets travel as a reparse record that is built first and written last.
 */
#include "tools/LinkTool.h"

#include <cerrno>

#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/Links.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"

namespace {}  // namespace

// An existing link is offered for editing, with itself as "from" and its target as "to". Anything
// else becomes the target of a new link placed in `otherPath`. A missing item leaves the texts
// empty.
LinkDialogState StartLinkDialog(const UString& itemPath, const UString& otherPath) {
    LinkDialogState s;
    FileInfo fi;
    if (!fi.Find(itemPath, false)) {
        s.type = LinkType::FileSymlink;
        return s;
    }
    if (fi.IsSymLink()) {
        ReparseData parsed;
        UString message;
        const bool ok = ReproduceCheck(itemPath, parsed, message);
        // Saved at once, because reading the raw target below can overwrite errno before the
        // message is built.
        const int err = errno;
        UString target = parsed.LinkTargetPath();
        if (!ok && target.empty()) {
            std::string bytes;
            if (ReadSymlinkTarget(itemPath, bytes))
                target = Utf8ToU(bytes);
        }
        s.info = target;
        if (!ok) {
            s.info = u"ERROR: " + s.info + u" : " +
                     (message.empty() ? SystemErrorText(uint32_t(err)) : message);
        }
        s.from = itemPath;
        s.to = target;
        // Disk links carry no kind of their own: the target's type decides.
        s.type = fi.IsDir() ? LinkType::DirSymlink : LinkType::FileSymlink;
        return s;
    }
    s.from = otherPath;
    s.to = itemPath;
    s.type = fi.IsDir() ? LinkType::DirSymlink : LinkType::Hard;
    return s;
}

LinkResult ApplyLink(const UString& fromText, const UString& to, LinkType type,
                     const UString& panelPath) {
    LinkResult r;
    if (fromText.empty()) {
        r.failure = LinkFailure::Nothing;
        return r;
    }
    // "link" in "/home/u/" becomes "/home/u/link". Trailing slashes go, except for "/" itself, so
    // that FolderPart later sees the link's own name last.
    UString from = PosixPath::IsAbsolute(fromText) ? fromText : panelPath + fromText;
    while (from.size() > 1 && from.back() == u'/') from.pop_back();
    r.path = from;
    if (type == LinkType::None) {
        r.failure = LinkFailure::Nothing;
        return r;
    }
    const bool folderLink = type == LinkType::DirSymlink || type == LinkType::Junction;
    FileInfo fromInfo, toInfo;
    const bool fromExists = fromInfo.Find(from, false);
    // A relative target of a symlink is resolved beside the link; of a hard link, in the
    // panel's folder.
    const UString toPath = to.empty() || PosixPath::IsAbsolute(to) ? to
                           : type == LinkType::Hard                ? panelPath + to
                                                    : PosixPath::FolderPart(from) + to;
    // A missing target is no error here; the kind is checked only for ends that exist.
    const bool toExists = !to.empty() && toInfo.Find(toPath, false);
    if (type != LinkType::Wsl) {
        auto wrongType = [&](const FileInfo& fi) { return fi.IsDir() != folderLink; };
        if ((fromExists && wrongType(fromInfo)) || (toExists && wrongType(toInfo))) {
            r.failure = LinkFailure::IncorrectType;
            return r;
        }
    }
    // Leaves before the test for hidden data: an existing "from" is left to CreateHardLink to
    // judge.
    if (type == LinkType::Hard) {
        if (!CreateHardLink(from, toPath)) {
            r.failure = LinkFailure::System;
            r.error = errno;
        }
        return r;
    }
    // Only a file with contents is refused; an existing link, a folder or an empty file goes on.
    if (fromExists && !fromInfo.IsSymLink() && !fromInfo.IsDir() && fromInfo.size != 0) {
        r.failure = LinkFailure::HidesData;
        return r;
    }
    if (to.empty()) {
        if (!RemoveReparseData(from)) {
            r.failure = LinkFailure::System;
            r.error = errno;
        }
        return r;
    }
    ReparseBuffer record;
    if (type == LinkType::Wsl) {
        AString bytes;
        if (!UToUtf8Strict(to, bytes)) {
            r.failure = LinkFailure::ConversionError;
            return r;
        }
        record = BuildWslReparseData(bytes);
    } else if (type == LinkType::Junction && !PosixPath::IsAbsolute(to)) {
        r.failure = LinkFailure::IncorrectLink;  // a junction names an absolute folder
        return r;
    } else {
        // On the disk a junction is a symlink to an absolute folder path: the symlink
        // record carries it as it is.
        record = BuildReparseData(to, ReparseKind::SymLink);
    }
    if (record.empty()) {
        r.failure = LinkFailure::IncorrectLink;
        return r;
    }
    // Reads the record back before the disk is touched, so one that does not parse is not written.
    ReparseData check;
    if (!check.Parse(record.data(), record.size())) {
        r.failure = LinkFailure::ConversionError;
        return r;
    }
    if (!WriteReparseData(from, folderLink, record.data(), record.size())) {
        r.failure = LinkFailure::System;
        r.error = errno;
    }
    return r;
}
