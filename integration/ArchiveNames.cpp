/*
 * Derives names from paths: whether a name's extension rules out an archive, which folder to
 * extract to, what to call a new archive, and how a name appears in a menu. The functions are
 * independent of each other and keep no state. They work on the text alone and do not look at the
 * disk, so ProposedArchiveName detects clashes only among the items it is given.
 */
#include "integration/ArchiveNames.h"

#include <algorithm>

#include "fs/FileNames.h"
#include "fs/PosixPath.h"

namespace {

// Each word needs a blank on both sides, including the first and last word and those at the line
// joins, because the lookup searches for " ext " with its blanks.
constexpr char16_t kNonArchiveExts[] =
    u" 3gp aac ans ape asc asm asp aspx avi awk bas bat bmp c cs cls clw cmd cpp csproj css ctl"
    u" cxx def dep dlg dsp dsw eps f f77 f90 f95 fla flac frm gif h hpp hta htm html hxx ico"
    u" idl inc ini inl java jpeg jpg js la lnk log mak manifest wmv mov mp3 mp4 mpe mpeg mpg"
    u" m4a ofr ogg pac pas pdf php php3 php4 php5 phptml pl pm png ps py pyo ra rb rc reg rka"
    u" rm rtf sed sh shn shtml sln sql srt swa tcl tex tiff tta txt vb vcproj vbs mkv wav webm"
    u" wma wv xml xsd xsl xslt ";

void TrimRightBlanks(UString& s) {
    while (!s.empty() && s.back() == u' ') s.pop_back();
}

}  // namespace

bool IsNonArchiveName(UStringView name) {
    const size_t dot = name.rfind(u'.');
    if (dot == UStringView::npos)
        return false;
    UStringView ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 32)
        return false;
    UString word = u" ";
    for (char16_t c : ext) {
        // Refusing blanks keeps an extension from matching across two words: "3gp aac" would
        // otherwise be found in the list.
        if (c < 33 || c > 127)
            return false;
        word += c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
    }
    word += u' ';
    return UStringView(kNonArchiveExts).find(word) != UStringView::npos;
}

UString ExtractFolderName(UStringView name) {
    const size_t dot = name.rfind(u'.');
    // Without an extension to remove, the added "~" keeps the folder's name different from the
    // archive's.
    if (dot == UStringView::npos)
        return MakeValidFileName(name) + u"~";
    UString base(name.substr(0, dot));
    const UString ext = LowerCase(name.substr(dot + 1));
    TrimRightBlanks(base);
    const size_t inner = base.rfind(u'.');
    if (inner != UString::npos) {
        const UString innerExt = LowerCase(UStringView(base).substr(inner + 1));
        // A second extension goes only for split archives: "a.zip.001" and "a.part01.rar" both
        // give "a", while "a.tar.gz" gives "a.tar".
        const bool volume =
            ext == u"001" && (innerExt == u"tn" || innerExt == u"bz2" || innerExt == u"gz" ||
                              innerExt == u"rar" || innerExt == u"zip");
        const bool rarPart = ext == u"rar" && (innerExt == u"part001" || innerExt == u"part01" ||
                                               innerExt == u"part1");
        if (volume || rarPart)
            base.resize(inner);
    }
    TrimRightBlanks(base);
    return MakeValidFileName(base);
}

UString ProposedArchiveName(const std::vector<NameSource>& items, bool hashMode) {
    UString n = u"Archive";
    if (items.size() == 1) {
        n = PosixPath::ItemName(items[0].path);
        if (!items[0].isDir && !hashMode) {
            // The search starts at 1 so that a leading dot is not taken for an extension. "a.txt"
            // gives "a", but ".profile" and "a.tar.gz" stay whole.
            const size_t dot = n.find(u'.', 1);
            if (dot != UString::npos && n.find(u'.', dot + 1) == UString::npos)
                n.resize(dot);
        }
    } else if (!items.empty()) {
        const UString folder = PosixPath::ItemFolder(items[0].path);
        // A one-character folder path such as "/" has no name to offer, so "Archive" stays.
        const UString folderName = folder.size() > 1 ? PosixPath::ItemName(folder) : UString();
        if (!folderName.empty())
            n = folderName;
    }
    n = MakeValidFileName(n);
    if (n.empty())
        n = u"_";
    // One item keeps its name: a menu item whose archive would be the item itself is
    // left out instead.
    if (items.size() < 2)
        return n;
    static const char16_t* const kExts[] = {u"tn", u"zip", u"tar", u"wim"};
    static const char16_t* const kHashExts[] = {u"sha256"};
    std::vector<UStringView> exts;
    if (hashMode)
        exts.assign(std::begin(kHashExts), std::end(kHashExts));
    else
        exts.assign(std::begin(kExts), std::end(kExts));
    bool collision = false;
    std::vector<uint64_t> numbers;
    for (const NameSource& item : items) {
        const UString name = PosixPath::ItemName(item.path);
        if (!StartsWithNoCaseU(name, n))
            continue;
        const UString rest = name.substr(n.size());
        for (UStringView ext : exts) {
            if (rest.size() <= ext.size() ||
                !EqualNoCaseU(UStringView(rest).substr(rest.size() - ext.size()), ext))
                continue;
            UString r = rest.substr(0, rest.size() - ext.size());
            if (!r.empty() && r.back() == u'.')
                r.pop_back();
            // With n "Docs", the item "Docs.zip" leaves nothing here and is a collision, while
            // "Docs_3.zip" leaves "_3" and records 3.
            if (r.empty()) {
                // At most ten digits are accepted below, so the number cannot overflow 64 bits.
                collision = true;
            } else if (r.size() > 1 && r[0] == u'_' && r.size() < 12 &&
                       std::all_of(r.begin() + 1, r.end(),
                                   [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
                uint64_t v = 0;
                for (size_t i = 1; i < r.size(); i++) v = v * 10 + uint64_t(r[i] - u'0');
                numbers.push_back(v);
            }
        }
    }
    if (collision) {
        // Sorting lets one pass find the lowest free number from 2 up: 2, 3 and 5 give "_4".
        // Repeated numbers do no harm.
        std::sort(numbers.begin(), numbers.end());
        uint64_t next = 2;
        for (uint64_t v : numbers)
            if (v == next)
                next++;
        n += u"_" + UFromU64(next);
    }
    return n;
}

UString MenuQuotedName(UStringView name) {
    UString s(name);
    // Shortening comes before the doubling of "&", so a doubled pair is never cut in half.
    if (s.size() > 64)
        s = s.substr(0, 32) + u" ... " + s.substr(s.size() - 32);
    UString out = u"\"";
    for (char16_t c : s) {
        out += c;
        // Menus take a single "&" as the mark of an access key; a doubled one shows as a plain
        // "&".
        if (c == u'&')
            out += u'&';
    }
    return out + u"\"";
}
