#include "ui/OperationNotice.h"

#include "integration/TextIds.h"
#include "integration/Texts.h"

namespace {

class SilentNotifier final : public INotifier {
  public:
    bool WindowActive() override { return true; }
    void Notify(const DesktopNotice&) override {}
};

// Skips leading line breaks and cuts at the next one: "\r\nDisk full\nDetails" gives "Disk full".
// Text of line breaks alone gives an empty string.
UString FirstLine(const UString& text) {
    const size_t start = text.find_first_not_of(u"\r\n");
    if (start == UString::npos)
        return {};
    const size_t end = text.find_first_of(u"\r\n", start);
    return text.substr(start, end == UString::npos ? UString::npos : end - start);
}

}  // namespace

INotifier& NoNotifier() {
    static SilentNotifier notifier;
    return notifier;
}

std::optional<DesktopNotice> OperationNotice(const OperationOutcome& outcome) {
    // Exactly 10000 ms already counts as long enough.
    const bool unwatched = !outcome.windowActive && outcome.elapsedMs >= kNoticeAfterMs;
    if (!outcome.background && !unwatched)
        return std::nullopt;
    DesktopNotice notice;
    notice.summary = outcome.title.empty() ? U("Tarnel") : outcome.title;
    // Order matters: cancelling wins over an error text, which wins over the message count.
    if (outcome.cancelled) {
        notice.body = Texts().Text(TextId::NoticeCancelled);
    } else if (!outcome.errorText.empty()) {
        notice.error = true;
        notice.body = TextWithArgs(TextId::NoticeFailed, {FirstLine(outcome.errorText)});
    } else if (outcome.messageCount != 0) {
        notice.error = true;
        notice.body = TextWithArgs(TextId::NoticeErrors, {UFromU64(outcome.messageCount)});
    } else {
        notice.body = Texts().Text(TextId::NoticeFinished);
    }
    return notice;
}
