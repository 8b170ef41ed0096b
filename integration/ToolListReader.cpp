/*
 * Takes a file list out of shared memory and tells the sender when that is done.
 * ParseListReference turns the command-line text into names and a size, ReadSharedFileList opens
 * the objects they name and maps the block, and SplitFileListBlock checks the units and cuts them
 * into paths. The semaphore is opened first and posted on leaving, so the sender is released on
 * success and on later failures alike.
 */
#include "integration/ToolListReader.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/SystemError.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"

namespace {

// Accepts the prefix followed by 1 to 10 digits and nothing else, which also rules out a slash in
// the name.
bool NumberedName(UStringView text, UStringView prefix) {
    if (text.size() <= prefix.size() || text.size() > prefix.size() + 10 ||
        text.substr(0, prefix.size()) != prefix)
        return false;
    for (char16_t c : text.substr(prefix.size()))
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

}  // namespace

// Takes "#tnMap12:14:tnEvent7" apart at its two colons into "tnMap12", 14 and "tnEvent7". `out` is
// written only after all checks, so a refused text leaves it unchanged.
bool ParseListReference(UStringView text, ToolListReference& out) {
    if (text.empty() || text[0] != u'#')
        return false;
    text.remove_prefix(1);
    const size_t c1 = text.find(u':');
    if (c1 == UStringView::npos)
        return false;
    const size_t c2 = text.find(u':', c1 + 1);
    if (c2 == UStringView::npos)
        return false;
    const UStringView map = text.substr(0, c1), size = text.substr(c1 + 1, c2 - c1 - 1),
                      event = text.substr(c2 + 1);
    if (!NumberedName(map, u"tnMap") || !NumberedName(event, u"tnEvent") || size.empty() ||
        size.size() > 12)
        return false;
    // At most 12 digits get here, so the sum cannot overflow 64 bits.
    uint64_t bytes = 0;
    for (char16_t c : size) {
        if (c < u'0' || c > u'9')
            return false;
        bytes = bytes * 10 + uint64_t(c - u'0');
    }
    out.mapName = UString(map);
    out.bytes = bytes;
    out.eventName = UString(event);
    return true;
}

// The units 0 'a' 0 'b' 0 give the paths "a" and "b"; a single zero gives an empty list and true.
// After a failure `paths` may hold the names found before the bad unit.
bool SplitFileListBlock(const char16_t* units, size_t count, std::vector<UString>& paths,
                        UString& error) {
    paths.clear();
    if (count < 1 || units[0] != 0) {
        error = TextWithArgs(TextId::ListNoLeadingZero);
        return false;
    }
    if (units[count - 1] != 0) {
        error = TextWithArgs(TextId::ListNoEndingZero);
        return false;
    }
    UString current;
    for (size_t i = 1; i < count; i++) {
        const char16_t c = units[i];
        // A high surrogate must be followed by a low one. Both are taken in one step, so a low
        // surrogate met by the check below has no partner.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                error = TextWithArgs(TextId::ListNotUtf16);
                return false;
            }
            current += c;
            current += units[++i];
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            error = TextWithArgs(TextId::ListNotUtf16);
            return false;
        }
        if (c != 0) {
            current += c;
            continue;
        }
        // Two zeros in a row would mean a path without characters.
        if (current.empty()) {
            error = TextWithArgs(TextId::ListEmptyName);
            return false;
        }
        paths.push_back(std::move(current));
        current.clear();
    }
    return true;
}

bool ReadSharedFileList(const ToolListReference& ref, std::vector<UString>& paths, UString& error) {
    const std::string semName = "/" + UToUtf8(ref.eventName);
    sem_t* sem = sem_open(semName.c_str(), 0);
    if (sem == SEM_FAILED) {
        error = TextWithArgs(TextId::ListEventNotOpened,
                             {ref.eventName, SystemErrorText(uint32_t(errno))});
        return false;
    }
    // Its destructor runs on each return below, after the block has been split and unmapped. The
    // sender may remove both names once it sees the post, so posting earlier could take the
    // block's name away before it is opened.
    struct Poster {
        sem_t* s;
        ~Poster() {
            sem_post(s);
            sem_close(s);
        }
    } poster{sem};
    const std::string mapName = "/" + UToUtf8(ref.mapName);
    const int fd = shm_open(mapName.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        error =
            TextWithArgs(TextId::ListNotOpened, {ref.mapName, SystemErrorText(uint32_t(errno))});
        return false;
    }
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0;
    // The object must be at least as large as the reference says, because reading mapped pages
    // beyond its end raises SIGBUS. The size must also be even, as it counts bytes of 16-bit
    // units, and at most 4 GiB.
    if (!sized || ref.bytes < 2 || ref.bytes % 2 != 0 || uint64_t(st.st_size) < ref.bytes ||
        ref.bytes > (uint64_t(1) << 32)) {
        close(fd);
        error = TextWithArgs(TextId::ListWrongSize, {ref.mapName});
        return false;
    }
    void* view = mmap(nullptr, size_t(ref.bytes), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (view == MAP_FAILED) {
        error = TextWithArgs(TextId::ListNotRead, {SystemErrorText(uint32_t(errno))});
        return false;
    }
    const bool ok =
        SplitFileListBlock(static_cast<const char16_t*>(view), size_t(ref.bytes / 2), paths, error);
    munmap(view, size_t(ref.bytes));
    return ok;
}
