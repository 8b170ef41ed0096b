/*
 * Loads shared libraries, asks each one through its exported functions for coding methods, hashers
 * and formats, and keeps the answers in flat lists whose records name their library by index. Load
 * picks the folder, takes the main library and then the two plug-in folders, hands the joined
 * codec list to the libraries that accept it, and sorts the formats last. Later calls turn a
 * position in a list into a library and that library's own index. The functions at the end share
 * one registry behind a lock, and options count only if they are set before it is started.
 */
#include "archive/FormatRegistry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "base/PropIds.h"
#include "fs/DirEnumerator.h"
#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/ProgramFolder.h"
#include "fs/SystemError.h"

namespace {

// Format property ids.
enum : PROPID {
    kFmtName = 0,
    kFmtClassId = 1,
    kFmtExtension = 2,
    kFmtAddExtension = 3,
    kFmtUpdate = 4,
    kFmtKeepName = 5,
    kFmtSignature = 6,
    kFmtMultiSignature = 7,
    kFmtSignatureOffset = 8,
    kFmtAltStreams = 9,
    kFmtNtSecure = 10,
    kFmtFlags = 11,
    kFmtTimeFlags = 12,
};

// Method property ids.
enum : PROPID { kMethodDecoder = 2, kMethodEncoder = 3, kMethodIsFilter = 10 };

constexpr Iid kReaderIid = ArchiveReader::kIid;
constexpr Iid kWriterIid = ArchiveWriter::kIid;

// Binary values travel in a BSTR, whose byte count sits in the four bytes before the data; using
// that count keeps zero bytes inside the value. The returned pointer refers to memory owned by v,
// so it must not be used after v is gone or cleared. A null BSTR is a valid empty value. For
// another type the result is false and data and size stay unset, so test the result first.
bool BinaryOf(const PROPVARIANT& v, const uint8_t*& data, size_t& size) {
    if (v.vt != VT_BSTR)
        return false;
    if (!v.bstrVal) {
        data = nullptr;
        size = 0;
        return true;
    }
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(v.bstrVal) - sizeof(uint32_t),
                sizeof(bytes));
    data = reinterpret_cast<const uint8_t*>(v.bstrVal);
    size = bytes;
    return true;
}

bool PathExists(const UString& path, bool mustBeFile) {
    FileInfo fi;
    return fi.Find(path, true) && (!mustBeFile || !fi.IsDir());
}

// An empty string would become "/", so FindLibraryFolder replaces or rejects empty folders before
// calling this.
UString WithSlash(UString s) {
    if (s.empty() || s.back() != u'/')
        s += u'/';
    return s;
}

// Gives null when the library does not export the name, so test the result before calling it. F
// must match the export's real signature, because the cast checks nothing.
template <class F>
F Sym(void* module, const char* name) {
    return reinterpret_cast<F>(::dlsym(module, name));
}

// get2 takes a format index; get1 describes a single format and is called without one, only when
// get2 is null. One of the two must be set. An absent value gives an empty string and S_OK, while
// a value of another type gives E_FAIL, which makes ReadFormats stop.
HRESULT ReadString(Func_GetHandlerProperty2 get2, Func_GetHandlerProperty get1, uint32_t index,
                   PROPID id, UString& out) {
    PropVariant v;
    TN_RINOK(get2 ? get2(index, id, &v) : get1(id, &v));
    out.clear();
    if (v.vt == VT_BSTR) {
        v.GetText(out);
        return S_OK;
    }
    return v.vt == VT_EMPTY ? S_OK : E_FAIL;
}

// An absent value reads as false with S_OK; a wrong type also sets false but returns E_FAIL.
HRESULT ReadBool(Func_GetHandlerProperty2 get2, Func_GetHandlerProperty get1, uint32_t index,
                 PROPID id, bool& out) {
    PropVariant v;
    TN_RINOK(get2 ? get2(index, id, &v) : get1(id, &v));
    out = v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
    return v.vt == VT_BOOL || v.vt == VT_EMPTY ? S_OK : E_FAIL;
}

// given separates an explicit zero from an absent value: a VT_UI4 of 0 gives out 0 and given true,
// VT_EMPTY gives out 0 and given false. Both return S_OK.
HRESULT ReadU32(Func_GetHandlerProperty2 get2, Func_GetHandlerProperty get1, uint32_t index,
                PROPID id, uint32_t& out, bool* given = nullptr) {
    PropVariant v;
    TN_RINOK(get2 ? get2(index, id, &v) : get1(id, &v));
    out = 0;
    if (given)
        *given = false;
    if (v.vt == VT_UI4) {
        out = v.ulVal;
        if (given)
            *given = true;
        return S_OK;
    }
    return v.vt == VT_EMPTY ? S_OK : E_FAIL;
}

// True for a file that starts with the ELF magic; errno is set when it cannot be read.
// A file that is readable but not ELF answers false with errno 0.
bool IsElfFile(const UString& path) {
    InputFile file;
    if (!file.Open(path))
        return false;
    unsigned char magic[4] = {};
    size_t n = 0;
    if (!file.ReadFull(magic, 4, n))
        return false;
    // A successful open and read may leave an old errno behind. LoadLibraryFile uses errno to tell
    // an unreadable file from one that is simply not ELF, so it is cleared here.
    errno = 0;
    // A file shorter than four bytes fails on n. The literal is in two pieces because a hex escape
    // takes in every hex digit that follows, and E is one.
    return n == 4 && std::memcmp(magic,
                                 "\x7f"
                                 "ELF",
                                 4) == 0;
}

}  // namespace

UString ResultText(HRESULT code) {
    return SystemErrorText(uint32_t(code));
}

UString FindLibraryFolder(const UString& programFolder, ILibraryPathSettings* settings) {
    const UString prog = WithSlash(programFolder.empty() ? UString(u"./") : programFolder);
    // Any one of the three names is enough here, and its kind is not checked. A folder from the
    // settings must hold the main library itself, and not as a directory.
    if (PathExists(prog + kMainLibraryName, false) || PathExists(prog + kCodecsFolderName, false) ||
        PathExists(prog + kFormatsFolderName, false))
        return prog;
    if (!settings)
        return prog;
    // The value name outranks the hive: a machine-wide "Path64" is tried before the user's "Path".
    // The first folder that holds the library wins.
    const struct {
        SettingsHive hive;
        const char16_t* name;
    } kOrder[] = {{SettingsHive::CurrentUser, u"Path64"},
                  {SettingsHive::LocalMachine, u"Path64"},
                  {SettingsHive::CurrentUser, u"Path"},
                  {SettingsHive::LocalMachine, u"Path"}};
    for (const auto& o : kOrder) {
        UString value;
        if (!settings->ReadPathValue(o.hive, o.name, value) || value.empty())
            continue;
        const UString folder = WithSlash(value);
        if (PathExists(folder + kMainLibraryName, true))
            return folder;
    }
    // With no match the program folder is still returned, so Load looks there and records the main
    // library as missing.
    return prog;
}

FormatRegistry::~FormatRegistry() {
    UnloadAll();
}

void FormatRegistry::UnloadAll() {
    // Hasher lists live in the libraries: release them before the modules go.
    for (auto& lib : m_libs) lib.hashers = nullptr;
    // Modules are closed in the reverse of their load order.
    for (auto it = m_libs.rbegin(); it != m_libs.rend(); ++it)
        if (it->module)
            ::dlclose(it->module);
    // Until this point the records still hold function pointers into closed modules.
    m_libs.clear();
}

HRESULT FormatRegistry::Load(const FormatRegistryOptions& options) {
    // Method, hasher and format records refer to m_libs by index, so they are emptied together
    // with it; a second Load starts from nothing.
    m_formats.clear();
    m_errors.clear();
    m_methods.clear();
    m_hashers.clear();
    m_missingMain.clear();
    UnloadAll();

    const UString prog = options.programFolder.empty() ? GetProgramFolder() : options.programFolder;
    m_libFolder = FindLibraryFolder(prog, options.settings);

    const size_t before = m_libs.size();
    LoadLibraryFile(m_libFolder + kMainLibraryName, false, options);
    // The main library also counts as missing when its file exists but could not be loaded or
    // offered nothing, since LoadLibraryFile adds no record in those cases.
    if (m_libs.size() == before)
        m_missingMain = kMainLibraryName;
    LoadFolder(m_libFolder + kCodecsFolderName + u"/", options);
    LoadFolder(m_libFolder + kFormatsFolderName + u"/", options);

    // With one library the joined list would hold nothing but that library's own methods and
    // hashers. From two on, each library that exports SetCodecs receives this registry as the
    // list. This has to follow all loading, so that the list is complete when it is handed over.
    m_needSetCodecs = m_libs.size() >= 2;
    if (m_needSetCodecs) {
        for (auto& lib : m_libs)
            if (lib.setCodecs)
                TN_RINOK(lib.setCodecs(this));
    }
    // Sorting moves formats, so a position in m_formats is valid only after this. The library
    // indexes inside the records stay right because m_libs is not reordered. Order depends on
    // case: "Zip" comes before "cab", as Z is 0x5A and c is 0x63. Equal names follow load order,
    // and the stable sort keeps a library's own order among its formats of one name.
    std::stable_sort(m_formats.begin(), m_formats.end(),
                     [](const FormatInfo& a, const FormatInfo& b) {
                         if (a.name != b.name)
                             return a.name < b.name;  // ordinal on UTF-16 units
                         return a.libIndex < b.libIndex;
                     });
    return S_OK;
}

void FormatRegistry::LoadFolder(const UString& folder, const FormatRegistryOptions& o) {
    // A folder that does not exist is skipped; a failing listing is an error.
    DirEnumerator dir(folder);
    // Names are collected first, so no library code runs until the listing has ended. After a
    // listing error, the files found so far are still loaded.
    std::vector<UString> files;
    for (;;) {
        FileInfo fi;
        bool found = false;
        if (!dir.Next(fi, found)) {
            if (errno != ENOTDIR)
                m_errors.push_back({folder, LastErrnoAsResult(), {}});
            break;
        }
        if (!found)
            break;
        const UString full = folder + fi.name;
        // Folders are skipped, not searched.
        if (!FolderExists(full, true))
            files.push_back(full);
    }
    for (const auto& f : files) LoadLibraryFile(f, true, o);
}

// Problems go to m_errors and do not stop Load. Once dlopen has succeeded, each path either stores
// the module in m_libs, where UnloadAll closes it, or closes it here.
void FormatRegistry::LoadLibraryFile(const UString& path, bool preCheck,
                                     const FormatRegistryOptions& o) {
    if (preCheck) {
        // Only ELF files are modules; anything else in the plug-in folders is ignored.
        if (!IsElfFile(path)) {
            if (errno != 0)
                m_errors.push_back(
                    {path, LastErrnoAsResult(), u"cannot load file as datafile library"});
            return;
        }
    }
    if (!preCheck && !PathExists(path, true)) {
        // The main library is loaded without the check: its absence is an error too.
        m_errors.push_back({path, LastErrnoAsResult(), {}});
        return;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps a
    // library's symbols out of the lookups of libraries loaded later, which matters because the
    // plug-ins export the same names.
    void* module = ::dlopen(UToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // The text is fetched at once because another dl call could replace it.
        const char* why = ::dlerror();
        m_errors.push_back({path, E_FAIL, why ? Utf8ToU(why) : UString()});
        return;
    }
    LibraryRecord lib;
    lib.module = module;
    lib.path = path;

    // Module property 0 decides compatibility: a number must be 0 and any other non-empty type is
    // refused. A library without this export, with an empty value or with a failing call is
    // accepted.
    if (auto getModuleProp = Sym<Func_GetModuleProp>(module, "GetModuleProp")) {
        bool compatible = true;
        PropVariant v;
        if (getModuleProp(0, &v) == S_OK) {
            if (v.vt == VT_UI4)
                compatible = v.ulVal == 0;
            else if (v.vt != VT_EMPTY)
                compatible = false;
        }
        if (!compatible) {
            // The code is S_OK so that LoadErrorsText prints the message alone.
            m_errors.push_back({path, S_OK, u"the module is not compatible with program"});
            ::dlclose(module);
            return;
        }
        PropVariant ver;
        if (getModuleProp(1, &ver) == S_OK && ver.vt == VT_UI4)
            lib.version = ver.ulVal;
    }
    // The newer export receives the flags even when largePages is false; the older one takes no
    // flags, so it is called only when largePages is set.
    if (auto lp2 = Sym<Func_SetLargePageMode2>(module, "SetLargePageMode2"))
        (void)lp2(o.largePageFlags);
    else if (o.largePages)
        if (auto lp = Sym<Func_SetLargePageMode>(module, "SetLargePageMode"))
            (void)lp();
    if (o.caseSensitiveOverride)
        if (auto cs = Sym<Func_SetCaseSensitive>(module, "SetCaseSensitive"))
            (void)cs(o.caseSensitive ? 1 : 0);

    lib.createObject = Sym<Func_CreateObject>(module, "CreateObject");
    lib.setCodecs = Sym<Func_SetCodecs>(module, "SetCodecs");
    // This is the index the library will have if it is kept. The records below store it before the
    // push_back at the end, so nothing may be added to m_libs in between.
    const int libIndex = int(m_libs.size());
    const size_t methodsBefore = m_methods.size(), hashersBefore = m_hashers.size(),
                 formatsBefore = m_formats.size();
    // Formats are read only from a library that exports CreateObject, because CreateReader and
    // CreateWriter need it to make their handlers.
    HRESULT res = ReadMethods(lib, libIndex);
    if (res == S_OK && lib.createObject)
        res = ReadFormats(lib, libIndex);
    // Records added before the failure stay in the lists, and the library then stays loaded to
    // serve them.
    if (res != S_OK)
        m_errors.push_back({path, res, {}});
    // Nothing was added, so no record holds libIndex and the next library can take the same
    // number.
    if (m_methods.size() == methodsBefore && m_hashers.size() == hashersBefore &&
        m_formats.size() == formatsBefore) {
        // The hasher list must be released while its code is still mapped; left to the destructor
        // of lib, that would happen after dlclose.
        lib.hashers = nullptr;
        ::dlclose(module);
        return;
    }
    m_libs.push_back(std::move(lib));
}

HRESULT FormatRegistry::ReadMethods(LibraryRecord& lib, int libIndex) {
    lib.createDecoder = Sym<Func_CreateDecoder>(lib.module, "CreateDecoder");
    lib.createEncoder = Sym<Func_CreateEncoder>(lib.module, "CreateEncoder");
    lib.getMethodProperty = Sym<Func_GetMethodProperty>(lib.module, "GetMethodProperty");
    if (lib.getMethodProperty) {
        // A library that describes methods without exporting a count is taken to have one.
        uint32_t count = 1;
        if (auto num = Sym<Func_GetNumberOfMethods>(lib.module, "GetNumberOfMethods"))
            TN_RINOK(num(&count));
        for (uint32_t i = 0; i < count; i++) {
            MethodRecord m;
            m.libIndex = libIndex;
            m.methodIndex = i;
            for (const PROPID id : {kMethodEncoder, kMethodDecoder}) {
                PropVariant v;
                TN_RINOK(lib.getMethodProperty(i, id, &v));
                // A method may lack an encoder or a decoder. The matching Defined flag then stays
                // false, and CreateEncoder or CreateDecoder will not use the empty id.
                if (v.vt == VT_EMPTY)
                    continue;
                const uint8_t* data;
                size_t size;
                // The id is copied as raw bytes, so any other length is refused and ends the
                // reading of this library.
                if (!BinaryOf(v, data, size) || size != sizeof(Iid))
                    return E_FAIL;
                Iid& target = id == kMethodEncoder ? m.encoder : m.decoder;
                std::memcpy(&target, data, sizeof(Iid));
                (id == kMethodEncoder ? m.encoderDefined : m.decoderDefined) = true;
            }
            PropVariant f;
            TN_RINOK(lib.getMethodProperty(i, kMethodIsFilter, &f));
            if (f.vt == VT_BOOL) {
                m.isFilter = f.boolVal != VARIANT_FALSE;
                m.isFilterDefined = true;
            } else if (f.vt != VT_EMPTY) {
                return E_FAIL;
            }
            // Added only after all its properties were read; an error above leaves the earlier
            // methods in place but not this one.
            m_methods.push_back(m);
        }
    }
    // Hashers are optional: a failing call or a null list is passed over and the result is still
    // S_OK. The list is kept in the library record because HasherRecord holds only a position in
    // it.
    if (auto getHashers = Sym<Func_GetHashers>(lib.module, "GetHashers")) {
        HasherList* list = nullptr;
        if (getHashers(&list) == S_OK && list) {
            lib.hashers.Attach(list);
            const uint32_t n = list->GetNumHashers();
            for (uint32_t i = 0; i < n; i++) m_hashers.push_back({libIndex, i});
        }
    }
    return S_OK;
}

HRESULT FormatRegistry::ReadFormats(LibraryRecord& lib, int libIndex) {
    auto get2 = Sym<Func_GetHandlerProperty2>(lib.module, "GetHandlerProperty2");
    auto get1 = Sym<Func_GetHandlerProperty>(lib.module, "GetHandlerProperty");
    uint32_t count = 0;
    // GetHandlerProperty2 means one format unless GetNumberOfFormats says otherwise. The older
    // export alone means exactly one, and with neither the count stays 0 and the loop does not
    // run.
    if (get2) {
        count = 1;
        if (auto num = Sym<Func_GetNumberOfFormats>(lib.module, "GetNumberOfFormats"))
            TN_RINOK(num(&count));
    } else if (get1) {
        count = 1;
    }
    auto getIsArc = Sym<Func_GetIsArc>(lib.module, "GetIsArc");
    for (uint32_t i = 0; i < count; i++) {
        FormatInfo f;
        f.libIndex = libIndex;
        f.formatIndex = i;
        TN_RINOK(ReadString(get2, get1, i, kFmtName, f.name));
        {
            PropVariant v;
            // A format whose class id cannot be read, or is not binary, is skipped and the rest go
            // on. A binary id of the wrong length, an empty one included, ends the whole library
            // with E_FAIL.
            if ((get2 ? get2(i, kFmtClassId, &v) : get1(kFmtClassId, &v)) != S_OK)
                continue;
            const uint8_t* data;
            size_t size;
            if (!BinaryOf(v, data, size))
                continue;
            if (size != sizeof(Iid))
                return E_FAIL;
            std::memcpy(&f.classId, data, sizeof(Iid));
        }
        UString exts, addExts;
        TN_RINOK(ReadString(get2, get1, i, kFmtExtension, exts));
        TN_RINOK(ReadString(get2, get1, i, kFmtAddExtension, addExts));
        f.exts = MakeExtensionPairs(exts, addExts);
        TN_RINOK(ReadBool(get2, get1, i, kFmtUpdate, f.canUpdate));
        TN_RINOK(ReadU32(get2, get1, i, kFmtFlags, f.flags, &f.flagsGiven));
        // Without a flags property the three separate yes/no properties supply the bits: keepName
        // and nt without alt give 0x1 | 0x4 = 0x5. flagsGiven stays false, so IsNewStyle then goes
        // by the name.
        if (!f.flagsGiven) {
            bool keepName = false, alt = false, nt = false;
            TN_RINOK(ReadBool(get2, get1, i, kFmtKeepName, keepName));
            TN_RINOK(ReadBool(get2, get1, i, kFmtAltStreams, alt));
            TN_RINOK(ReadBool(get2, get1, i, kFmtNtSecure, nt));
            f.flags = (keepName ? 0x1u : 0) | (alt ? 0x2u : 0) | (nt ? 0x4u : 0);
        }
        TN_RINOK(ReadU32(get2, get1, i, kFmtTimeFlags, f.timeFlags));
        {
            PropVariant v;
            TN_RINOK(get2 ? get2(i, kFmtSignature, &v) : get1(kFmtSignature, &v));
            const uint8_t* data;
            size_t size;
            // A single signature wins, and the list form is asked for only when it is absent or
            // empty. The order of the test matters, since size is unset when BinaryOf returns
            // false.
            if (BinaryOf(v, data, size) && size != 0) {
                f.signatures.emplace_back(data, data + size);
            } else {
                PropVariant m;
                TN_RINOK(get2 ? get2(i, kFmtMultiSignature, &m) : get1(kFmtMultiSignature, &m));
                if (BinaryOf(m, data, size) && size != 0)
                    f.signatures = ParseSignatureList(data, size);
            }
        }
        TN_RINOK(ReadU32(get2, get1, i, kFmtSignatureOffset, f.signatureOffset));
        // The check function is optional; isArc stays null when the library offers none for this
        // format.
        if (getIsArc) {
            Func_IsArc fn = nullptr;
            if (getIsArc(i, &fn) == S_OK)
                f.isArc = fn;
        }
        m_formats.push_back(std::move(f));
    }
    return S_OK;
}

// Call this after Load, which clears the formats. Appending leaves the positions of the sorted
// formats unchanged.
void FormatRegistry::AddHashFormat(BuiltinCreateFunc reader, BuiltinCreateFunc writer) {
    // A library that offers the checksum-file format itself takes the place of this one.
    for (const FormatInfo& existing : m_formats)
        if (existing.Flag(kFormatHashHandler))
            return;
    FormatInfo f;
    f.name = u"Hash";
    f.flags = kFormatKeepName | kFormatStartOpen | kFormatByExtOnlyOpen | kFormatHashHandler;
    f.flagsGiven = true;
    // This adds one signature of zero length, which is not the same as having no signatures.
    f.signatures.emplace_back();
    // A null writer makes the format read-only. A null reader is not reflected in the record.
    f.canUpdate = writer != nullptr;
    f.exts = MakeExtensionPairs(
        u"sha256 sha512 sha384 sha224 sha512-224 sha512-256 sha3-224 sha3-256 sha3-384 sha3-512 "
        u"sha1 sha2 sha3 sha md5 blake2s blake2b blake2sp xxh64 crc32 crc64 cksum asc",
        u"");
    // The negative index sends CreateReader and CreateWriter to the two function pointers instead
    // of a library.
    f.libIndex = -1;
    f.createReader = reader;
    f.createWriter = writer;
    m_formats.push_back(std::move(f));
}

// The first match wins, so when several libraries offer exactly the same name, sorting has put the
// one loaded first in front.
int FormatRegistry::FindFormatByName(UStringView name) const {
    for (size_t i = 0; i < m_formats.size(); i++)
        if (EqualNoCaseU(m_formats[i].name, name))
            return int(i);
    return -1;
}

bool FormatRegistry::FormatNeedsCodecList(int format) const {
    if (!m_needSetCodecs)
        return false;
    const int lib = m_formats[format].libIndex;
    // The sign is tested first, so that the -1 of a built-in format does not index m_libs. A
    // built-in format answers true, but only when at least two libraries are loaded. The format
    // index itself is not checked.
    return lib < 0 || !m_libs[lib].setCodecs;
}

// Callers must test out as well as the result: a built-in format without a create function gives
// S_OK and a null out. Exceptions end here as result codes. A format of -1 becomes a huge size_t,
// which at() rejects by throwing, so it comes back as E_OUTOFMEMORY.
HRESULT FormatRegistry::CreateReader(int format, ComPtr<ArchiveReader>& out) const {
    out = nullptr;
    try {
        const FormatInfo& f = m_formats.at(size_t(format));
        if (f.libIndex < 0)
            return f.createReader ? f.createReader(kReaderIid, out.OutVoid()) : S_OK;
        const auto& lib = m_libs[f.libIndex];
        return lib.createObject ? lib.createObject(&f.classId, &kReaderIid, out.OutVoid())
                                : E_NOTIMPL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Works as CreateReader does, with the writer's interface id and function. S_OK with a null out
// occurs when AddHashFormat was given no writer; canUpdate is false in that case.
HRESULT FormatRegistry::CreateWriter(int format, ComPtr<ArchiveWriter>& out) const {
    out = nullptr;
    try {
        const FormatInfo& f = m_formats.at(size_t(format));
        if (f.libIndex < 0)
            return f.createWriter ? f.createWriter(kWriterIid, out.OutVoid()) : S_OK;
        const auto& lib = m_libs[f.libIndex];
        return lib.createObject ? lib.createObject(&f.classId, &kWriterIid, out.OutVoid())
                                : E_NOTIMPL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

UString FormatRegistry::LoadErrorsText() const {
    UString text;
    for (const auto& e : m_errors) {
        // The line feed goes before each entry but the first, so the text does not end with one.
        if (!text.empty())
            text += u'\n';
        text += u"Codec Load Error: ";
        text += e.path;
        // Code and message are independent parts: an incompatible module shows only its message, a
        // failed dlopen shows the text of E_FAIL and then the loader's reason.
        if (e.code != S_OK) {
            text += u" : ";
            text += ResultText(e.code);
        }
        if (!e.message.empty()) {
            text += u" : ";
            text += e.message;
        }
    }
    return text;
}

HRESULT FormatRegistry::GetNumMethods(uint32_t* count) {
    *count = uint32_t(m_methods.size());
    return S_OK;
}

// index counts across all libraries, while the library expects its own numbering. If library 0 has
// three methods, index 4 is method 1 of library 1.
HRESULT FormatRegistry::GetMethodProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (index >= m_methods.size())
        return E_INVALIDARG;
    const auto& m = m_methods[index];
    const auto& lib = m_libs[m.libIndex];
    return lib.getMethodProperty ? lib.getMethodProperty(m.methodIndex, id, value) : E_NOTIMPL;
}

HRESULT FormatRegistry::CreateDecoder(uint32_t index, const Iid* iid, void** coder) {
    *coder = nullptr;
    if (index >= m_methods.size())
        return E_INVALIDARG;
    const auto& m = m_methods[index];
    const auto& lib = m_libs[m.libIndex];
    // The library's own CreateDecoder is preferred and takes its local method index. Otherwise the
    // general CreateObject is used with the decoder's class id, if one was given. With neither,
    // the result is S_OK and a null coder, so callers must test the pointer too.
    if (lib.createDecoder)
        return lib.createDecoder(m.methodIndex, iid, coder);
    if (m.decoderDefined && lib.createObject)
        return lib.createObject(&m.decoder, iid, coder);
    return S_OK;
}

HRESULT FormatRegistry::CreateEncoder(uint32_t index, const Iid* iid, void** coder) {
    *coder = nullptr;
    if (index >= m_methods.size())
        return E_INVALIDARG;
    const auto& m = m_methods[index];
    const auto& lib = m_libs[m.libIndex];
    // The same choice as in CreateDecoder, with the encoder's id; S_OK with a null coder again
    // means that no encoder is available.
    if (lib.createEncoder)
        return lib.createEncoder(m.methodIndex, iid, coder);
    if (m.encoderDefined && lib.createObject)
        return lib.createObject(&m.encoder, iid, coder);
    return S_OK;
}

uint32_t FormatRegistry::GetNumHashers() {
    return uint32_t(m_hashers.size());
}

HRESULT FormatRegistry::GetHasherProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (index >= m_hashers.size())
        return E_INVALIDARG;
    const auto& h = m_hashers[index];
    // hashers is not null here, because ReadMethods adds hasher records only after storing the
    // library's list.
    return m_libs[h.libIndex].hashers->GetHasherProp(h.hasherIndex, id, value);
}

HRESULT FormatRegistry::CreateHasher(uint32_t index, Hasher** hasher) {
    *hasher = nullptr;
    if (index >= m_hashers.size())
        return E_INVALIDARG;
    const auto& h = m_hashers[index];
    return m_libs[h.libIndex].hashers->CreateHasher(h.hasherIndex, hasher);
}

namespace {

// The lock guards all the other fields, so they are touched only while it is held.
struct GlobalRegistry {
    std::mutex lock;
    ComPtr<FormatRegistry> registry;
    FormatRegistryOptions options;
    BuiltinCreateFunc hashReader = nullptr;
    BuiltinCreateFunc hashWriter = nullptr;
};

GlobalRegistry& Global() {
    // A local static is built on the first call, and the language makes that first call
    // thread-safe.
    static GlobalRegistry g;
    return g;
}

}  // namespace

// The values are read when a registry is created, so a running one does not change until it is
// released and started again. options.settings is a plain pointer and must stay valid for any
// later start.
void ConfigureFormatRegistry(FormatRegistryOptions options, BuiltinCreateFunc hashReader,
                             BuiltinCreateFunc hashWriter) {
    auto& g = Global();
    std::lock_guard lock(g.lock);
    g.options = std::move(options);
    g.hashReader = hashReader;
    g.hashWriter = hashWriter;
}

// The lock is held during the whole load, so other callers wait and then get the same registry.
// The mutex is not recursive: nothing that runs inside Load may call these functions.
HRESULT StartFormatRegistry(ComPtr<FormatRegistry>& out) {
    auto& g = Global();
    std::lock_guard lock(g.lock);
    if (!g.registry) {
        // The new registry stays local until it is complete; an early return destroys it and
        // leaves g.registry null.
        auto reg = MakeCom<FormatRegistry>();
        TN_RINOK(reg->Load(g.options));
        // Tested before the built-in format is added, which would make the list non-empty even
        // with no library loaded.
        if (reg->Formats().empty())
            return E_NOTIMPL;
        reg->AddHashFormat(g.hashReader, g.hashWriter);
        g.registry = reg;
    }
    out = g.registry;
    return S_OK;
}

void ReleaseFormatRegistry() {
    auto& g = Global();
    std::lock_guard lock(g.lock);
    // Drops only this reference. Libraries stay loaded while another holder keeps the registry,
    // and are closed when the last one lets go.
    g.registry = nullptr;
}
