/*
 * Opens a file as nested archives: each pass of OpenChain opens one level with OpenSingleLevel,
 * and the main item of that level becomes the input of the next. GetItemPath and
 * GetItemModifiedTime read an item through the record of its level and fall back on the default
 * name and time stored there while the chain was opened. Inner levels read through streams of the
 * outer ones, so levels are released from the back. ReopenChain instead keeps the reader of a
 * one-level chain and gives it a fresh stream.
 */
#include "archive/ArchiveChain.h"

#include "archive/FileOpenCallback.h"
#include "archive/LevelOpener.h"
#include "archive/Streams.h"
#include "base/PropIds.h"
#include "folders/NameCompare.h"

namespace {

constexpr size_t kMaxTypes = 31;
constexpr size_t kMaxLevels = 32;

}  // namespace

// Replaces the archive extension with the addExt of the matching format entry: with ext "tgz" and
// addExt ".tar", "a.tgz" gives "a.tar". A null format leaves both strings empty, so "a.bin"
// becomes "a".
UString MakeDefaultName(const FormatInfo* format, UStringView fileName) {
    UString name(fileName);
    UString x, y;
    if (format) {
        const UString ext(NameExtension(name));
        int idx = ext.empty() ? -1 : format->FindExtension(ext);
        if (idx < 0 && !format->exts.empty())
            idx = 0;
        if (idx >= 0) {
            x = format->exts[idx].ext;
            y = format->exts[idx].addExt;
        }
    }
    UString result;
    const size_t dot = name.rfind(u'.');
    if (!x.empty() && name.size() > x.size() + 1 && name[name.size() - x.size() - 1] == u'.' &&
        EqualNoCaseU(UStringView(name).substr(name.size() - x.size()), x)) {
        result = name.substr(0, name.size() - x.size() - 1) + y;
    } else if (dot != UString::npos && dot > 0) {
        result = name.substr(0, dot) + y;
    } else {
        // No dot to cut at, as in "data", or only a leading one, as in ".gz": without an addExt a
        // "~" is added, so that the content's name still differs from the archive's.
        result = name + (y.empty() ? UString(u"~") : y);
    }
    while (!result.empty() &&
           (result.back() == u' ' || result.back() == u'\t' || result.back() == u'\n'))
        result.pop_back();
    return result;
}

HRESULT OpenSingleLevel(ArchiveRecord& arc, OpenOptions& options, const OpenType& type) {
    LevelOpener opener(arc, options, type);
    const HRESULT res = opener.Run();
    if (res != S_OK) {
        // Only the reader is dropped; the rest of the record stays, as OpenChain takes
        // nonOpenError from it after S_FALSE.
        arc.reader = nullptr;
        return res;
    }
    ArchiveReader* r = arc.reader.Get();
    const FormatInfo* f =
        arc.formatIndex >= 0 ? &options.registry->Formats()[arc.formatIndex] : nullptr;
    arc.defaultName = MakeDefaultName(f, FileNameOf(options.filePath));
    arc.path = options.filePath;
    arc.isTree = ReadArcBool(r, kpidIsTree);
    arc.isReadOnly = ReadArcBool(r, kpidReadOnly);
    // Read once per archive, so that GetItemPath queries kpidIsDeleted per item only where the
    // archive asks for it.
    arc.askDeleted = ReadArcBool(r, kpidIsDeleted);
    arc.askAltStream = ReadArcBool(r, kpidIsAltStream);
    arc.askAux = ReadArcBool(r, kpidIsAux);
    arc.askINode = ReadArcBool(r, kpidINode);
    arc.rawProps = arc.reader.As<RawPropertyReader>();
    arc.rootRawProps = arc.reader.As<RootRawPropertyReader>();
    return S_OK;
}

HRESULT GetItemPath(const ArchiveRecord& arc, uint32_t index, UString& path) {
    path.clear();
    if (arc.rawProps && !arc.isTree) {
        const void* data = nullptr;
        uint32_t size = 0, type = 0;
        // The size is in bytes and counts the closing zero unit: "a/b" takes 8 bytes, and 8 / 2 -
        // 1 gives 3 units. A size of 2 is an empty path, which falls through to GetProperty below.
        if (arc.rawProps->GetRawProp(index, kpidPath, &data, &size, &type) == S_OK && data &&
            type == kRawPropUtf16z && size >= 2) {
            // Paths are shown with "/" separators; a backslash stays part of a name.
            path.assign(static_cast<const char16_t*>(data), size / 2 - 1);
        }
    }
    if (path.empty()) {
        PropVariant v;
        TN_RINOK(arc.reader->GetProperty(index, kpidPath, &v));
        if (v.vt == VT_BSTR)
            v.GetText(path);
        else if (v.vt != VT_EMPTY)
            return E_FAIL;
    }
    if (path.empty()) {
        PropVariant d;
        bool isDir = false;
        TN_RINOK(arc.reader->GetProperty(index, kpidIsDir, &d));
        d.GetBool(isDir);
        // A folder without a path keeps the empty one and still returns S_OK; only files get the
        // default name.
        if (!isDir) {
            path = arc.defaultName;
            PropVariant e;
            if (arc.reader->GetProperty(index, kpidExtension, &e) == S_OK && e.vt == VT_BSTR) {
                path += u'.';
                path += UString(e.bstrVal, SysStringLen(e.bstrVal));
            }
        }
    }
    if (arc.askDeleted) {
        PropVariant del;
        bool isDel = false;
        if (arc.reader->GetProperty(index, kpidIsDeleted, &del) == S_OK && del.GetBool(isDel) &&
            isDel)
            path.insert(0, u"[DELETED]/");
    }
    return S_OK;
}

HRESULT GetItemModifiedTime(const ArchiveRecord& arc, uint32_t index, FileTime& time,
                            bool& defined) {
    defined = false;
    time = FileTime{};
    PropVariant v;
    TN_RINOK(arc.reader->GetProperty(index, kpidMTime, &v));
    if (v.vt == VT_FILETIME) {
        v.GetTime(time);
        if (time.prec > kTimePrecMax)
            time.prec = kTimePrecNone;
        if (time.ns100 >= 100)
            time.ns100 = 0;
        defined = true;
    } else if (v.vt == VT_EMPTY) {
        // For an inner level OpenChain sets this time from the outer item that holds the archive,
        // so an undated item inside takes the time of its container.
        if (arc.mtimeDefined) {
            time = arc.mtime;
            defined = true;
        }
    } else {
        return E_FAIL;
    }
    // A time without a precision of its own takes the archive's kpidTimeType, and 100 ns when that
    // is absent, of another type or 0.
    if (defined && time.prec == kTimePrecNone) {
        uint64_t tt = 0;
        PropVariant p;
        if (arc.reader->GetArchiveProperty(kpidTimeType, &p) == S_OK && p.vt == VT_UI4)
            tt = p.ulVal;
        time.prec = tt ? uint16_t(tt) : kTimePrec100ns;
    }
    return S_OK;
}

HRESULT ArchiveChain::OpenChain(OpenOptions& o) {
    Close();
    nonOpenError = NonOpenErrorInfo{};
    if (o.types.size() > kMaxTypes)
        return E_NOTIMPL;
    const size_t numTypes = o.types.size();
    const UString outerPath = o.filePath;
    ComPtr<IInStream> outerStream = o.stream;
    // With only a sequential input outerStream stays null, and the first level gets seqStream
    // through the copied options.
    if (!outerStream && !o.seqStream) {
        auto file = MakeCom<FileInStream>();
        if (!file->Open(outerPath))
            return LastErrnoAsResult();
        outerStream = file;
    }
    HRESULT result = S_OK;
    for (;;) {
        OpenType type;
        if (numTypes) {
            if (levels.size() < numTypes) {
                // Types are listed innermost first: with {tar, gzip}, level 0 uses types[1], gzip,
                // and level 1 uses types[0], tar.
                type = o.types[numTypes - 1 - levels.size()];
            } else {
                // The list is used up: its first type repeats for further levels if it is
                // recursive, otherwise the chain ends here with S_OK.
                type = o.types[0];
                if (!type.recursive)
                    break;
            }
        } else if (levels.size() >= kMaxLevels) {
            break;
        }
        if (numTypes && levels.size() >= kMaxLevels)
            break;
        if (levels.empty()) {
            ArchiveRecord arc;
            OpenOptions lo = o;
            lo.stream = outerStream;
            lo.filePath = outerPath;
            const HRESULT res = OpenSingleLevel(arc, lo, type);
            if (res == S_FALSE) {
                nonOpenError = arc.nonOpenError;
                result = S_FALSE;
                break;
            }
            if (res != S_OK) {
                result = res;
                break;
            }
            levels.push_back(std::move(arc));
            continue;
        }
        // Finding nothing further to open is a normal end once each given type has its level. With
        // two types and one level open it is E_NOTIMPL, as the requested nesting was not reached.
        const HRESULT stopResult = levels.size() < numTypes ? E_NOTIMPL : S_OK;
        // This reference is valid only until the push_back at the end of the pass, which may move
        // the records; everything needed from the outer level must be read before that.
        ArchiveRecord& last = levels.back();
        PropVariant mainSub;
        uint32_t mainIndex = 0, count = 0;
        if (last.reader->GetArchiveProperty(kpidMainSubfile, &mainSub) != S_OK ||
            !mainSub.GetU32(mainIndex) || last.reader->GetNumberOfItems(&count) != S_OK ||
            mainIndex >= count) {
            result = stopResult;
            break;
        }
        auto getter = last.reader.As<ItemStreamGetter>();
        ComPtr<ISequentialInStream> seq;
        if (!getter || getter->GetStream(mainIndex, seq.Out()) != S_OK || !seq) {
            result = stopResult;
            break;
        }
        auto sub = seq.As<IInStream>();
        // The next level needs a seekable stream; a main item that can only be read forward ends
        // the chain.
        if (!sub) {
            result = stopResult;
            break;
        }
        UString itemPath;
        if (GetItemPath(last, mainIndex, itemPath) != S_OK) {
            result = stopResult;
            break;
        }
        PropVariant zt;
        bool zeroTail = false;
        if (last.reader->GetProperty(mainIndex, kpidZerosTailIsAllowed, &zt) == S_OK)
            zt.GetBool(zeroTail);
        // Must come before the inner open, which is handed this same callback. The name is only a
        // hint, so a failure is ignored.
        if (auto namer = o.callback.As<SubArchiveNamer>())
            (void)namer->SetSubArchiveName(itemPath.c_str());
        ArchiveRecord arc;
        OpenOptions lo = o;
        // Sits between the two levels to tell a failed read of the outer data from data that is
        // simply no archive; both can make the inner open fail.
        auto probe = MakeCom<ReadFailureProbe>(sub);
        lo.stream = probe;
        lo.seqStream = nullptr;
        lo.filePath = itemPath;
        // Exclusions apply to the outermost level only, so an inner archive may be of a format
        // excluded there.
        lo.excludedFormats.clear();
        type.zerosTailAllowed = zeroTail;
        HRESULT res = OpenSingleLevel(arc, lo, type);
        if (res != S_OK && probe->DataFailed()) {
            // The outer level's data is broken (a damaged compressed archive): that is
            // the outer level's error, not a file of another kind inside it.
            last.errors.errorFlags |= kArcErrDataError;
            last.errors.errorFlagsDefined = true;
            // Ends the chain as for an unrecognised inner file, keeping the outer level usable;
            // cancelling and lack of memory are still reported as such.
            if (res != S_FALSE && res != E_ABORT && res != E_OUTOFMEMORY)
                res = S_FALSE;
        }
        // Reading the inner level is the outer level's first full read of its data: a
        // fault it found only then (a compressed stream whose trailer disagrees) is its own.
        {
            PropVariant flags;
            uint64_t f = 0;
            // Acts only on flags not recorded yet: with 1 recorded and 5 reported, 5 & ~1 is 4, so
            // the flags become 5.
            if (last.reader->GetArchiveProperty(kpidErrorFlags, &flags) == S_OK &&
                flags.GetU64(f) && (f & ~uint64_t(last.errors.errorFlags)) != 0) {
                last.errors.errorFlags |= uint32_t(f);
                last.errors.errorFlagsDefined = true;
            }
        }
        if (res == S_FALSE) {
            nonOpenError = arc.nonOpenError;
            // Without given types, inner data that is no archive just makes the last opened level
            // the innermost. With given types the caller asked for this level, so it is a failure.
            result = numTypes ? S_FALSE : S_OK;
            break;
        }
        if (res != S_OK) {
            result = res;
            break;
        }
        arc.subfileIndex = mainIndex;
        FileTime t;
        bool defined = false;
        if (GetItemModifiedTime(last, mainIndex, t, defined) == S_OK && defined) {
            arc.mtime = t;
            arc.mtimeDefined = true;
        }
        levels.push_back(std::move(arc));
    }
    // Tells whether any level opened, whatever the result: a chain that stops with an error at
    // level 1 keeps level 0 and counts as open.
    isOpen = !levels.empty();
    if (auto* files = dynamic_cast<FileOpenCallback*>(o.callback.Get())) {
        volumePaths = files->UsedVolumes(&volumesSize);
        passwordWasAsked = files->PasswordWasAsked();
    }
    return result;
}

HRESULT ArchiveChain::ReopenChain(OpenOptions& o) {
    if (levels.empty())
        return OpenChain(o);
    if (levels.size() > 1)
        return E_NOTIMPL;
    ArchiveRecord& arc = levels[0];
    auto file = MakeCom<FileInStream>();
    if (!file->Open(o.filePath))
        return LastErrnoAsResult();
    uint64_t size = file->Size();
    const uint64_t start = arc.ArcStart();
    ComPtr<IInStream> stream = file;
    // The reader must see the archive at offset 0: with a start of 200 in a file of 1000 bytes it
    // gets a window of 800. A file now shorter than the start gives an empty window.
    if (start > 0)
        stream = MakeCom<SubStream>(file, start, size > start ? size - start : 0);
    uint64_t maxStart = kMaxCheckStartPosition;
    (void)arc.reader->Close();
    // The existing reader is opened again, so the format is not detected anew. The result is
    // returned only after the record has been refreshed, on failure too.
    const HRESULT res = arc.reader->Open(stream.Get(), &maxStart, o.callback.Get());
    arc.inStream = stream;
    arc.fileSize = size;
    // Re-read the basic properties at the same start position.
    ArcErrorInfo& e = arc.errors;
    e.Clear();
    PropVariant v;
    if (arc.reader->GetArchiveProperty(kpidErrorFlags, &v) == S_OK) {
        uint64_t f;
        if (v.GetU64(f)) {
            e.errorFlags = uint32_t(f);
            e.errorFlagsDefined = true;
        }
    }
    uint64_t w;
    if (ReadArcU64(arc.reader.Get(), kpidWarningFlags, w))
        e.warningFlags = uint32_t(w);
    arc.phySizeDefined = ReadArcU64(arc.reader.Get(), kpidPhySize, arc.phySize);
    // After a failure the level stays in the chain with isOpen false, so ReopenChain can be tried
    // again on the same reader.
    isOpen = res == S_OK;
    return res;
}

void ArchiveChain::Close() {
    while (!levels.empty()) {
        if (levels.back().reader)
            (void)levels.back().reader->Close();
        levels.pop_back();
    }
    isOpen = false;
}
