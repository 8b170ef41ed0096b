/*
 * Builds the messages shown for item errors, archive open reports and moves, and finds free file
 * names. Texts are looked up by numeric id, filled in and joined. OpenResultText walks the opened
 * levels and has ErrorBlock describe those that report something, which in turn has
 * ArchiveFlagsText spell out the flag bits. The free-name search and the percent calculation need
 * no texts. Nothing is kept between calls.
 */
#include "ui/OperationTexts.h"

#include <sys/stat.h>

#include "fs/FileInfo.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/OperationQuestions.h"
#include "ui/ProgressFormat.h"

namespace {

struct ResultTexts {
    uint32_t shortId;
    uint32_t longId;
    uint32_t longEncryptedId;
};

// An id of 0 means that there is no such text. Unknown results get only zeros, which sends
// ItemErrorText to its numbered fallback.
ResultTexts TextsOf(int32_t opResult) {
    switch (opResult) {
        case 1:
            return {3721, 3700, 3700};
        case 2:
            return {3722, 3701, 3703};
        case 3:
            return {3723, 3702, 3704};
        case 4:
            return {3724, 0, 0};
        case 5:
            return {3725, 0, 0};
        case 6:
            return {3726, 0, 0};
        case 7:
            return {3727, 0, 0};
        case 8:
            return {3728, 0, 0};
        case 9:
            return {3729, 0, 0};
        default:
            return {0, 0, 0};
    }
}

}  // namespace

UString ItemErrorText(int32_t opResult, bool encrypted, UStringView name) {
    if (opResult == 0)
        return {};
    const ResultTexts ids = TextsOf(opResult);
    const uint32_t longId = encrypted ? ids.longEncryptedId : ids.longId;
    const UString shortFile = ids.shortId ? Texts().FileText(ids.shortId) : UString();
    // The long text is tried only when FileText gives nothing for the short one. It takes the name
    // as its argument, so it returns at once, without the password question or the appended name.
    if (shortFile.empty() && longId) {
        const UString longFile = Texts().FileText(longId);
        if (!longFile.empty())
            return ReplaceArg0(longFile, name);
    }
    UString text = ids.shortId ? Texts().Text(ids.shortId) : UString();
    // A result without a text still shows its number: 12 gives "Error #12".
    if (text.empty())
        text = u"Error #" + UFromI64(opResult);
    if (encrypted && opResult != 9)
        text += u" : " + Texts().Text(TextId::WrongPasswordQ);
    text += u" : ";
    text += name;
    return text;
}

UString ArchiveFlagsText(uint32_t flags) {
    // Indexed by bit number, so the order matters and the length must match the loop bound of 11.
    // Bits 1 and 2 share an id; the password question added below tells bit 2 apart.
    static constexpr uint32_t kIds[] = {3727, 3728, 3728, 3763, 3764, 3725,
                                        3726, 3721, 3768, 3722, 3723};
    UString text;
    auto add = [&text](const UString& line) {
        if (!text.empty())
            text += u'\n';
        text += line;
    };
    for (uint32_t bit = 0; bit < 11; bit++) {
        if (!(flags & (1u << bit)))
            continue;
        UString line = Texts().Text(kIds[bit]);
        if (bit == 2)
            line += u" : " + Texts().Text(TextId::WrongPasswordQ);
        add(line);
    }
    // Bits from 11 up have no entry in kIds and are shown together as one hex line: 0x1801 gives
    // the text for bit 0, then "0x1800".
    const uint32_t rest = flags & ~((1u << 11) - 1);
    if (rest) {
        static const char kHex[] = "0123456789ABCDEF";
        UString hex;
        for (int shift = 28; shift >= 0; shift -= 4) {
            const uint32_t d = (rest >> shift) & 15;
            if (d || !hex.empty())
                hex += char16_t(kHex[d]);
        }
        add(u"0x" + hex);
    }
    return text;
}

namespace {

UString Bracketed(const UString& type) {
    return type.empty() ? UString(u"#") : u"[" + type + u"]";
}

bool LevelHasReport(const OpenLevelReport& l) {
    return l.errorFlags || l.warningFlags || l.unexpectedEnd || l.tailNotAllowed ||
           !l.errorText.empty() || !l.warningText.empty() || l.unexpectedType;
}

UString ErrorBlock(const OpenLevelReport& l) {
    UString text;
    // An unexpected end is folded into error bit 5, so it shows once even if the flags already
    // hold that bit.
    uint32_t errors = l.errorFlags | (l.unexpectedEnd ? (1u << 5) : 0);
    if (errors)
        text += ArchiveFlagsText(errors) + u"\n";
    if (!l.errorText.empty())
        text += l.errorText + u"\n";
    uint32_t warnings = l.warningFlags;
    // Disallowed tail data becomes warning bit 6, unless the errors above already name it.
    if (l.tailNotAllowed && !(l.errorFlags & (1u << 6)))
        warnings |= 1u << 6;
    if (warnings)
        text += Texts().Text(TextId::Warnings) + u":\n" + ArchiveFlagsText(warnings) + u"\n";
    if (!l.warningText.empty())
        text += Texts().Text(TextId::Warning) + u": " + l.warningText + u"\n";
    return text;
}

UString RemoveEmptyQuotes(UString t) {
    // The form with the leading space goes first; otherwise removing the bare quotes would leave
    // that space behind.
    for (const UStringView q : {UStringView(u" ''"), UStringView(u"''")}) {
        size_t pos;
        while ((pos = t.find(q)) != UString::npos) t.erase(pos, q.size());
    }
    return t;
}

}  // namespace

UString OpenResultText(const OpenReport& r) {
    UString text;
    bool pathShown = false;
    for (size_t i = 0; i < r.levels.size(); i++) {
        const OpenLevelReport& l = r.levels[i];
        if (!LevelHasReport(l))
            continue;
        if (!pathShown) {
            text += r.archivePath + u"\n";
            pathShown = true;
        }
        if (i > 0)
            text += l.name + u"\n";
        text += ErrorBlock(l);
        if (l.unexpectedType) {
            text += Texts().Text(TextId::Warning) + u"\n";
            if (l.detectedIsRequested) {
                text += Texts().Text(TextId::OpenWithOffset) + u"\n";
            } else {
                text += ReplaceArg0(Texts().Text(TextId::CannotOpenAsType),
                                    Bracketed(l.requestedType)) +
                        u"\n";
                text += ReplaceArg0(Texts().Text(TextId::OpenAsType), Bracketed(l.detectedType)) +
                        u"\n";
            }
        }
    }
    if (r.failed || r.errorTypeSet) {
        text += r.archivePath + u"\n";
        if (!r.levels.empty())
            text += r.levels.front().name + u"\n";
        if (!r.typeTried && r.result != S_FALSE && Failed(r.result))
            text += ErrorTextForResult(r.result);
        else if (r.typeTried && !r.encrypted)
            text += ReplaceArg0(Texts().Text(TextId::CannotOpenAsType), Bracketed(r.triedType));
        else
            text += RemoveEmptyQuotes(ReplaceArg0(
                Texts().Text(r.encrypted ? TextId::CannotOpenEncrypted : TextId::CannotOpenArchive),
                u""));
        text += u"\n" + ErrorBlock(r.failedLevel);
    }
    // Blocks end with their own line feed, so the last one is dropped here.
    if (!text.empty() && text.back() == u'\n')
        text.pop_back();
    return text;
}

// Bisection expects the taken numbers to run from 1 without gaps: with _1 to _3 taken it ends at
// 4. With gaps it can still find a free name, though not always the lowest. The range of 2^30
// numbers needs about 30 calls of exists.
std::optional<UString> MakeUniqueName(const UString& path,
                                      const std::function<bool(const UString&)>& exists) {
    const size_t sep = path.find_last_of(u"\\/");
    const size_t dot = path.rfind(u'.');
    // A dot inside a folder name starts no extension: "a.b/c" becomes "a.b/c_1", while "a/b.txt"
    // becomes "a/b_1.txt".
    const bool hasExt = dot != UString::npos && (sep == UString::npos || dot > sep);
    const UString base = (hasExt ? path.substr(0, dot) : path) + u"_";
    const UString ext = hasExt ? path.substr(dot) : UString();
    uint32_t lo = 1, hi = 1u << 30;
    while (lo != hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (exists(base + UFromU64(mid) + ext))
            lo = mid + 1;
        else
            hi = mid;
    }
    // The loop never probes the upper bound 2^30 itself, so the result needs this check before it
    // counts as free.
    UString result = base + UFromU64(hi) + ext;
    if (exists(result))
        return std::nullopt;
    return result;
}

std::optional<UString> MakeUniqueName(const UString& path) {
    return MakeUniqueName(path, [](const UString& p) { return PathExists(p); });
}

uint64_t MovePercent(uint64_t total, uint64_t current) {
    if (total == 0)
        return 0;
    // Up to this limit current * 100 fits in 64 bits, provided current does not exceed total.
    // Larger totals are divided first, at a tiny loss of precision.
    if (total > (uint64_t{1} << 57) - 1)
        return current / (total / 100);
    return current * 100 / total;
}

UString MoveStatusText(uint64_t percent, uint64_t total, uint64_t current, UStringView firstPath) {
    UString text = UFromU64(percent) + u"%";
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // A total of 0 or all ones counts as unknown. The total is rounded up and the progress down,
    // so 1.5 MiB of 1.5 MiB reads "1 MiB / 2 MiB".
    if (total != 0 && total != ~uint64_t{0}) {
        text += u" : " + UFromU64(current / kMiB) + u" MiB / " +
                UFromU64(total / kMiB + (total % kMiB ? 1 : 0)) + u" MiB";
    } else if (current != 0) {
        text += u" : " + UFromU64(current / kMiB) + u" MiB";
    }
    text += u" : " + Texts().Text(TextId::Moving) + u" : ";
    text += firstPath;
    return text;
}

// Cancel stores its answer as well as returning E_ABORT; an unknown button leaves *answer
// untouched.
HRESULT ReplaceAnswerFromButton(int button, ReplaceAnswer* answer) {
    switch (button) {
        case kReplaceYes:
            *answer = kAnswerYes;
            return S_OK;
        case kReplaceYesToAll:
            *answer = kAnswerYesToAll;
            return S_OK;
        case kReplaceNo:
            *answer = kAnswerNo;
            return S_OK;
        case kReplaceNoToAll:
            *answer = kAnswerNoToAll;
            return S_OK;
        case kReplaceAutoRename:
            *answer = kAnswerAutoRename;
            return S_OK;
        case kReplaceCancel:
            *answer = kAnswerCancel;
            return E_ABORT;
        default:
            return E_FAIL;
    }
}
