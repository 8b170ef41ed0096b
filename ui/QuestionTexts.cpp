/*
 * Turns the values of the replace and memory questions into display text and checks the numbers
 * typed or measured for them. ReplaceFileText combines the path, size and time helpers, while
 * MemoryInfoText combines the memory lines with the item and archive names. RamGB is the common
 * rounding for the text, label and range, but RamTooSmall compares exact bytes.
 */
#include "ui/QuestionTexts.h"

#include <unistd.h>

#include <ctime>

#include "integration/TextIds.h"
#include "integration/Texts.h"

UString ReplaceSizeLine(uint64_t size) {
    UString line = ReplaceArg0(Texts().Text(TextId::BytesCount), UFromU64(size));
    // The unit changes only from 10 of the next one on: 5 MiB shows as 5120 KiB, 10 MiB as 10 MiB.
    // The shift rounds down, so 1536 bytes show as 1 KiB.
    if (size >= 1024) {
        unsigned shift = 10;
        char16_t letter = u'K';
        if (size >= (uint64_t{10} << 30)) {
            shift = 30;
            letter = u'G';
        } else if (size >= (uint64_t{10} << 20)) {
            shift = 20;
            letter = u'M';
        }
        line += u" : " + UFromU64(size >> shift) + u" " + letter + u"iB";
    }
    return line;
}

UString ReplaceShortPart(UStringView part) {
    UString r;
    // A part of 100 units becomes 36 + 5 + 36 = 77; up to 72 units it stays whole.
    if (part.size() > 72) {
        r = UString(part.substr(0, 36)) + u" ... " + UString(part.substr(part.size() - 36));
    } else {
        r = UString(part);
    }
    // Quotes make a trailing blank visible.
    if (!r.empty() && r.back() == u' ')
        r = u"\"" + r + u"\"";
    return r;
}

UString LocalTimeText(const FILETIME& ft) {
    // FILETIME counts 100 ns ticks, so 10,000,000 make a second. One second after the Unix epoch
    // gives t = 1, and the signed subtraction keeps earlier times negative.
    const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
    const time_t t = static_cast<time_t>(
        (static_cast<int64_t>(ticks) - static_cast<int64_t>(kUnixEpochTicks)) / 10000000);
    tm local{};
    if (!localtime_r(&t, &local))
        return {};
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return U(buf);
}

// The folder keeps its separator: "a/b.txt" splits into "a/" and "b.txt". A missing folder or size
// leaves its line blank, so the later lines keep their places.
UString ReplaceFileText(const ReplaceFileInfo& info) {
    const size_t sep = info.path.find_last_of(u"\\/");
    const UStringView path(info.path);
    const UStringView folder = sep == UString::npos ? UStringView() : path.substr(0, sep + 1);
    const UStringView name = sep == UString::npos ? path : path.substr(sep + 1);
    UString text = ReplaceShortPart(folder) + u"\n" + ReplaceShortPart(name) + u"\n";
    if (info.size)
        text += ReplaceSizeLine(*info.size);
    text += u"\n";
    if (info.time)
        text += Texts().Text(TextId::PropModifiedText) + u": " + LocalTimeText(*info.time);
    return text;
}

uint64_t RamGB(uint64_t ramBytes) {
    // Adding half a GB rounds to the nearest: 7.6 becomes 8. Unknown RAM (0) also yields 1, so
    // callers must test for 0 themselves.
    const uint64_t gb = (ramBytes + (uint64_t{1} << 29)) >> 30;
    return gb == 0 ? 1 : gb;
}

bool RamTooSmall(const MemoryRequest& r) {
    // Equality counts as too small: exactly 8 GB of RAM fails a requirement of 8.
    return r.ramBytes != 0 && r.ramBytes <= (r.requiredGB << 30);
}

UString MemorySizeLines(uint64_t requiredGB, uint64_t limitGB, uint64_t ramGB, bool ramTooSmall) {
    auto line = [](uint64_t n, uint32_t textId) {
        return u"    " + UFromU64(n) + u" GB : " + Texts().Text(textId);
    };
    UString text = line(requiredGB, 7812) + u"\n" + line(limitGB, 7813);
    if (ramTooSmall)
        text += u"\n" + line(ramGB, 7815);
    return text;
}

UString MemoryInfoText(const MemoryRequest& r) {
    // One flag controls both the warning on top and the RAM line, so they appear together.
    const bool small = RamTooSmall(r);
    UString text;
    if (small)
        text += Texts().Text(TextId::NoMemory) + u"\n";
    text += Texts().Text(TextId::BigMemory) + u"\n";
    text += MemorySizeLines(r.requiredGB, r.limitGB, RamGB(r.ramBytes), small);
    if (!r.itemPath.empty())
        text += u"\nFile: " + r.itemPath;
    if (!r.archiveName.empty())
        text += u"\n" + Texts().Text(r.testMode ? TextId::TestingState : TextId::Extracting) +
                u": " + r.archiveName;
    return text;
}

UString MemoryGbLabel(uint64_t ramBytes) {
    UString text = u"GB";
    if (ramBytes != 0)
        text += u" / " + UFromU64(RamGB(ramBytes)) + u" GB (RAM)";
    return text;
}

// Leaves one GB of the RAM out of the range: 16 GB gives 1 to 15. The maximum stays between 1 and
// 16384, and unknown RAM gives 1 to 64.
GbRange MemoryLimitRange(uint64_t ramBytes) {
    if (ramBytes == 0)
        return {1, 64};
    uint64_t max = RamGB(ramBytes);
    max = max > 1 ? max - 1 : 1;
    if (max > 16384)
        max = 16384;
    return {1, max};
}

std::optional<uint64_t> ParseMemoryLimit(UStringView text) {
    // Eleven digits cannot overflow 64 bits, so the limit can be checked once after the loop.
    // Leading zeros are accepted but count towards the length.
    if (text.empty() || text.size() > 11)
        return std::nullopt;
    uint64_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (v > (uint64_t{1} << 30))
        return std::nullopt;
    return v;
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the casts below would turn into a huge size.
    if (pages <= 0 || size <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}
