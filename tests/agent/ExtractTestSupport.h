#pragma once
// Extraction tests over the real format library: archives written by libarchive with any
// entry a hostile archive may hold, an extraction sink that records what it is told, and
// helpers that open an archive and copy items out of it.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "ArchiveFixtures.h"
#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolder.h"
#include "agent/ArchiveSinks.h"

namespace extract_test {

struct Entry {
    enum Kind { File, Dir, SymLink, HardLink } kind = File;
    std::string name;
    std::string data;  // file data, or the link target
    unsigned mode = 0644;
    time_t mtime = 1600000000;
};

/// Writes the entries with libarchive; format "pax", "zip" or "gnutar"; filter "gzip" or "".
inline bool WriteArchive(const std::string& path, const std::vector<Entry>& entries,
                         const std::string& format = "pax", const std::string& filter = "") {
    archive* a = archive_write_new();
    archive_write_set_format_by_name(a, format.c_str());
    if (!filter.empty())
        archive_write_add_filter_by_name(a, filter.c_str());
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const Entry& e : entries) {
        archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        archive_entry_set_mtime(ae, e.mtime, 0);
        switch (e.kind) {
            case Entry::File:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_size(ae, la_int64_t(e.data.size()));
                break;
            case Entry::Dir:
                archive_entry_set_filetype(ae, AE_IFDIR);
                break;
            case Entry::SymLink:
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_symlink(ae, e.data.c_str());
                break;
            case Entry::HardLink:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_hardlink(ae, e.data.c_str());
                archive_entry_set_size(ae, 0);
                break;
        }
        archive_entry_set_perm(ae, e.mode);
        ok = ok && archive_write_header(a, ae) == ARCHIVE_OK;
        if (e.kind == Entry::File && !e.data.empty())
            ok = ok &&
                 archive_write_data(a, e.data.data(), e.data.size()) == la_ssize_t(e.data.size());
        archive_entry_free(ae);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

/// Records messages and item results; answers the replace question with `replaceAnswer`.
class SinkFake final
    : public ComObject<ArchiveExtractSink, ArchiveExtractSink2, ICopyOutSink, PasswordSource> {
  public:
    int32_t replaceAnswer = 1;
    std::u16string password;
    int replaceAsked = 0;
    std::vector<std::string> messages;
    std::map<std::string, int32_t> results;  // item path -> operation result
    uint64_t lastDone = 0;
    std::string current;
    int abortAtItem = -1;  // BeginItem number that cancels
    int items = 0;
    std::function<void(const std::string&)> onBeginItem;  // called with each item's path

    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t* done) override {
        if (done)
            lastDone = *done;
        return S_OK;
    }
    HRESULT AskReplace(const char16_t*, const FILETIME*, const uint64_t*, const char16_t*,
                       const FILETIME*, const uint64_t*, int32_t* answer) override {
        replaceAsked++;
        *answer = replaceAnswer;
        return replaceAnswer == 5 ? E_ABORT : S_OK;
    }
    HRESULT BeginItem(const char16_t* path, int32_t, int32_t, const uint64_t*) override {
        current = UToUtf8(path);
        if (onBeginItem)
            onBeginItem(current);
        return items++ == abortAtItem ? E_ABORT : S_OK;
    }
    HRESULT ReportError(const char16_t* text) override {
        messages.push_back(UToUtf8(text));
        return S_OK;
    }
    HRESULT EndItem(int32_t opResult, int32_t) override {
        results[current] = opResult;
        return S_OK;
    }
    HRESULT ReportItemResult(int32_t opResult, int32_t, const char16_t* name) override {
        results[UToUtf8(name)] = opResult;
        return S_OK;
    }
    HRESULT AskOverwrite(const char16_t*, int32_t, const FILETIME*, const uint64_t*,
                         const char16_t*, BSTR*, int32_t*) override {
        return E_NOTIMPL;
    }
    HRESULT ReportMessage(const char16_t* text) override { return ReportError(text); }
    HRESULT ReportCurrentPath(const char16_t*) override { return S_OK; }
    HRESULT ReportFileCount(uint64_t) override { return S_OK; }
    HRESULT GetPassword(BSTR* out) override {
        if (password.empty())
            return E_ABORT;
        *out = SysAllocString(password);
        return S_OK;
    }
    bool HasMessage(const std::string& part) const {
        for (const auto& m : messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

/// What a path is on disk: "" missing, "d" folder, "->target" symlink, else the file data.
inline std::string OnDisk(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "";
    if (S_ISDIR(st.st_mode))
        return "d";
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        const ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
        return "->" + std::string(buf, n > 0 ? size_t(n) : 0);
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Every path below a folder (relative, sorted), with OnDisk of each.
inline std::map<std::string, std::string> Listing(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        out[p.substr(root.size() + 1)] = OnDisk(p);
    }
    return out;
}

/// An archive opened through the real format library.
class OpenedArchive {
  public:
    HRESULT Open(const UString& path) {
        agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(arcfix::RealRegistry());
        UString type;
        TN_RINOK(agent->Open(nullptr, path, u"", nullptr, type));
        return agent->OpenRootFolder(root);
    }
    /// Positions of every item of the folder.
    static std::vector<uint32_t> All(IPanelFolder* f) {
        uint32_t n = 0;
        f->ItemCount(&n);
        std::vector<uint32_t> v(n);
        for (uint32_t i = 0; i < n; i++) v[i] = i;
        return v;
    }
    ComPtr<ArchiveAgent> agent;
    ComPtr<ArchiveFolder> root;
};

/// Copies every item of the folder into `dest` ("/" at the end) and returns the result.
inline HRESULT CopyAll(ArchiveFolder* folder, const std::string& dest, SinkFake* sink) {
    const auto all = OpenedArchive::All(folder);
    return folder->CopyOut(0, all.data(), uint32_t(all.size()), 1, 0, Utf8ToU(dest).c_str(), sink);
}

}  // namespace extract_test
