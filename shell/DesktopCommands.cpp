/*
 * Handles the command lines that do their work without opening a window and reports the outcome as
 * an exit code. RunDesktopCommand() recognises the option and checks the argument count; help,
 * version and desktop files are dealt with there. A verb goes to RunVerb(), which builds the
 * context menu model for the given files, finds the entry by its verb, invokes it and carries out
 * the resulting action. Messages go to stderr, requested output to stdout.
 */
#include "shell/DesktopCommands.h"

#include <cstdio>

#include "fs/PosixPath.h"
#include "fs/ProgramFolder.h"
#include "integration/ContextMenuModel.h"
#include "integration/DesktopFiles.h"
#include "integration/ProductVersion.h"
#include "integration/SharedSettings.h"
#include "integration/Texts.h"
#include "integration/ToolLauncher.h"

namespace {

void Print(FILE* f, const UString& text) {
    const std::string s = UToUtf8(text);
    std::fprintf(f, "%s\n", s.c_str());
}

void Message(const UString& text) {
    Print(stderr, text);
}

constexpr char16_t kUsage[] =
    u"Usage: tnFM [PATH [-tTYPE]]      opens the window, PATH shown in the focused panel\n"
    u"       tnFM --desktop-files FOLDER  writes the desktop's service menus\n"
    u"       tnFM --verb VERB -- FILES... carries out one item of the product menu\n"
    u"       tnFM --help | --version";

int RunVerb(const UString& verb, const std::vector<UString>& files) {
    if (files.empty()) {
        Message(Texts().Text(3015));
        return 1;
    }
    ContextMenuInput input;
    for (size_t i = 0; i < files.size(); i++) {
        UString full;
        // A name that cannot be made full is kept as given. Each file thus adds exactly one name,
        // and firstFolderIndex, taken from the loop counter, points at the right one.
        if (!PosixPath::MakeFullPath(nullptr, files[i], full))
            full = files[i];
        bool isDir = false;
        if (DiskItemLookup().Exists(full, isDir) && isDir && input.firstFolderIndex < 0)
            input.firstFolderIndex = int(i);
        input.names.push_back(full);
    }
    SharedSettings& shared = SharedSettings::Default();
    input.largePages = shared.ReadLargePages();
    ContextMenuModel model(Texts(), DiskItemLookup());
    uint32_t created = 0;
    // Shift's extended verbs: a desktop item may name an extraction for any file.
    if (model.Build(input, shared.LoadContextMenu(), 0, 999, kCmfExtendedVerbs, created) != S_OK) {
        Message(u"Error");
        return 2;
    }
    const int index = model.FindVerb(verb);
    CmAction action;
    if (index < 0) {
        // An extraction the selection does not allow (a folder is among the items).
        const bool extraction =
            verb == u"TarnelExtract" || verb == u"TarnelExtractHere" || verb == u"TarnelExtractTo";
        // An extraction verb that the model did not create is a refused selection (1); any other
        // unfound verb counts as a bad command line (3).
        Message(extraction ? Texts().Text(3015) : UString(u"Error"));
        return extraction ? 1 : 3;
    }
    if (model.Invoke(index, action) != S_OK) {
        Message(u"Error");
        return 2;
    }
    UString error;
    switch (action.type) {
        case CmAction::Type::Tool: {
            ToolLauncher launcher;
            if (launcher.Run(action.request, action.paths, error) != S_OK) {
                Message(error);
                return 2;
            }
            return 0;
        }
        case CmAction::Type::OpenInFileManager: {
            std::vector<UString> args = {action.path};
            if (!action.archiveType.empty()) {
                args.push_back(u"-t");
                args.push_back(action.archiveType);
            }
            if (!StartDetached(GetProgramFolder() + u"tnFM", args, error)) {
                Message(error);
                return 2;
            }
            return 0;
        }
        // A menu entry may answer with a message instead of work; this is reported as a refused
        // item.
        case CmAction::Type::Message:
            Message(Texts().Text(action.messageId));
            return 1;
        case CmAction::Type::None:
            break;
    }
    return 0;
}

}  // namespace

// False leaves exitCode untouched and means that the arguments are not for this function, as with
// a plain path.
bool RunDesktopCommand(const std::vector<UString>& args, int& exitCode) {
    if (args.empty())
        return false;
    // Accepted only as the sole argument: "--help x" matches no branch and returns false.
    if (args.size() == 1 && (args[0] == u"--help" || args[0] == u"-h")) {
        Print(stdout, kUsage);
        exitCode = 0;
        return true;
    }
    if (args.size() == 1 && args[0] == u"--version") {
        Print(stdout, ProductVersionLine(u"tnFM"));
        exitCode = 0;
        return true;
    }
    if (args[0] == u"--desktop-files") {
        // Once the option is recognised, a wrong count still returns true, with code 3, so the
        // caller does not take the arguments for a path.
        if (args.size() != 2) {
            Message(u"Usage: tnFM --desktop-files FOLDER");
            exitCode = 3;
            return true;
        }
        const HRESULT hr = WriteDesktopFiles(args[1], GetProgramFolder());
        if (hr != S_OK)
            Message(ToolErrorText(hr, args[1]));
        exitCode = hr == S_OK ? 0 : 2;
        return true;
    }
    if (args[0] == u"--verb") {
        // The size is tested first so that args[2] exists. "--verb V --" with no files passes this
        // check and is refused in RunVerb() with code 1.
        if (args.size() < 3 || args[2] != u"--") {
            Message(u"Usage: tnFM --verb VERB -- FILES...");
            exitCode = 3;
            return true;
        }
        // Skips "--verb", the verb and "--"; what follows is taken as file names, even when it
        // begins with a dash.
        exitCode = RunVerb(args[1], std::vector<UString>(args.begin() + 3, args.end()));
        return true;
    }
    return false;
}
