/*
 * Turns a path, or an item of an already open archive, into an open level with a root folder.
 * OpenAsArchive asks the parent folder whether it belongs to an archive and either opens the path
 * directly or goes through OpenNested, which reads the item from a stream or extracts it to a
 * temporary file. Both ways fill one ArchiveLevelState and end in Finish, which builds the
 * messages and hands the state over on success. On any earlier return the state is dropped, and
 * its destructor closes the agent and removes the temporary folder.
 */
#include "agent/ArchiveOpener.h"

#include "agent/ArchiveUpdate.h"

#include <sys/stat.h>

#include "agent/ArchiveFolder.h"
#include "archive/PropText.h"
#include "archive/Streams.h"
#include "base/PropIds.h"
#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/FileNames.h"
#include "fs/PosixPath.h"

namespace {

/// Writes the one extracted item into a file.
class FileOutStream final : public ComObject<ISequentialOutStream> {
  public:
    // Holds a reference, not a copy: the file must outlive the stream. OpenNested declares the
    // file before the callback that hands out this stream.
    explicit FileOutStream(OutputFile& file) : m_file(file) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        size_t done = 0;
        const bool ok = m_file.WriteFull(data, size, done);
        // The count is passed on after a failed write as well, so the caller learns how much
        // reached the file.
        if (processed)
            *processed = uint32_t(done);
        return ok ? S_OK : LastErrnoAsResult();
    }

  private:
    OutputFile& m_file;
};

/// Extracts one item into a file; passwords come from the open callback's UI.
class CopyToFileCallback final : public ComObject<ExtractCallback, PasswordSource> {
  public:
    CopyToFileCallback(OutputFile& file, uint32_t index, ComPtr<PasswordSource> passwords)
        : m_file(file), m_index(index), m_passwords(std::move(passwords)) {}
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override {
        *stream = nullptr;
        // Any other item, and any mode but extraction, gets S_OK with a null stream, so nothing
        // but the wanted item can reach the file.
        if (index != m_index || askMode != kAskExtract)
            return S_OK;
        auto s = MakeCom<FileOutStream>(m_file);
        *stream = s.Detach();
        return S_OK;
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t result) override {
        // Kept apart from the return value of Extract: the call as a whole can succeed while the
        // item's data was bad. OpenNested checks both.
        m_result = result;
        return S_OK;
    }
    HRESULT GetPassword(BSTR* password) override {
        *password = nullptr;
        // Without a password source the request is refused with E_NOTIMPL, and the password stays
        // null.
        return m_passwords ? m_passwords->GetPassword(password) : E_NOTIMPL;
    }
    int32_t Result() const { return m_result; }

  private:
    OutputFile& m_file;
    uint32_t m_index;
    ComPtr<PasswordSource> m_passwords;
    int32_t m_result = kOpOk;
};

bool StatFile(const UString& path, uint64_t& size, int64_t& sec, long& nsec) {
    FileInfo fi;
    // On failure the three outputs keep the values the caller gave them.
    if (!fi.Find(path, true))
        return false;
    size = fi.size;
    const timespec t = fi.mTime.ToTimespec();
    sec = t.tv_sec;
    nsec = t.tv_nsec;
    return true;
}

}  // namespace

ArchiveLevelState::~ArchiveLevelState() {
    // The reader may still hold the temporary copy open: close it before removing it.
    if (agent)
        agent->Close();
    agent = nullptr;
    tempFolder.reset();
}

bool ArchiveLevelState::TempFileChanged() const {
    // A level opened from disk or from a stream has no temporary file and never counts as changed.
    if (tempFile.empty())
        return false;
    uint64_t size = 0;
    int64_t sec = 0;
    long nsec = 0;
    if (!StatFile(tempFile, size, sec, nsec))
        return false;
    // The nanoseconds matter for quick edits: a file still 500 bytes long and saved within the
    // same second differs in that part alone.
    return size != tempSize || sec != tempMtimeSec || nsec != tempMtimeNsec;
}

UString ArchiveOpener::ErrorMessage(const ArchiveAgent& agent) const {
    if (!m_texts)
        return {};
    const ArchiveChain& chain = agent.Chain();
    // This check also guards the code below: past it, either the open error is defined or there is
    // a last level, so calling back() on the levels is valid.
    if (!chain.nonOpenError.defined && chain.levels.empty())
        return {};
    uint32_t flags = 0;
    // The error of the archive that did not open goes before those of the last opened level. An
    // unexpected end is kept in a field of its own and is folded into the flags here, so that it
    // gets its words with the others.
    if (chain.nonOpenError.defined)
        flags = chain.nonOpenError.info.errorFlags |
                (chain.nonOpenError.info.unexpectedEnd ? kArcErrUnexpectedEnd : 0u);
    else if (!chain.levels.empty())
        flags = chain.levels.back().errors.errorFlags |
                (chain.levels.back().errors.unexpectedEnd ? kArcErrUnexpectedEnd : 0u);
    UString text = ErrorFlagsToText(flags & ~kArcErrIsNotArc, *m_texts);
    // The handler's own words, when it gave any.
    const ArcErrorInfo& info =
        chain.nonOpenError.defined ? chain.nonOpenError.info : chain.levels.back().errors;
    if (!info.errorText.empty())
        text += (text.empty() ? UString() : UString(u"\n")) + info.errorText;
    return text;
}

UString ArchiveOpener::OpenedMessage(const ArchiveAgent& agent) const {
    if (!m_texts)
        return {};
    const ArchiveChain& chain = agent.Chain();
    UString text;
    // Skips empty texts and puts the line break before a new line, not after it, so the message
    // has no blank lines from missing parts and no break at its end.
    auto line = [&text](const UString& s) {
        if (s.empty())
            return;
        if (!text.empty())
            text += u'\n';
        text += s;
    };
    auto errorLines = [&](const ArcErrorInfo& info) {
        line(ErrorFlagsToText(
            (info.errorFlags | (info.unexpectedEnd ? kArcErrUnexpectedEnd : 0u)) & ~kArcErrIsNotArc,
            *m_texts));
        line(info.errorText);
    };
    for (size_t i = 0; i < chain.levels.size(); i++) {
        const ArcErrorInfo& info = chain.levels[i].errors;
        const bool errors =
            (info.errorFlags & ~kArcErrIsNotArc) || info.unexpectedEnd || !info.errorText.empty();
        // A level with neither errors nor a warning adds nothing, not even its path.
        if (!errors && info.warningText.empty())
            continue;
        // The first level is the opened file itself, so its lines need no path. Deeper levels name
        // theirs to show which archive is meant.
        if (i > 0)
            line(chain.levels[i].path);
        if (errors)
            errorLines(info);
        if (!info.warningText.empty())
            line(m_texts->Text(kTextWarning) + u": " + info.warningText);
    }
    // An archive inside the last level that its format knew but could not read (a damaged
    // tar in a gzip stream): the level shown holds it as one plain item.
    const NonOpenErrorInfo& inside = chain.nonOpenError;
    if (inside.defined && inside.info.IsArc() && (inside.info.errorFlags & ~kArcErrIsNotArc)) {
        line(inside.path);
        // The sign stays when there is no registry or the index is outside its format list;
        // otherwise the type is the format's name in brackets.
        UString type = u"#";
        const ComPtr<FormatRegistry> registry = agent.Registry();
        if (registry && inside.formatIndex >= 0 &&
            size_t(inside.formatIndex) < registry->Formats().size())
            type = u"[" + registry->Formats()[size_t(inside.formatIndex)].name + u"]";
        UString cannot = m_texts->Text(kTextCannotOpenAsType);
        const size_t arg = cannot.find(u"{0}");
        // The 3 is the length of the placeholder. With the type [tar], a text such as "Cannot open
        // as {0}" has it at position 15 and becomes "Cannot open as [tar]". A text without the
        // placeholder is used unchanged.
        if (arg != UString::npos)
            cannot.replace(arg, 3, type);
        line(cannot);
        errorLines(inside.info);
    }
    return text;
}

HRESULT ArchiveOpener::Finish(std::shared_ptr<ArchiveLevelState> state, HRESULT res,
                              FileOpenCallback* cb, ArchiveOpenResult& result) {
    result.encrypted = cb && cb->PasswordWasAsked();
    // A format chosen by the extension, the signature or the forced type tried the file
    // and failed: a broken archive rather than a file of another kind.
    result.recognised = state->agent->Chain().nonOpenError.defined;
    // The messages and flags are filled in before the result is tested, so a failed open also
    // tells the caller what went wrong and whether a password was asked for.
    result.errorMessage = res == S_OK ? OpenedMessage(*state->agent) : ErrorMessage(*state->agent);
    if (res != S_OK)
        return res;
    if (cb && cb->PasswordDefined()) {
        state->passwordDefined = true;
        state->password = cb->Password();
    }
    ComPtr<ArchiveFolder> root;
    TN_RINOK(state->agent->OpenRootFolder(root));
    result.rootFolder = root;
    // The state moves out last. If the root folder cannot be opened, the result holds no state,
    // and the level closes when this function returns.
    result.state = std::move(state);
    return S_OK;
}

HRESULT ArchiveOpener::OpenAsArchive(const ArchiveOpenRequest& request, ArchiveOpenResult& result) {
    // Clears what an earlier call left, so that a failure cannot be read together with an old
    // folder or message.
    result = ArchiveOpenResult{};
    try {
        if (auto internal = request.parentFolder.As<IArchiveFolderInternal>()) {
            ArchiveFolder* parent = nullptr;
            TN_RINOK(internal->GetArchiveFolder(&parent));
            ComPtr<ArchiveFolder> hold;
            // Attach takes over the reference that GetArchiveFolder handed out. The parent stays
            // alive during OpenNested and is released on return.
            hold.Attach(parent);
            return OpenNested(request, *parent, result);
        }
        auto state = std::make_shared<ArchiveLevelState>();
        state->agent = MakeCom<ArchiveAgent>();
        if (m_registry)
            state->agent->SetRegistry(m_registry);
        const UString& path = request.filePath;
        auto cb =
            MakeCom<FileOpenCallback>(PosixPath::FolderPart(path), PosixPath::NamePart(path), m_ui);
        if (!cb->Init())
            return LastErrnoAsResult();
        UString type;
        const HRESULT res = state->agent->Open(nullptr, path, request.forcedType, cb, type);
        return Finish(std::move(state), res, cb.Get(), result);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ArchiveOpener::OpenNested(const ArchiveOpenRequest& request, ArchiveFolder& parent,
                                  ArchiveOpenResult& result) {
    // Find the item by name in the folder that lists it.
    uint32_t count = 0;
    TN_RINOK(parent.ItemCount(&count));
    int64_t position = -1;
    // Folders are passed over, so a folder with the same name does not hide the file. Of several
    // files with one name the first is taken.
    for (uint32_t i = 0; i < count && position < 0; i++) {
        if (parent.IsDirAt(i))
            continue;
        const char16_t* name = nullptr;
        uint32_t len = 0;
        if (parent.ItemNameView(i, &name, &len) == S_OK &&
            UStringView(name, len) == request.archiveName)
            position = i;
    }
    if (position < 0)
        return HResultFromErrno(ENOENT);
    const int64_t arcIndex = parent.ArcIndexAt(uint32_t(position));
    if (arcIndex < 0)
        return E_FAIL;

    const ArchiveRecord& holder = parent.Agent()->Innermost();
    PropVariant enc;
    bool itemEncrypted = false;
    // If the reader cannot tell, the item counts as not encrypted.
    if (holder.reader->GetProperty(uint32_t(arcIndex), kpidEncrypted, &enc) == S_OK)
        enc.GetBool(itemEncrypted);
    // Reading the item out of its archive and opening it are told apart: a password the
    // item's data needs is not a password of the archive inside it.
    auto itemRead = [&](HRESULT res, int32_t opResult) {
        result.encrypted = itemEncrypted;
        return opResult != kOpOk ? ItemReadFailed(opResult) : res;
    };

    auto state = std::make_shared<ArchiveLevelState>();
    state->agent = MakeCom<ArchiveAgent>();
    state->agent->SetRegistry(parent.Agent()->Registry());
    auto cb = MakeCom<FileOpenCallback>(UString(), request.archiveName, m_ui);
    (void)cb->SetSubArchiveName(request.archiveName.c_str());
    UString type;

    // A seekable stream of the item opens without a copy on disk, unless the outer archive
    // can be changed: a change inside the nested archive then goes to a copy, which the
    // panel writes back into the outer archive when it leaves the level.
    ComPtr<ISequentialInStream> seq;
    if (!CanChangeArchive(*parent.Agent()) &&
        parent.GetStream(uint32_t(position), seq.Out()) == S_OK && seq) {
        if (auto stream = seq.As<IInStream>()) {
            // The probe notes whether reading the item failed while the formats were being tried.
            // Without it, damaged item data would look like a file that is not an archive.
            auto probe = MakeCom<ReadFailureProbe>(stream);
            const HRESULT res =
                state->agent->Open(probe, request.filePath, request.forcedType, cb, type);
            if (res != S_OK && probe->DataFailed())
                return itemRead(res, kOpDataError);
            return Finish(std::move(state), res, cb.Get(), result);
        }
    }

    // Otherwise the item goes to a private temporary folder first.
    state->tempFolder = std::make_unique<TempFolder>();
    if (!state->tempFolder->Create(u"tnO"))
        return LastErrnoAsResult();
    state->tempFile = state->tempFolder->GetPath() + u"/" + MakeValidFileName(request.archiveName);
    {
        OutputFile file;
        if (!file.Create(state->tempFile, false))
            return LastErrnoAsResult();
        // A second callback, so that a password asked for the outer item does not mark the nested
        // archive as encrypted: Finish looks at the first one alone.
        auto itemPasswords = MakeCom<FileOpenCallback>(UString(), request.archiveName, m_ui);
        auto extract = MakeCom<CopyToFileCallback>(file, uint32_t(arcIndex),
                                                   itemPasswords.As<PasswordSource>());
        const uint32_t index = uint32_t(arcIndex);
        TN_RINOK(holder.reader->Extract(&index, 1, 0, extract.Get()));
        if (extract->Result() != kOpOk)
            return itemRead(E_FAIL, extract->Result());
        // Closed explicitly, because a write error may show up only now, and the agent must find
        // the complete file when it opens the path below.
        if (!file.Close())
            return LastErrnoAsResult();
    }
    // The reference values for TempFileChanged, taken after the last write of our own and before
    // anyone can edit the copy.
    StatFile(state->tempFile, state->tempSize, state->tempMtimeSec, state->tempMtimeNsec);
    const HRESULT res = state->agent->Open(nullptr, state->tempFile, request.forcedType, cb, type);
    return Finish(std::move(state), res, cb.Get(), result);
}
