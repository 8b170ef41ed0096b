/*
 * Shows and changes which program opens each archive extension, separately for two scopes, by
 * editing freedesktop files. Load builds one row per extension and reads each scope's default into
 * a cell; Plus changes cells in memory only; Apply writes the difference between `state` and
 * `reference` to disk. A state of 0 means no default, 1 another program or installation, 2 this
 * program. Applying a scope writes the desktop entry and MIME packages first and the defaults list
 * last, then refreshes the desktop's caches.
 */
#include "integration/Associations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "integration/MimeAppsList.h"

namespace {

// Only an absolute path is accepted; an unset, empty or relative value gives the fallback, as the
// XDG rules for these variables ask.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : fallback;
}

std::string Home() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/";
}

/// Reads a whole file; false with errno (ENOENT for a missing one).
bool ReadFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, and callers tell a missing file from other failures by it.
            const int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

// Creates each level from the top: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash, and a level that exists already is no error.
bool MakeFolders(const std::string& folder) {
    std::string path;
    for (size_t pos = 1; pos <= folder.size(); pos++) {
        if (pos == folder.size() || folder[pos] == '/') {
            path = folder.substr(0, pos);
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

/// Replaces `path` with `bytes` through a temporary file and a rename, so that a crash
/// leaves the old file or the new one. A symlinked file is written where the link points
/// (the link stays); an existing file keeps its mode.
bool WriteFileAtomic(std::string path, const std::string& bytes, std::string& failedPath) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real))
        path = real;
    // Set before the first step that can fail, so the caller can name the file, with a link
    // already resolved.
    failedPath = path;
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    if (!MakeFolders(folder))
        return false;
    // mkostemp creates the file for its owner only, so the mode has to be set explicitly: 0644 for
    // a new file, otherwise that of the file being replaced.
    mode_t mode = 0644;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller to report.
            if (n == 0)
                errno = ENOSPC;
            ok = false;
        } else {
            done += size_t(n);
        }
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        (void)::unlink(temp.c_str());
        errno = e;
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here is not reported.
    const int dir =
        ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Lets two paths to the same program compare equal through symlinks; a path that cannot be
// resolved is compared as written.
std::string RealOr(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

/// An Exec argument: quoted, with the reserved characters escaped, then the backslashes
/// escaped again for the string value.
std::string ExecArg(const std::string& path) {
    // The path /opt/a$b becomes "/opt/a\$b" with its quotes after the first loop and "/opt/a\\$b"
    // after the second. "%" is doubled because a single one starts a field code in an Exec line.
    // ExecProgram undoes these steps in reverse order, so the two must change together.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

// Nothing is escaped for XML here. That holds because `ext` has passed SafeExtension and
// ApplyScope calls this only for MIME types built from the extension.
std::string PackageText(const std::string& ext, const std::string& mime) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" +
           mime + "\">\n    <comment>" + ext + " Archive</comment>\n    <glob pattern=\"*." + ext +
           "\"/>\n  </mime-type>\n</mime-info>\n";
}

// The extension ends up in a file name, a glob pattern and XML, so only characters with no special
// meaning in these are let through. An extension with a dot, such as "tar.gz", is refused.
bool SafeExtension(const std::string& ext) {
    if (ext.empty())
        return false;
    for (const char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

AssocScopePaths DefaultScopePaths(AssocScope scope) {
    AssocScopePaths p;
    if (scope == kScopeUser) {
        const std::string config = EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
        const std::string data = EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
        p.mimeappsList = config + "/mimeapps.list";
        p.applicationsDir = data + "/applications";
        p.mimeDir = data + "/mime";
    } else {
        p.mimeappsList = "/etc/xdg/mimeapps.list";
        p.applicationsDir = "/usr/local/share/applications";
        p.mimeDir = "/usr/local/share/mime";
    }
    // Collects the further folders in which the desktop looks for entries, in order of precedence.
    // Empty and relative parts are skipped, and so is the scope's own folder, which
    // OurEntryProgram searches first. With the default list, the system scope keeps only
    // /usr/share/applications.
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos)
            colon = list.size();
        const std::string d = list.substr(pos, colon - pos);
        if (!d.empty() && d.front() == '/') {
            const std::string apps = d + (d.back() == '/' ? "" : "/") + "applications";
            if (apps != p.applicationsDir)
                p.moreApplicationsDirs.push_back(apps);
        }
        pos = colon + 1;
    }
    return p;
}

// The result must depend on the arguments alone: ApplyScope compares it with the file on disk to
// decide whether to write.
std::string AssociationsModel::DesktopEntryText(const std::string& programPath,
                                                const std::vector<std::string>& mimeTypes) {
    std::string text =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velmora\n"
        "GenericName=File Manager\n"
        "Comment=Two-panel file manager in which archives behave like folders\nExec=" +
        ExecArg(programPath) +
        " %f\nIcon=velmora\nTerminal=false\n"
        "Categories=Qt;Utility;Archiving;Compression;\nMimeType=";
    for (const std::string& m : mimeTypes) text += m + ";";
    text += "\n";
    return text;
}

// Returns the program of the first Exec line in the main group, without its arguments; empty when
// there is none or its quote is not closed. Callers treat empty as a damaged entry.
std::string AssociationsModel::ExecProgram(const std::string& entryText) {
    bool inEntry = false;
    size_t pos = 0;
    while (pos < entryText.size()) {
        size_t nl = entryText.find('\n', pos);
        if (nl == std::string::npos)
            nl = entryText.size();
        std::string line = entryText.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Other groups, such as those for desktop actions, can have Exec lines of their own,
            // which must not be taken for the main one.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || line.rfind("Exec", 0) != 0)
            continue;
        // Skips blanks before "=" and thereby rejects longer keys that merely start with "Exec".
        size_t eq = 4;
        while (eq < line.size() && line[eq] == ' ') eq++;
        if (eq >= line.size() || line[eq] != '=')
            continue;
        std::string value = line.substr(eq + 1);
        // The string value's escapes first.
        std::string v;
        // String escapes were added last when writing, so they go first: "\\$" turns into "\$"
        // here, and the quoting pass below turns that into "$".
        for (size_t i = 0; i < value.size(); i++) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                const char n = value[++i];
                v += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n;
            } else {
                v += value[i];
            }
        }
        size_t i = 0;
        while (i < v.size() && v[i] == ' ') i++;
        std::string program;
        if (i < v.size() && v[i] == '"') {
            for (i++; i < v.size() && v[i] != '"'; i++) {
                if (v[i] == '\\' && i + 1 < v.size())
                    i++;
                program += v[i];
            }
            if (i >= v.size())
                return {};  // no closing quote: damaged
        } else {
            while (i < v.size() && v[i] != ' ') program += v[i++];
        }
        // "%%" is a literal "%" in an Exec line.
        std::string plain;
        for (size_t k = 0; k < program.size(); k++) {
            plain += program[k];
            if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%')
                k++;
        }
        return plain;
    }
    return {};
}

// Extensions are lower-cased before the duplicate check, so "ZIP" and "zip" make one row. One
// without a known MIME type gets a type of its own, marked `ownMime`, which ApplyScope has to
// define in a package file.
void AssociationsModel::Load(const std::vector<std::string>& exts) {
    m_rows.clear();
    std::set<std::string> seen;
    for (std::string ext : exts) {
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (!SafeExtension(ext) || !seen.insert(ext).second)
            continue;
        AssocRow row;
        row.ext = ext;
        row.mime = m_env.mimeForExtension ? m_env.mimeForExtension(ext) : std::string();
        if (row.mime.empty()) {
            row.mime = "application/x-tarnel-" + ext;
            row.ownMime = true;
        }
        m_rows.push_back(std::move(row));
    }
    for (int scope = 0; scope < 2; scope++) {
        std::string bytes;
        // A list that cannot be read counts as empty, so its cells show no default.
        if (!ReadFile(m_env.scopes[scope].mimeappsList, bytes))
            bytes.clear();
        for (AssocRow& row : m_rows) ReadCell(row, scope, bytes);
    }
}

void AssociationsModel::ReadCell(AssocRow& row, int scope, const std::string& listBytes) {
    AssocCell& cell = row.cells[scope];
    cell = AssocCell();
    const MimeAppsList list(listBytes);
    const std::optional<std::string> id = list.DefaultFor(row.mime);
    if (!id) {
        cell.state = 0;
    } else if (*id == kOurDesktopId) {
        const std::string program = OurEntryProgram(scope);
        cell.programId = *id;
        // Our id alone is not enough: the entry may start another copy of the program. Only when
        // both paths resolve to the same file is the cell ours.
        if (!program.empty() && RealOr(program) == RealOr(m_env.programPath)) {
            cell.state = 2;
        } else {
            // Another installation, or our entry is missing or damaged.
            cell.state = 1;
            cell.productMark = true;
            cell.otherProgram = true;
        }
    } else {
        cell.state = 1;
        // Stays set while Plus changes the state, so that Plus knows there is another program to
        // return to.
        cell.otherProgram = true;
        cell.programId = *id;
    }
    // The baseline that Changed and ApplyScope compare with.
    cell.reference = cell.state;
}

// A found entry ends the search even if it is damaged; an empty result then makes ReadCell treat
// the cell as another installation's.
std::string AssociationsModel::OurEntryProgram(int scope) const {
    const AssocScopePaths& paths = m_env.scopes[scope];
    std::vector<std::string> dirs{paths.applicationsDir};
    dirs.insert(dirs.end(), paths.moreApplicationsDirs.begin(), paths.moreApplicationsDirs.end());
    for (const std::string& d : dirs) {
        std::string entry;
        // The first entry of our id found is the one the desktop uses.
        if (ReadFile(d + "/" + kOurDesktopId, entry))
            return ExecProgram(entry);
    }
    return {};
}

UString AssociationsModel::CellText(size_t row, int scope) const {
    const AssocCell& c = m_rows[row].cells[scope];
    switch (c.state) {
        case 2:
            return u"Tarnel";
        case 1:
            return c.productMark ? UString(u"[Tarnel]") : Utf8ToU(c.programId);
        default:
            return UString();
    }
}

// Steps the selected cells through their states. A cell that began with another program goes 1, 2,
// 0 and back to 1; one that began empty goes 0, 2, 0. An empty selection means all rows, and
// positions past the end are ignored.
void AssociationsModel::Plus(int scope, std::vector<size_t> selected) {
    if (selected.empty())
        for (size_t i = 0; i < m_rows.size(); i++) selected.push_back(i);
    // Rows that share a MIME type are one association.
    std::set<size_t> affected;
    // The defaults list is keyed by MIME type, so rows of one type have to move together even if
    // only one is selected.
    for (size_t i : selected) {
        if (i >= m_rows.size())
            continue;
        for (size_t j = 0; j < m_rows.size(); j++)
            if (m_rows[j].mime == m_rows[i].mime)
                affected.insert(j);
    }
    bool a = false, b = false, c = false, d = false;
    for (size_t i : affected) {
        const AssocCell& cell = m_rows[i].cells[scope];
        a = a || cell.state == 2;
        b = b || cell.state == 1;
        c = c || (cell.state == 0 && !cell.otherProgram);
        d = d || (cell.state == 0 && cell.otherProgram);
    }
    (void)a;
    for (size_t i : affected) {
        AssocCell& cell = m_rows[i].cells[scope];
        // Returning to the other program comes first: if a selected cell was cleared from one,
        // each selected cell that has one goes back to it and the rest stay as they are.
        if (d) {
            if (cell.otherProgram)
                cell.state = 1;
        } else if (b || c) {
            // While some cells are empty with no other program, only cells of that kind are
            // claimed. With "zip" empty and "rar" at another program, the first call claims "zip"
            // and the second "rar" as well.
            if (!c || !cell.otherProgram)
                cell.state = 2;
        } else {
            // Reached when all affected cells are ours already, so the step clears them.
            cell.state = 0;
        }
    }
}

bool AssociationsModel::Changed() const {
    for (const AssocRow& r : m_rows)
        for (const AssocCell& c : r.cells)
            if (c.state != c.reference)
                return true;
    return false;
}

bool AssociationsModel::ApplyScope(int scope, ApplyResult& result) {
    const AssocScopePaths& paths = m_env.scopes[scope];
    std::vector<AssocRow*> changed;
    bool anyOurs = false;
    for (AssocRow& r : m_rows) {
        const AssocCell& c = r.cells[scope];
        if (c.state != c.reference && c.state != 1)
            changed.push_back(&r);
        anyOurs = anyOurs || (c.state == 2 && c.state != c.reference);
    }
    // Brings the cells in line with the disk: on success the new states become the baseline, on
    // failure the old ones return. Failures come before the defaults list is replaced, so those
    // old states still match it.
    auto settle = [&](bool ok) {
        for (AssocRow& r : m_rows) {
            AssocCell& c = r.cells[scope];
            if (ok) {
                c.reference = c.state;
                if (c.state == 2)
                    c.productMark = false;
            } else {
                c.state = c.reference;
            }
        }
    };
    // errno has to be read before settle or another call can change it. The first error is kept,
    // so one from the second scope does not hide one from the first.
    auto fail = [&](const std::string& path) {
        if (result.error == 0) {
            result.error = errno ? errno : EIO;
            result.path = path;
        }
        settle(false);
        return false;
    };
    if (changed.empty()) {
        settle(true);
        return true;
    }
    std::string failedPath;
    bool entryWritten = false;
    if (anyOurs) {
        // Our desktop entry, written again when it is missing, damaged or another's.
        std::vector<std::string> types;
        // The entry names the types of all rows, not just the ones being claimed, so its text does
        // not vary with the selection.
        for (const AssocRow& r : m_rows) types.push_back(r.mime);
        const std::string wanted = DesktopEntryText(m_env.programPath, types);
        const std::string entryPath = paths.applicationsDir + "/" + kOurDesktopId;
        // An installed entry found first that starts this program serves as it is; else
        // ours is written (again) in the scope's own folder.
        const std::string found = OurEntryProgram(scope);
        const bool serves = !found.empty() && RealOr(found) == RealOr(m_env.programPath);
        std::string current;
        if (!serves && (!ReadFile(entryPath, current) || current != wanted)) {
            if (!WriteFileAtomic(entryPath, wanted, failedPath))
                return fail(failedPath);
            entryWritten = true;
        }
    }
    bool packagesChanged = false;
    for (AssocRow* r : changed) {
        // Types that the system knows already need no definition from us.
        if (!r->ownMime)
            continue;
        const std::string package = paths.mimeDir + "/packages/tarnel-" + r->ext + ".xml";
        // A claimed type gets its package file and a cleared one loses it. A file that is already
        // gone is fine, since the aim is its absence.
        if (r->cells[scope].state == 2) {
            if (!WriteFileAtomic(package, PackageText(r->ext, r->mime), failedPath))
                return fail(failedPath);
        } else if (::unlink(package.c_str()) != 0 && errno != ENOENT) {
            return fail(package);
        }
        packagesChanged = true;
    }
    std::string bytes;
    if (!ReadFile(paths.mimeappsList, bytes)) {
        // Only a missing list may be taken as empty. Going on after any other read error would
        // replace the user's list with one holding just our changes.
        if (errno != ENOENT)
            return fail(paths.mimeappsList);
        bytes.clear();
    }
    MimeAppsList list(bytes);
    for (AssocRow* r : changed) {
        if (r->cells[scope].state == 2)
            list.SetDefault(r->mime, kOurDesktopId);
        else
            list.RemoveDefault(r->mime);
    }
    // An unchanged list is not rewritten, which also leaves its time stamp alone.
    if (list.Bytes() != bytes && !WriteFileAtomic(paths.mimeappsList, list.Bytes(), failedPath))
        return fail(failedPath);
    // The desktop's caches learn of the change once per apply.
    if (m_env.run) {
        // update-desktop-database rebuilds the cache of entries by type, and update-mime-database
        // compiles the package files. Their results are ignored, because the settings are already
        // saved by now.
        if (entryWritten || list.Bytes() != bytes) {
            (void)m_env.run({"update-desktop-database", "-q", paths.applicationsDir});
            result.runs++;
        }
        if (packagesChanged) {
            (void)m_env.run({"update-mime-database", paths.mimeDir});
            result.runs++;
        }
    }
    settle(true);
    return true;
}

AssociationsModel::ApplyResult AssociationsModel::Apply() {
    ApplyResult result;
    for (int scope = 0; scope < 2; scope++) {
        // Clears a stale errno so that `fail` cannot report it. The scopes are independent: the
        // second is applied even when the first has failed.
        errno = 0;
        (void)ApplyScope(scope, result);
    }
    return result;
}
