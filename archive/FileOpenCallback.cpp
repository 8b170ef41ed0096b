/*
 * Answers the questions readers ask while an archive is being opened: the file's properties, its
 * further volumes, progress and the password. A forward callback takes progress when present, and
 * volumes and passwords if it supports them; otherwise the UI or this class handles them. Init has
 * to succeed before file properties are available, and SetSubArchiveName switches the answers to a
 * nested item. Opened volumes stay in m_volumes, while a most-recent-first list limits how many of
 * them keep a file handle.
 */
#include "archive/FileOpenCallback.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/PropIds.h"
#include "fs/FileInfo.h"

namespace {

FileTime At100ns(FileTime t) {
    t.prec = kTimePrec100ns;
    return t;
}

// A volume name must stay below the archive's folder: relative, no "..", no wildcards.
bool IsSafeRelativeName(const UString& name) {
    if (name.empty() || name[0] == u'/')
        return false;
    if (name.find_first_of(u"*?") != UString::npos)
        return false;
    // Compares whole path parts, so "a/../b" is refused but "a..b" passes.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(u'/', start);
        if (end == UString::npos)
            end = name.size();
        const UStringView part = UStringView(name).substr(start, end - start);
        if (part == u"..")
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

FileOpenCallback::FileOpenCallback(UString folder, UString fileName, IOpenUi* ui,
                                   ComPtr<OpenCallback> forward)
    : m_folder(std::move(folder)),
      m_fileName(std::move(fileName)),
      m_ui(ui),
      m_forward(std::move(forward)) {}

// Readers may keep volume streams longer than this object lives, and each hook captures this, so
// the hooks must be removed first.
FileOpenCallback::~FileOpenCallback() {
    for (auto& v : m_volumes)
        if (v.stream)
            v.stream->SetAccessHook(nullptr);
}

// On failure m_infoValid is not set, and GetProperty then returns empty values with S_OK.
bool FileOpenCallback::Init() {
    FileInfo fi;
    if (!fi.Find(m_folder + m_fileName, true))
        return false;
    m_infoValid = true;
    m_size = fi.size;
    m_mode = fi.mode;
    m_ctime = At100ns(fi.cTime);
    m_atime = At100ns(fi.aTime);
    m_mtime = At100ns(fi.mTime);
    return true;
}

HRESULT FileOpenCallback::SetTotal(const uint64_t* files, const uint64_t* bytes) {
    if (m_forward)
        return m_forward->SetTotal(files, bytes);
    return m_ui ? m_ui->OpenSetTotal(files, bytes) : S_OK;
}

HRESULT FileOpenCallback::SetCompleted(const uint64_t* files, const uint64_t* bytes) {
    if (m_forward)
        return m_forward->SetCompleted(files, bytes);
    return m_ui ? m_ui->OpenSetCompleted(files, bytes) : S_OK;
}

HRESULT FileOpenCallback::GetProperty(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    // Only the name is given for a nested item, because the size, times and mode held here belong
    // to the outer file.
    if (m_subArchiveMode) {
        if (id == kpidName)
            v = m_subArchiveName;
    } else if (m_infoValid) {
        const bool isDir = S_ISDIR(m_mode);
        switch (id) {
            case kpidName:
                v = m_fileName;
                break;
            case kpidIsDir:
                v = isDir;
                break;
            case kpidSize:
                v = m_size;
                break;
            case kpidAttrib: {
                // The Unix mode goes into the upper 16 bits: a regular file with 0644 gives
                // 0x81A48000. With 0444 there is no write bit, so the read-only bit makes it
                // 0x81248001.
                uint32_t a = 0x8000u | (uint32_t(m_mode & 0xFFFF) << 16);
                if (isDir)
                    a |= 0x10;
                if (!(m_mode & 0222))
                    a |= 0x1;
                v = a;
                break;
            }
            case kpidCTime:
                v = m_ctime;
                break;
            case kpidATime:
                v = m_atime;
                break;
            case kpidMTime:
                v = m_mtime;
                break;
            case kpidPosixAttrib: {
                // Permissions are reduced to writable or not: a regular file with 0644 reports
                // 0x81FF and one with 0444 reports 0x816D.
                uint32_t mode = (m_mode & 0222) ? 0777u : 0555u;
                mode |= isDir ? 0x4000u : 0x8000u;
                v = mode;
                break;
            }
            default:
                break;
        }
    }
    v.Detach(value);
    return S_OK;
}

// Marks a stream as just used and releases the handles of the longest unused ones. With a limit of
// 2, touching A, B and C in turn releases A's handle, while its stream object stays alive.
void FileOpenCallback::Touch(FileInStream* s) {
    auto found = m_lruPos.find(s);
    // The old entry must go first, or the stream would be listed twice and could be released
    // through its stale position.
    if (found != m_lruPos.end())
        m_lru.erase(found->second);
    m_lru.push_front(s);
    m_lruPos[s] = m_lru.begin();
    while (m_lru.size() > m_maxOpen) {
        FileInStream* old = m_lru.back();
        m_lru.pop_back();
        m_lruPos.erase(old);
        old->ReleaseHandle();
    }
}

// Returns S_FALSE when no acceptable volume exists, which keeps that case apart from a file that
// exists but fails to open.
HRESULT FileOpenCallback::GetStream(const char16_t* name, IInStream** stream) {
    *stream = nullptr;
    if (m_subArchiveMode)
        return S_FALSE;
    if (m_forward)
        if (auto vol = m_forward.As<VolumeCallback>())
            return vol->GetStream(name, stream);
    UString rel(name ? name : u"");
    // Done before the name check, so that ".." between backslashes is recognised as a path part
    // too.
    std::replace(rel.begin(), rel.end(), u'\\', u'/');
    if (!IsSafeRelativeName(rel))
        return S_FALSE;
    const UString full = m_folder + rel;
    FileInfo fi;
    if (!fi.Find(full, true) || !S_ISREG(fi.mode))
        return S_FALSE;
    auto file = MakeCom<FileInStream>();
    if (!file->Open(full))
        return LastErrnoAsResult();
    // Later accesses refresh the stream's place in the list through this hook; the direct Touch
    // below accounts for the handle just opened.
    file->SetAccessHook([this](FileInStream* s) { Touch(s); });
    Touch(file.Get());
    // This reference keeps the raw pointers in the list valid after a reader drops the stream.
    m_volumes.push_back({full, file->Size(), file});
    *stream = file.Detach();
    return S_OK;
}

HRESULT FileOpenCallback::SetSubArchiveName(const char16_t* name) {
    m_subArchiveMode = true;
    m_subArchiveName = name ? name : u"";
    return S_OK;
}

HRESULT FileOpenCallback::GetPassword(BSTR* password) {
    *password = nullptr;
    // A password from the forward callback is neither stored here nor recorded as asked.
    if (m_forward)
        if (auto p = m_forward.As<PasswordSource>())
            return p->GetPassword(password);
    // One opening asks at most once: every further reader (other candidates, nested
    // levels, a reopen) gets the password already typed.
    if (m_passwordDefined) {
        *password = SysAllocString(UStringView(m_password));
        return *password ? S_OK : E_OUTOFMEMORY;
    }
    if (!m_ui)
        return E_NOTIMPL;
    // Set before the prompt, so a cancelled prompt also counts as asked; the password itself is
    // stored only on success.
    m_passwordWasAsked = true;
    UString pw;
    TN_RINOK(m_ui->AskOpenPassword(pw));
    m_password = pw;
    m_passwordDefined = true;
    *password = SysAllocString(UStringView(pw));
    return *password ? S_OK : E_OUTOFMEMORY;
}

std::vector<UString> FileOpenCallback::UsedVolumes(uint64_t* totalSize) const {
    std::vector<UString> out;
    uint64_t total = 0;
    for (const auto& v : m_volumes) {
        // A volume is used while a reader still holds its stream besides this callback;
        // the ones a failed candidate looked at and dropped do not count.
        const uint32_t refs = v.stream->AddRef();
        v.stream->Release();
        // The entry in m_volumes and the temporary AddRef make 2, so only a count of 3 or more
        // shows another holder.
        if (refs <= 2)
            continue;
        out.push_back(v.path);
        total += v.size;
    }
    if (totalSize)
        *totalSize = total;
    return out;
}
