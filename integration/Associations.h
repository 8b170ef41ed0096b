#pragma once
// The System page's model: which program opens each archive type, for the current user
// and for all users, on freedesktop terms. The default of a MIME type lives in the
// [Default Applications] group of a mimeapps.list; the program is a desktop entry in the
// scope's applications folder. Ours is "tarnel-fm.desktop"; an entry of that name whose
// Exec names another program is another installation (the product mark). Types the
// shared MIME database lacks get a MIME package of our own.
//
// Thread contract: window thread; file access and the update programs run in Apply.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/UString.h"

inline constexpr char kOurDesktopId[] = "tarnel-fm.desktop";

enum AssocScope : int { kScopeUser = 0, kScopeAllUsers = 1 };

/// The files of one scope.
struct AssocScopePaths {
    std::string mimeappsList;     ///< e.g. ~/.config/mimeapps.list
    std::string applicationsDir;  ///< e.g. ~/.local/share/applications
    std::string mimeDir;          ///< e.g. ~/.local/share/mime
    /// Where the desktop looks for a desktop entry after `applicationsDir`, in order
    /// (the applications folders of $XDG_DATA_DIRS).
    std::vector<std::string> moreApplicationsDirs;
};

/// The freedesktop places: $XDG_CONFIG_HOME and $XDG_DATA_HOME (with their defaults) for
/// the user; /etc/xdg and /usr/local/share for all users; then $XDG_DATA_DIRS.
AssocScopePaths DefaultScopePaths(AssocScope scope);

struct AssocEnvironment {
    AssocScopePaths scopes[2];
    /// The program that desktop entries of ours start (the installed tnFM).
    std::string programPath;
    /// The shared database's MIME type for an extension; empty when it has none.
    std::function<std::string(const std::string& ext)> mimeForExtension;
    /// Runs a program and waits: update-desktop-database and update-mime-database.
    std::function<int(const std::vector<std::string>& argv)> run;
};

/// One cell's state: 0 not associated, 1 another program (left unchanged), 2 ours.
struct AssocCell {
    int state = 0;
    int reference = 0;          ///< the state at load or at the last apply
    bool otherProgram = false;  ///< at load the type belonged to another program
    bool productMark = false;   ///< our id, but another installation's entry
    std::string programId;      ///< the desktop id read
};

struct AssocRow {
    std::string ext;
    std::string mime;
    bool ownMime = false;  ///< the type is ours ("application/x-tarnel-" + ext)
    AssocCell cells[2];
};

class AssociationsModel {
  public:
    explicit AssociationsModel(AssocEnvironment env) : m_env(std::move(env)) {}

    /// Reads the states of `exts` (duplicates merged, order kept).
    void Load(const std::vector<std::string>& exts);
    const std::vector<AssocRow>& Rows() const { return m_rows; }
    /// The text of a cell: "Tarnel", "" or "[Tarnel]" / the other program's id.
    UString CellText(size_t row, int scope) const;
    /// The "+" button of a scope over `selected` rows (all rows when empty). Rows that
    /// share a MIME type change together.
    void Plus(int scope, std::vector<size_t> selected);
    bool Changed() const;

    struct ApplyResult {
        int error = 0;  ///< errno of the first failure, 0 when all went well
        std::string path;
        int runs = 0;  ///< programs run (update-desktop-database, update-mime-database)
    };
    /// Writes what changed since the last apply. Cells that fail return to their
    /// reference; the others take the new state as reference.
    ApplyResult Apply();

    /// The desktop entry we write for `programPath`.
    static std::string DesktopEntryText(const std::string& programPath,
                                        const std::vector<std::string>& mimeTypes);
    /// The program of a desktop entry's Exec line (unquoted), or empty.
    static std::string ExecProgram(const std::string& entryText);

  private:
    void ReadCell(AssocRow& row, int scope, const std::string& listBytes);
    /// Our desktop entry as the desktop finds it for a scope: the program it starts, or
    /// empty when there is none or it is damaged.
    std::string OurEntryProgram(int scope) const;
    bool ApplyScope(int scope, ApplyResult& result);

    AssocEnvironment m_env;
    std::vector<AssocRow> m_rows;
};
