// The commands carried out by the compression tool: Add, Extract, Test and Benchmark.
// Each builds its request from the focused panel's folder and operated items and starts
// the tool; a failure to start it is shown in an error box.
#include "fs/PosixPath.h"
#include "fs/ProgramFolder.h"
#include "integration/ArchiveNames.h"
#include "integration/ContextMenuModel.h"
#include "integration/RegStore.h"
#include "integration/SharedSettings.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "integration/ToolLauncher.h"
#include "panel/PanelOperations.h"
#include "shell/App.h"
#include "shell/CommandIds.h"

namespace {

// The operated items of a file system folder as full paths (none inside archives).
std::vector<NameSource> OperatedItems(const Panel& p) {
    std::vector<NameSource> out;
    UString folder = p.CurrentPath();
    // The separator must be there before the relative names are appended: "/data" and "a.txt" have
    // to give "/data/a.txt".
    PosixPath::AddTrailingSeparator(folder);
    for (uint32_t i : p.List().OperatedIndices())
        out.push_back({folder + p.List().ItemRelativeName(i), p.List().IsFolderItem(i)});
    return out;
}

std::vector<UString> Paths(const std::vector<NameSource>& items) {
    std::vector<UString> out;
    for (const NameSource& s : items) out.push_back(s.path);
    return out;
}

}  // namespace

// Starts the tool and returns without refreshing anything. The callback holds its own copy of
// m_toolEnds instead of `this` and does no more than raise the counter; the panels are refreshed
// later, when CheckToolEnds() sees the change.
void App::StartTool(const ToolRequest& request, const std::vector<UString>& paths) {
    ToolLauncher launcher(m_toolPath);
    UString error;
    if (launcher.Run(request, paths, error, [ends = m_toolEnds] { ends->fetch_add(1); }) != S_OK) {
        if (Panel* p = Focused(); p && p->Host())
            p->Host()->ShowErrorText(error);
    }
}

// Compares the counter of ended tools with the value handled last. Several ends between two calls
// cost one refresh: with 3 seen and the counter at 5, the panels are read again once and 5 is
// remembered.
void App::CheckToolEnds() {
    const uint32_t ends = m_toolEnds->load();
    if (ends == m_toolEndsSeen)
        return;
    // The value loaded above is stored, not a fresh one, and before the refresh. A tool that ends
    // while the panels are being read therefore still counts as new at the next call.
    m_toolEndsSeen = ends;
    for (auto& p : m_panels)
        if (p && p->Folder())
            (void)p->RefreshKeepingSelection();
}

void App::RegisterCompressorCommands() {
    namespace C = CommandId;
    Dispatcher& d = m_commands;
    auto onDisk = [this](int) { return Focused() && Focused()->Facts().fsFolder; };
    // Read each time a command runs, not at registration, so a changed setting applies to the next
    // start.
    auto largePages = [this] { return SharedSettings(m_settings.Store()).ReadLargePages(); };
    // The commands on the operated disk items: "select files" when there are none.
    auto withItems = [this](auto fn) {
        return [this, fn](int) {
            Panel* p = Focused();
            // Checked here as well as in the enabler, because the Extract and Test handlers below
            // call the wrapped function directly whenever inArchive() is false.
            if (!p || !p->Facts().fsFolder)
                return;
            const std::vector<NameSource> items = OperatedItems(*p);
            if (items.empty()) {
                if (p->Host())
                    p->Host()->ShowErrorText(Texts().Text(TextId::SelectFiles));
                return;
            }
            fn(*p, items);
        };
    };
    d.Add(C::Add, withItems([this, largePages](Panel& panel, const std::vector<NameSource>& items) {
              UString folder = panel.CurrentPath();
              PosixPath::AddTrailingSeparator(folder);
              // The archive's folder is the panel's own, with its trailing separator, and its name
              // is proposed from the items; the item paths go separately as the list to work on.
              StartTool(ToolRequest::Add(folder, ProposedArchiveName(items, false), UString(), true,
                                         false, true, false, largePages()),
                        Paths(items));
          }),
          onDisk);
    // Inside an archive Extract and Test are the panel's own: Extract copies out to the
    // other panel as F5 does, Test has the archive folder decode the items.
    auto inArchive = [this] {
        Panel* p = Focused();
        // m_ops is part of the condition because the Test handler uses it without a further check
        // once this returns true. The handlers ask again at run time, since the panel may have
        // moved since registration.
        return m_ops && p && p->Folder() && p->List().Kind() == FolderKind::Archive;
    };
    auto onDiskOrInArchive = [onDisk, inArchive](int arg) { return onDisk(arg) || inArchive(); };
    auto extractOnDisk =
        withItems([this, largePages](Panel& panel, const std::vector<NameSource>& items) {
            UString folder = panel.CurrentPath();
            PosixPath::AddTrailingSeparator(folder);
            folder += items.size() == 1 ? ExtractFolderName(PosixPath::NamePart(items[0].path))
                                        : UString(u"*");
            folder += u'/';
            const uint32_t zone = SharedSettings(m_settings.Store()).LoadContextMenu().writeZone;
            // An undefined zone setting is passed as -1; a defined one goes through as its own
            // number.
            StartTool(
                ToolRequest::Extract(folder, true, false,
                                     zone == kSettingUndefined ? -1 : int32_t(zone), largePages()),
                Paths(items));
        });
    // One command id serves both cases, so the handler picks the route when it runs: archive items
    // are copied by the panel, disk items go to the tool. The enabler is narrower than the one for
    // Test, which is why it is written out here.
    d.Add(
        C::Extract,
        [this, inArchive, extractOnDisk](int arg) {
            if (inArchive())
                CopyTo(false, false, m_focused);
            else
                extractOnDisk(arg);
        },
        [onDisk, inArchive, this](int arg) {
            // A checksum listing holds no data to copy out; it can only be tested.
            return onDisk(arg) || (inArchive() && !Focused()->IsHashFolder());
        });
    auto testOnDisk = withItems([this, largePages](Panel&, const std::vector<NameSource>& items) {
        StartTool(ToolRequest::Test(false, largePages()), Paths(items));
    });
    d.Add(
        C::Test,
        [this, inArchive, testOnDisk](int arg) {
            // On disk the tool does the test; only the archive route goes on to TestArchive() and
            // the title update.
            if (!inArchive())
                return testOnDisk(arg);
            (void)m_ops->TestArchive(*Focused());
            m_window.TitleChanged();
        },
        onDiskOrInArchive);
    // Registered without an enabler and with an empty path list, since a benchmark needs neither a
    // folder nor items.
    d.Add(C::Benchmark,
          [this, largePages](int) { StartTool(ToolRequest::Benchmark(false, largePages()), {}); });
}

// Fills `model` for the operated items of one panel. False means there is no menu to show: a bad
// index, a panel that is not on a disk folder, no items, a failed build, or a build that created
// no entries.
bool App::BuildItemMenu(int panelIndex, uint32_t flags, ContextMenuModel& model) {
    Panel* p = panelIndex >= 0 && panelIndex < 2 ? m_panels[size_t(panelIndex)].get() : nullptr;
    if (!p || !p->Facts().fsFolder)
        return false;
    const std::vector<NameSource> items = OperatedItems(*p);
    if (items.empty())
        return false;
    ContextMenuInput input;
    input.forFileManager = true;
    for (size_t i = 0; i < items.size(); i++) {
        input.names.push_back(items[i].path);
        // Keeps the position of the first folder only: for a file and two folders it ends as 1. It
        // indexes input.names, so the names must be pushed in the same order as the items.
        if (items[i].isDir && input.firstFolderIndex < 0)
            input.firstFolderIndex = int(i);
    }
    SharedSettings shared(m_settings.Store());
    input.largePages = shared.ReadLargePages();
    uint32_t created = 0;
    return model.Build(input, shared.LoadContextMenu(), 0, 999, flags, created) == S_OK &&
           created > 0;
}

// Carries out one entry of a model filled by BuildItemMenu(). The panel serves only to show
// messages here, so a null panel does not stop the action. A tool's start error is the exception:
// StartTool() shows it in the focused panel.
void App::RunItemMenuEntry(int panelIndex, const ContextMenuModel& model, int entry) {
    Panel* p = panelIndex >= 0 && panelIndex < 2 ? m_panels[size_t(panelIndex)].get() : nullptr;
    CmAction action;
    if (model.Invoke(entry, action) != S_OK) {
        if (p && p->Host())
            p->Host()->ShowErrorText(u"Error");
        return;
    }
    switch (action.type) {
        case CmAction::Type::Tool:
            StartTool(action.request, action.paths);
            break;
        case CmAction::Type::Message:
            if (p && p->Host())
                p->Host()->ShowErrorText(Texts().Text(action.messageId));
            break;
        case CmAction::Type::OpenInFileManager: {
            std::vector<UString> args = {action.path};
            // The type travels as two arguments, "-t" and the name, a form that ParseArguments()
            // accepts.
            if (!action.archiveType.empty()) {
                args.push_back(u"-t");
                args.push_back(action.archiveType);
            }
            UString error;
            // The new process is started in any case; the panel and host are tested only after a
            // failure, to find where the error can be shown.
            if (!StartDetached(GetProgramFolder() + u"tnFM", args, error) && p && p->Host())
                p->Host()->ShowErrorText(error);
            break;
        }
        case CmAction::Type::None:
            break;
    }
}
