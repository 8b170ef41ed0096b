// The commands of the desktop side: Tools > Options, Delete Temporary Files and the
// version-control commands of the File menu (Ver Edit, Ver Commit, Ver Revert, Ver Diff).
#include <sys/stat.h>

#include <cerrno>

#include "fs/TempFiles.h"
#include "integration/Texts.h"

#include "integration/ProgramRun.h"
#include "integration/VersionControl.h"
#include "panel/PanelOperations.h"
#include "shell/App.h"
#include "shell/CommandIds.h"
#include "ui/DialogModels.h"
#include "ui/OperationQuestions.h"
#include "ui/ProgressWorker.h"
#include "ui/UiSeams.h"

namespace {

// Size and modification time come from the stat result the caller already holds, so the file is
// not looked up again here. The nanoseconds are converted together with the seconds.
ReplaceFileInfo FileInfoOf(const std::string& path, const struct stat& st) {
    ReplaceFileInfo info;
    info.path = Utf8ToU(path);
    info.size = uint64_t(st.st_size);
    info.time = FileTime::FromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec)).ToFILETIME();
    info.onDisk = true;
    return info;
}

/// The version-control questions and boxes through the window's operation dialogs.
class AppVersionControlUi final : public IVersionControlUi {
  public:
    AppVersionControlUi(IOperationUi& ui, UString diffProgram)
        : m_ui(ui), m_diff(std::move(diffProgram)) {}
    void Message(const UString& text) override {
        (void)m_ui.Box(text, u"Velmora", kMbOk | kMbIconError);
    }
    bool ConfirmReplace(const std::string& existing, const struct stat& existingInfo,
                        const std::string& incoming, const struct stat& incomingInfo) override {
        // The replace question of the copy commands, without the "to all" buttons.
        ReplaceRequest request;
        request.existing = FileInfoOf(existing, existingInfo);
        request.incoming = FileInfoOf(incoming, incomingInfo);
        request.toAllButtons = false;
        // Only kReplaceYes lets the replacement go ahead; whatever else the question returns
        // counts as a refusal.
        return m_ui.ProgressHost().Questions().AskReplace(request) == kReplaceYes;
    }
    // `stored` is passed before `file`, so that is the order in which the Diff program sees them.
    // The program path is a single element of the argument list even when it holds spaces. Nothing
    // is returned, so both failures are reported here.
    void StartDiff(const std::string& stored, const std::string& file) override {
        if (m_diff.empty()) {
            Message(u"No Diff program is set (Tools > Options > Editor).");
            return;
        }
        if (!StartProgramDetached({UToUtf8(m_diff), stored, file}))
            Message(u"Cannot start the Diff program:\n" + m_diff);
    }

  private:
    // Borrowed, not owned: the dialogs must outlive this object, which RegisterDesktopCommands
    // builds on the stack for one command.
    IOperationUi& m_ui;
    UString m_diff;
};

}  // namespace

// Returns the path of the single operated file, or an empty string that callers read as "nothing
// to work on". The enabled check and the command itself both ask here, so they agree on which file
// is meant.
UString App::VersionControlFile() const {
    const Panel* p = Focused();
    if (!p)
        return {};
    const PanelFacts f = p->Facts();
    if (!f.fsFolder || f.numOperated != 1 || !f.oneFile)
        return {};
    const std::vector<uint32_t> items = p->List().OperatedIndices();
    if (items.size() != 1)
        return {};
    return p->CurrentPath() + p->List().ItemName(items[0]);
}

// Offered means a root is set, one file is operated, and stat finds a regular file smaller than
// kVcMenuSizeLimit; a size equal to the limit is refused. `readOnly` is meaningful only when the
// result is true. Mode 0444 has no bit in common with 0222 and gives true, while 0644 leaves 0200
// and gives false.
bool App::VersionControlOffered(bool& readOnly) const {
    readOnly = false;
    if (m_settings.ReadVersionControlRoot().empty())
        return false;
    const UString path = VersionControlFile();
    if (path.empty())
        return false;
    struct stat st;
    if (::stat(UToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) >= kVcMenuSizeLimit)
        return false;
    // The write bits, never access(2): root may write anything.
    readOnly = (st.st_mode & 0222) == 0;
    return true;
}

void App::ReloadViewOptions() {
    m_viewOptions = m_settings.ReadViewOptions();
    for (auto& p : m_panels) {
        if (!p)
            continue;
        // Starting from the list's present options keeps those not assigned below; a fresh
        // ItemListOptions would reset them.
        ItemListOptions o = p->List().Options();
        o.showDots = m_viewOptions.showDots;
        o.showRealFileIcons = m_viewOptions.showRealFileIcons;
        o.alternativeSelection = m_viewOptions.alternativeSelection;
        p->List().SetOptions(o);
    }
}

// Nothing is removed before the user answers Yes, and the question is built from the same list of
// names that the loop then deletes.
void App::DeleteLeftoverTempFolders() {
    if (!m_ops)
        return;
    IOperationUi& ui = m_ops->Ui();
    const UString temp = GetTempPath();
    // Only folders older than every running instance: the names carry no process id.
    const std::vector<UString> names = FindLeftoverTempFolders(temp, programStart());
    if (names.empty()) {
        (void)ui.Box(u"There are no temporary files to delete.", u"Delete Temporary Files", kMbOk);
        return;
    }
    const DeleteQuestion q = TempDeleteQuestion(names, true);
    if (ui.Box(q.text, q.caption, kMbYesNo | kMbIconQuestion) != kIdYes)
        return;
    // The first failure ends the loop: folders already deleted stay deleted, and the later names
    // are left untouched.
    for (const UString& name : names) {
        if (!DeleteTree(temp + name)) {
            // errno is copied at once, because building the strings for the box may overwrite it.
            const int err = errno;
            (void)ui.Box(ErrorTextForResult(HResultFromErrno(err)) + u"\n" + temp + name,
                         u"Delete Temporary Files", kMbOk | kMbIconError);
            break;
        }
    }
}

void App::RegisterDesktopCommands() {
    namespace C = CommandId;
    m_commands.Add(C::Options, [this](int) { m_window.ShowOptions(); });
    m_commands.Add(C::DeleteTempFiles, [this](int) { DeleteLeftoverTempFolders(); });
    // Splits the commands by the write bits: a read-only file enables VerEdit alone, a writable
    // one enables VerCommit, VerRevert and VerDiff. With mode 0444, VerEdit gets true and the
    // other three get false.
    auto offered = [this](int id) {
        bool readOnly = false;
        if (!m_ops || !VersionControlOffered(readOnly))
            return false;
        return id == C::VerEdit ? readOnly : !readOnly;
    };
    for (int id : {C::VerEdit, C::VerCommit, C::VerRevert, C::VerDiff}) {
        m_commands.Add(
            id,
            [this, id](int) {
                // File and root are read again when the command runs, since focus, selection or
                // settings can differ from what the enabled check saw. An empty value ends the
                // command silently.
                const UString path = VersionControlFile();
                const UString root = m_settings.ReadVersionControlRoot();
                if (!m_ops || path.empty() || root.empty())
                    return;
                // The Diff program is read from the settings for each run, so a changed option
                // applies to the next command.
                AppVersionControlUi ui(m_ops->Ui(), m_settings.ReadDiff());
                const VcCommand command = id == C::VerEdit     ? VcCommand::Edit
                                          : id == C::VerCommit ? VcCommand::Commit
                                          : id == C::VerRevert ? VcCommand::Revert
                                                               : VcCommand::Diff;
                (void)RunVersionControl(command, UToUtf8(root), UToUtf8(path), ui);
                // The read-only state and the time show at once.
                if (Panel* p = Focused())
                    (void)p->RefreshKeepingSelection();
            },
            offered);
    }
}
