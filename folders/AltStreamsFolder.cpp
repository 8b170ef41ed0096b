/*
 * Presents the "user." extended attributes of one host file as a flat panel folder, each attribute
 * an item with its value as content. Create binds the folder to a path that ends in a colon, and
 * Reload fills m_items, which the index-based methods then use. Creating, renaming, deleting and
 * moving act on the attributes directly and leave m_items as it was, so the caller has to reload
 * to see the change. The l-variants of the attribute calls work on a symbolic link itself, not on
 * its target. System failures come back as results made from errno.
 */
#include "folders/AltStreamsFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "folders/CopyOutSteps.h"
#include "fs/FileInfo.h"
#include "fs/FileNames.h"
#include "fs/PosixPath.h"
#include "fs/StreamEnumerator.h"
#include "fs/SystemError.h"

namespace {

// ColumnInfo derives the types from this order: the first column is text, the others are 64-bit
// numbers. A new column has to fit that rule or change it.
constexpr PROPID kColumns[] = {kpidName, kpidSize, kpidPackSize};
// The largest value a file system gives one attribute (the kernel's limit).
constexpr size_t kMaxValue = 65536;

// Turns running out of memory into a result code, so that it does not leave an interface method as
// an exception. Other exceptions pass through.
template <class F>
HRESULT Guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Linux keeps attributes of ordinary users in the "user." namespace: stream "note" is attribute
// "user.note". Callers pass the bare name, without a colon.
std::string AttrName(UStringView stream) {
    return "user." + UToUtf8(stream);
}

// A stream name names one attribute: no separators, no colon, not empty.
bool ValidStreamName(UStringView name) {
    return !name.empty() && name.find(u'/') == UStringView::npos &&
           name.find(u':') == UStringView::npos;
}

// Reads into a buffer of the largest possible size, which saves asking for the size first and a
// race between the two calls. On false, errno holds the reason. An empty value is a success with
// an empty string.
bool ReadValue(const std::string& host, const std::string& attr, std::string& value) {
    value.assign(kMaxValue, '\0');
    const ssize_t n = ::lgetxattr(host.c_str(), attr.c_str(), value.data(), value.size());
    if (n < 0)
        return false;
    value.resize(size_t(n));
    return true;
}

HRESULT Message(ICopyOutSink* sink, const UString& text) {
    return sink ? sink->ReportMessage(text.c_str()) : S_OK;
}

// Writes `data` as the whole new file `path`: to a temporary name beside it, renamed
// into place once complete.
bool WriteFileAtomically(const UString& path, const std::string& data) {
    // For "/d/f" in process 42 the temporary name is ".tns42.f" in the same folder. Being on the
    // same file system is what lets rename replace the target in one step.
    const std::string target = UToUtf8(path);
    const std::string temp = PosixPath::FolderPart(target) + ".tns" + std::to_string(::getpid()) +
                             "." + PosixPath::NamePart(target);
    // O_EXCL makes a leftover or foreign file of that name an error instead of overwriting it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t done = 0;
    // A write may take only part of the data, so the loop goes on from `done`. Empty data skips it
    // and gives an empty file.
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is assumed. The value is saved
            // because close and unlink may change errno, which the caller turns into the message.
            const int err = w < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = err;
            return false;
        }
        done += size_t(w);
    }
    // Some file systems report a write error only on close, so the rename happens only after a
    // successful close and the old target survives a failure.
    if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        return false;
    }
    return true;
}

}  // namespace

HRESULT AltStreamsFolder::Create(UStringView path, ComPtr<AltStreamsFolder>& out) {
    out = nullptr;
    // The shortest valid path is one character and the colon. "/d/f:" gives host "/d/f", while
    // m_path keeps the colon so that a stream's full path is m_path plus its name.
    if (path.size() < 2 || path.back() != u':')
        return E_FAIL;
    return Guarded([&] {
        const UString host(path.substr(0, path.size() - 1));
        FileInfo fi;
        if (!fi.Find(host, false))
            return LastErrnoAsResult();
        ComPtr<AltStreamsFolder> f = MakeCom<AltStreamsFolder>();
        f->m_path = UString(path);
        f->m_host = host;
        // Set only at the end, so `out` stays null on every failure. The item list is still empty
        // until Reload.
        out = f;
        return S_OK;
    });
}

HRESULT AltStreamsFolder::Reload() {
    return Guarded([&] {
        // The old list goes first: after a failure the folder holds just the items read up to
        // then.
        m_items.clear();
        StreamEnumerator e(m_host);
        for (;;) {
            StreamInfo info;
            bool found = false;
            // A false return is an error; the normal end is a true return with `found` left false.
            if (!e.Next(info, found))
                return LastErrnoAsResult();
            if (!found)
                break;
            // The main stream is the file's own content, not an attribute.
            if (IsMainStreamName(info.name))
                continue;
            UString name = StreamDisplayName(info.name);
            // Drops one leading colon, ":note" becoming "note", because AttrName and the paths
            // built from m_path need the bare name.
            if (!name.empty() && name[0] == u':')
                name.erase(0, 1);
            m_items.push_back({std::move(name), info.size});
        }
        return S_OK;
    });
}

HRESULT AltStreamsFolder::ItemCount(uint32_t* count) {
    *count = uint32_t(m_items.size());
    return S_OK;
}

// An id not handled here gives an empty value with S_OK, whereas a bad index fails and leaves
// `value` untouched.
HRESULT AltStreamsFolder::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (index >= m_items.size())
        return E_INVALIDARG;
    const Item& it = m_items[index];
    switch (id) {
        case kpidName:
            v = it.name;
            break;
        case kpidIsDir:
            v = false;
            break;
        case kpidSize:
        case kpidPackSize:  // attributes take no space apart from their value
            v = it.size;
            break;
        case kpidIsAltStream:
            v = true;
            break;
    }
    v.Detach(value);
    return S_OK;
}

// Streams have no children, so opening one fails, by name as well as by index.
HRESULT AltStreamsFolder::OpenChildByName(const char16_t*, IPanelFolder** out) {
    *out = nullptr;
    return E_INVALIDARG;
}

HRESULT AltStreamsFolder::OpenChild(uint32_t, IPanelFolder** out) {
    *out = nullptr;
    return E_INVALIDARG;
}

HRESULT AltStreamsFolder::OpenParent(IPanelFolder** out) {
    *out = nullptr;  // the panel goes up by path
    return S_OK;
}

HRESULT AltStreamsFolder::ColumnCount(uint32_t* count) {
    *count = uint32_t(std::size(kColumns));
    return S_OK;
}

HRESULT AltStreamsFolder::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index >= std::size(kColumns))
        return E_INVALIDARG;
    *name = nullptr;
    *id = kColumns[index];
    *type = index == 0 ? VT_BSTR : VT_UI8;
    return S_OK;
}

// Unknown ids leave the value empty and still succeed.
HRESULT AltStreamsFolder::FolderProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == kpidPath)
        v = m_path;
    else if (id == kpidType)
        v = FolderTypeId::kAltStreams;
    v.Detach(value);
    return S_OK;
}

HRESULT AltStreamsFolder::MakeFolder(const char16_t*, IProgressSink*) {
    return E_NOTIMPL;
}

HRESULT AltStreamsFolder::MakeFile(const char16_t* name, IProgressSink*) {
    return Guarded([&] {
        UString host = m_host, stream = name;
        // An absolute name ("/d/f:s") names the stream of another file.
        if (PosixPath::IsAbsolute(stream)) {
            // The last colon separates, so the file's name may contain others: "/d/a:b:s" is
            // stream "s" of "/d/a:b".
            const size_t colon = stream.rfind(u':');
            if (colon == UString::npos)
                return E_INVALIDARG;
            host = stream.substr(0, colon);
            stream = stream.substr(colon + 1);
        }
        // Checked after the split, so it also refuses "/d/f:" with its empty stream, and "/d:x/f",
        // where the part after the colon holds a slash.
        if (!ValidStreamName(stream))
            return E_INVALIDARG;
        // XATTR_CREATE makes an existing stream an error, so its value is not emptied.
        if (::lsetxattr(UToUtf8(host).c_str(), AttrName(stream).c_str(), "", 0, XATTR_CREATE) != 0)
            return LastErrnoAsResult();
        return S_OK;
    });
}

HRESULT AltStreamsFolder::RenameItem(uint32_t index, const char16_t* newName,
                                     IProgressSink* progress) {
    return Guarded([&] {
        if (index >= m_items.size() || !ValidStreamName(newName))
            return E_INVALIDARG;
        const std::string host = UToUtf8(m_host);
        const std::string from = AttrName(m_items[index].name), to = AttrName(newName);
        // Without this, renaming to the same name would run into its own attribute as already
        // existing.
        if (from == to)
            return S_OK;
        std::string value;
        // Attributes have no rename call, so the value is read, written under the new name and
        // removed under the old one.
        if (!ReadValue(host, from, value))
            return LastErrnoAsResult();
        // The new name is written first: a failure in between leaves both, never neither.
        if (::lsetxattr(host.c_str(), to.c_str(), value.data(), value.size(), XATTR_CREATE) != 0) {
            if (errno != EEXIST)
                return LastErrnoAsResult();
            // A name already taken is told through the sink, whose answer becomes the result.
            ComPtr<ICopyOutSink> sink = QueryAs<ICopyOutSink>(progress);
            return Message(sink.Get(), SystemErrorText(EEXIST) + u" : " + m_path + newName);
        }
        if (::lremovexattr(host.c_str(), from.c_str()) != 0)
            return LastErrnoAsResult();
        return S_OK;
    });
}

HRESULT AltStreamsFolder::DeleteItems(const uint32_t* indices, uint32_t count,
                                      IProgressSink* progress) {
    return Guarded([&] {
        if (progress)
            TN_RINOK(progress->ReportTotal(count));
        const std::string host = UToUtf8(m_host);
        // Stops at the first failure; the streams removed before it stay removed. The indices
        // remain valid throughout because m_items does not change.
        for (uint32_t k = 0; k < count; k++) {
            if (indices[k] >= m_items.size())
                return E_INVALIDARG;
            if (::lremovexattr(host.c_str(), AttrName(m_items[indices[k]].name).c_str()) != 0)
                return LastErrnoAsResult();
            if (progress) {
                const uint64_t done = k;
                TN_RINOK(progress->ReportDone(&done));
            }
        }
        return S_OK;
    });
}

HRESULT AltStreamsFolder::CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                                  int32_t, int32_t, const char16_t* destPath, ICopyOutSink* sink) {
    return Guarded([&]() -> HRESULT {
        if (count == 0)
            return S_OK;
        uint64_t total = 0;
        // Checks every index before anything is written, and adds up the total that StartCopyOut
        // needs.
        for (uint32_t k = 0; k < count; k++) {
            if (indices[k] >= m_items.size())
                return E_INVALIDARG;
            total += m_items[indices[k]].size;
        }
        UString dest;
        bool intoFolder = false;
        TN_RINOK(StartCopyOut(sink, total, count, destPath, dest, intoFolder));
        const std::string host = UToUtf8(m_host);
        FileInfo hostInfo;
        if (!hostInfo.Find(m_host, false))
            return LastErrnoAsResult();
        // An attribute has no time of its own, so the host file's modification time stands in for
        // it in the question.
        const FILETIME mtime = hostInfo.mTime.ToFILETIME();
        uint64_t done = 0;
        for (uint32_t k = 0; k < count; k++) {
            const Item& it = m_items[indices[k]];
            const UString source = m_path + it.name;
            // Only a name placed in a folder is made valid as a file name; otherwise `dest` is
            // already the full target.
            UString target = intoFolder ? dest + MakeValidFileName(it.name) : dest;
            if (target == source) {
                (void)Message(sink, u"Cannot copy file onto itself : " + source);
                return E_ABORT;
            }
            bool write = true;
            // The steps below use `target` as this call leaves it, and an item with `write` off is
            // skipped.
            TN_RINOK(AskCopyOutItem(sink, source, mtime, it.size, target, total, write));
            if (!write)
                continue;
            std::string value;
            // The whole value is in memory before the target is touched, so a failed read leaves
            // the target as it was.
            if (!ReadValue(host, AttrName(it.name), value))
                return LastErrnoAsResult();
            bool ok;
            const size_t colon = target.rfind(u':');
            const size_t slash = target.rfind(u'/');
            FileInfo existing;
            // The colon must be in the last part of the path: "/d/g:name" has it at 4, after the
            // slash at 2, and names a stream, while "/d:x/f" names a file. If a file with exactly
            // that name exists, it is replaced as a file.
            if (colon != UString::npos && (slash == UString::npos || colon > slash) &&
                !existing.Find(target, false)) {
                // Into a stream of another file ("/d/g:name").
                ok = ::lsetxattr(UToUtf8(target.substr(0, colon)).c_str(),
                                 AttrName(target.substr(colon + 1)).c_str(), value.data(),
                                 value.size(), 0) == 0;
            } else {
                ok = WriteFileAtomically(target, value);
            }
            if (!ok) {
                (void)Message(sink, SystemErrorText(uint32_t(errno)) + u" : " + target);
                return E_ABORT;
            }
            // A move removes the source only after the target was written, so a failure here
            // leaves both copies.
            if (moveMode && ::lremovexattr(host.c_str(), AttrName(it.name).c_str()) != 0) {
                (void)Message(sink, SystemErrorText(uint32_t(errno)) + u" : " + source);
                return E_ABORT;
            }
            // Adds the listed size, the same figure that went into `total`.
            done += it.size;
            if (sink)
                TN_RINOK(sink->ReportDone(&done));
        }
        return S_OK;
    });
}

// Values come in neither by copying nor by replacing from a file; MakeFile creates empty streams
// only.
HRESULT AltStreamsFolder::CopyIn(int32_t, const char16_t*, const char16_t**, uint32_t,
                                 IProgressSink*) {
    return E_NOTIMPL;
}

HRESULT AltStreamsFolder::SetItemProp(uint32_t, PROPID, const PROPVARIANT*, IProgressSink*) {
    return E_NOTIMPL;
}

HRESULT AltStreamsFolder::ReplaceItemFromFile(uint32_t, const char16_t*, IProgressSink*) {
    return E_NOTIMPL;
}
