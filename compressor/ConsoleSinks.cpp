/*
 * Turns the callbacks of archive extraction, updating and hashing into console lines, questions
 * and tallies. ConsoleReporter hands out the extract and update sinks, and they all work on one
 * ConsoleState, so counts and the answers given for all files carry over from one sink to the
 * next. Progress, questions, warnings and errors go to stderr, results and the summary to stdout.
 * The percent figure stays on an unfinished line, so ClearProgress has to run before other text is
 * printed. Summary reads the tallies and therefore belongs after the work.
 */
#include "compressor/ConsoleSinks.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "archive/FormatRegistry.h"
#include "compressor/TerminalText.h"
#include "compressor/ToolTextIds.h"

namespace {

// On a terminal every control character but the line feeds of our own texts shows as an
// escape, whatever text a name reached this line through.
void Print(FILE* f, const UString& text) {
    // The test is made per stream: with stdout sent to a file and stderr on a terminal, the file
    // gets the text unchanged while messages are escaped.
    const std::string s = UToUtf8(isatty(fileno(f)) ? EscapeForTerminal(text, false) : text);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fputc('\n', f);
    // Flushed line by line, because stdout is buffered when redirected and would otherwise fall
    // out of order with stderr.
    std::fflush(f);
}

// A question on the terminal: the text and one blank, the answer follows on the line.
void PrintPrompt(const UString& text) {
    const std::string s = UToUtf8(text) + " ";
    std::fwrite(s.data(), 1, s.size(), stderr);
}

// False means that no answer came, either because stdin is no terminal or because input ended; an
// empty line is an answer and returns true.
bool ReadTerminalLine(bool echo, std::string& line) {
    if (!isatty(STDIN_FILENO))
        return false;
    termios old{};
    const bool got = tcgetattr(STDIN_FILENO, &old) == 0;
    // Without the old settings there is nothing to restore later, so echo is left alone when
    // tcgetattr fails.
    if (!echo && got) {
        termios quiet = old;
        // Only the echo goes off; the terminal still collects a whole line, so backspace keeps
        // working.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = bool(std::getline(std::cin, line));
    if (!echo && got) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // The user's Enter was not echoed either, so the line is ended here.
        std::fputc('\n', stderr);
    }
    return ok;
}

// The string passes to the caller, who has to free it.
HRESULT ReturnPassword(const UString& password, BSTR* out) {
    *out = SysAllocString(UStringView(password));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Without a total there is no percentage to work out, and the early return also avoids dividing by
// zero; the byte count is stored all the same.
void ConsoleState::Done(uint64_t d) {
    done = d;
    if (total == 0)
        return;
    // Rounded down and capped: 200 of 300 gives 66, and a count beyond the total stays at 100.
    const int percent = int(std::min<uint64_t>(100, done * 100 / total));
    if (percent == shownPercent)
        return;
    // Asked only when the figure changes: this runs for every item of an extraction.
    shownPercent = percent;
    if (!isatty(STDERR_FILENO))
        return;
    // The figure always takes four columns ("  7%", "100%"), so each one covers the last, and
    // ClearProgress wipes it with four blanks.
    std::fprintf(stderr, "\r%3d%%", percent);
    std::fflush(stderr);
    progressShown = true;
}

void ConsoleState::ClearProgress() {
    if (progressShown) {
        std::fputs("\r    \r", stderr);
        progressShown = false;
        // Forgetting the figure makes the next Done draw it again, even if it is still the same
        // percent as before the message.
        shownPercent = -1;
    }
}

void ConsoleState::Error(const UString& text) {
    ClearProgress();
    errors++;
    Print(stderr, ToolText(ToolTextId::ErrorLine, {text}));
}

void ConsoleState::Warning(const UString& text) {
    ClearProgress();
    warnings++;
    Print(stderr, ToolText(ToolTextId::WarningLine, {text}));
}

// Tries the password from the command line, then asks on the terminal. With `yes` set it does not
// ask and fails; the callers turn false into E_ABORT. A typed password is not kept in the state,
// so a further call asks again.
bool ConsolePassword(ConsoleState& state, UString& password) {
    if (state.args->passwordGiven) {
        password = state.args->password;
        return true;
    }
    if (state.args->yes)
        return false;
    state.ClearProgress();
    PrintPrompt(ToolText(ToolTextId::PasswordPrompt));
    std::fflush(stderr);
    std::string line;
    if (!ReadTerminalLine(false, line)) {
        // No answer (no terminal): end the prompt's line, the job ends as cancelled.
        std::fputc('\n', stderr);
        return false;
    }
    password = Utf8ToU(line);
    return true;
}

UString OperationResultText(int32_t r, bool encrypted) {
    // The short texts of the item results, as the file manager's messages use them.
    constexpr uint32_t kShortTexts = 3721;
    if (r == 0)
        return ToolText(ToolTextId::ItemOk);
    // The encrypted cases come before the range test below, which would also match 2 and 3 and
    // give the plain text.
    if (encrypted && r == 2)
        return ToolText(ToolTextId::DataErrorEncrypted);
    if (encrypted && r == 3)
        return ToolText(ToolTextId::CrcErrorEncrypted);
    // Results 1 to 9 map to consecutive text ids, so 1 gives 3721 and 9 gives 3729; anything else,
    // negative values included, is shown as a number.
    if (r >= 1 && r <= 9)
        return ToolText(kShortTexts + uint32_t(r - 1));
    return ToolText(ToolTextId::ErrorNumber, {UFromI64(r)});
}

HRESULT ConsoleExtractSink::ReportTotal(uint64_t total) {
    m_state.Total(total);
    return S_OK;
}

HRESULT ConsoleExtractSink::ReportDone(const uint64_t* done) {
    if (done)
        m_state.Done(*done);
    return S_OK;
}

HRESULT ConsoleExtractSink::AskReplace(const char16_t* existPath, const FILETIME*, const uint64_t*,
                                       const char16_t*, const FILETIME*, const uint64_t*,
                                       int32_t* answer) {
    // Answers that hold for all files live in the shared state, so later sinks of the same
    // reporter follow them without asking.
    if (m_state.args->yes || m_state.yesToAll) {
        *answer = 1;
        return S_OK;
    }
    if (m_state.noToAll) {
        *answer = 3;
        return S_OK;
    }
    if (!isatty(STDIN_FILENO)) {
        // Nobody to ask: the existing file stays.
        m_state.Warning(ToolText(ToolTextId::ExistingKept, {NameFor(stderr, existPath)}));
        *answer = 2;
        return S_OK;
    }
    m_state.ClearProgress();
    Print(stderr, ToolText(ToolTextId::ReplaceQuestion, {NameFor(stderr, existPath)}));
    PrintPrompt(ToolText(ToolTextId::ReplaceChoices));
    std::fflush(stderr);
    std::string line;
    if (!ReadTerminalLine(true, line)) {
        // Nobody to ask: the existing file stays.
        *answer = 2;
        return S_OK;
    }
    // Only the first letter counts, in either case, and an empty line means no. The cast is needed
    // because tolower is undefined for negative char values, which UTF-8 bytes can be.
    const char c = line.empty() ? 'n' : char(std::tolower(static_cast<unsigned char>(line[0])));
    switch (c) {
        case 'y':
            *answer = 0;
            break;
        case 'a':
            m_state.yesToAll = true;
            *answer = 1;
            break;
        case 's':
            m_state.noToAll = true;
            *answer = 3;
            break;
        case 'u':
            *answer = 4;
            break;
        case 'q':
            *answer = 5;
            // Quitting also returns E_ABORT, while the other answers return S_OK.
            return E_ABORT;
        default:
            *answer = 2;
            break;
    }
    return S_OK;
}

HRESULT ConsoleExtractSink::BeginItem(const char16_t* path, int32_t isFolder, int32_t,
                                      const uint64_t*) {
    // Kept because EndItem is told the result but not the path.
    m_current = path ? path : u"";
    if (!isFolder)
        m_state.items++;
    return S_OK;
}

HRESULT ConsoleExtractSink::ReportError(const char16_t* text) {
    m_state.Error(text ? text : u"");
    return S_OK;
}

HRESULT ConsoleExtractSink::EndItem(int32_t opResult, int32_t encrypted) {
    if (opResult != 0) {
        // Error adds to `errors` itself, so a failed item raises both counters.
        m_state.failedItems++;
        m_state.Error(
            ToolText(ToolTextId::TextAndName,
                     {OperationResultText(opResult, encrypted != 0), NameFor(stderr, m_current)}));
    }
    return S_OK;
}

HRESULT ConsoleExtractSink::ReportItemResult(int32_t opResult, int32_t encrypted,
                                             const char16_t* name) {
    if (opResult != 0) {
        m_state.failedItems++;
        m_state.Error(ToolText(
            ToolTextId::TextAndName,
            {OperationResultText(opResult, encrypted != 0), NameFor(stderr, name ? name : u"")}));
    }
    return S_OK;
}

HRESULT ConsoleExtractSink::GetPassword(BSTR* password) {
    UString p;
    if (!ConsolePassword(m_state, p))
        return E_ABORT;
    return ReturnPassword(p, password);
}

HRESULT ConsoleUpdateSink::ReportTotal(uint64_t total) {
    m_state.Total(total);
    return S_OK;
}

HRESULT ConsoleUpdateSink::ReportDone(const uint64_t* done) {
    if (done)
        m_state.Done(*done);
    return S_OK;
}

HRESULT ConsoleUpdateSink::BeginCompress(const char16_t*) {
    m_state.items++;
    return S_OK;
}

HRESULT ConsoleUpdateSink::BeginDelete(const char16_t*) {
    return S_OK;
}
HRESULT ConsoleUpdateSink::EndItem(int32_t) {
    return S_OK;
}

HRESULT ConsoleUpdateSink::ReportError(const char16_t* text) {
    m_state.Error(text ? text : u"");
    return S_OK;
}

HRESULT ConsoleUpdateSink::ReportFileCount(uint64_t) {
    return S_OK;
}

// Counted as a warning, whereas a failure while reading, below, counts as an error; Summary words
// the two differently.
HRESULT ConsoleUpdateSink::OpenFileError(const char16_t* path, HRESULT code) {
    m_state.Warning(ToolText(ToolTextId::TextAndName, {path ? path : u"", ResultText(code)}));
    return S_OK;
}

HRESULT ConsoleUpdateSink::ReadFileError(const char16_t* path, HRESULT code) {
    m_state.Error(ToolText(ToolTextId::TextAndName, {ResultText(code), path ? path : u""}));
    return S_OK;
}

HRESULT ConsoleUpdateSink::ReportItemResult(int32_t opResult, int32_t encrypted,
                                            const char16_t* name) {
    if (opResult != 0)
        m_state.Error(ToolText(
            ToolTextId::TextAndName,
            {OperationResultText(opResult, encrypted != 0), NameFor(stderr, name ? name : u"")}));
    return S_OK;
}

HRESULT ConsoleUpdateSink::ReportOperation(uint32_t, const char16_t*, int32_t) {
    return S_OK;
}

HRESULT ConsoleUpdateSink::ScanError(const char16_t* path, HRESULT code) {
    m_state.Warning(ToolText(ToolTextId::TextAndName, {path ? path : u"", ResultText(code)}));
    return S_OK;
}

HRESULT ConsoleUpdateSink::ScanProgress(uint64_t, uint64_t, uint64_t, const char16_t*, int32_t) {
    return S_OK;
}

// Never prompts: without a password on the command line it reports none defined and still returns
// an empty string.
HRESULT ConsoleUpdateSink::GetPassword2(int32_t* defined, BSTR* password) {
    *defined = m_state.args->passwordGiven ? 1 : 0;
    return ReturnPassword(m_state.args->passwordGiven ? m_state.args->password : UString(),
                          password);
}

HRESULT ConsoleUpdateSink::GetPassword(BSTR* password) {
    UString p;
    if (!ConsolePassword(m_state, p))
        return E_ABORT;
    return ReturnPassword(p, password);
}

ComPtr<ArchiveExtractSink> ConsoleReporter::ExtractSink(const UString&, bool) {
    // Only the progress figures start afresh; items, errors and warnings keep adding up for
    // Summary.
    m_state.total = m_state.done = 0;
    return ComPtr<ArchiveExtractSink>(MakeCom<ConsoleExtractSink>(m_state));
}

ComPtr<IUnknown> ConsoleReporter::UpdateSink() {
    auto sink = MakeCom<ConsoleUpdateSink>(m_state);
    return ComPtr<IUnknown>(static_cast<ArchiveUpdateSink*>(sink.Get()));
}

void ConsoleReporter::Info(const UString& text) {
    m_state.ClearProgress();
    Print(stdout, text);
}

// Prints like ConsoleState::Error but leaves the error count alone.
void ConsoleReporter::Fatal(const UString& text) {
    m_state.ClearProgress();
    Print(stderr, ToolText(ToolTextId::ErrorLine, {text}));
}

int ConsoleReporter::CommandLineError(const UString& text) {
    m_state.ClearProgress();
    Print(stderr, ToolText(ToolTextId::CommandLineError) + u"\n" + text);
    return kExitBadCommand;
}

void ConsoleReporter::Summary(uint64_t items) {
    m_state.ClearProgress();
    // Warnings alone take the last branch: 0 errors and 2 warnings print both numbers.
    if (m_state.errors == 0 && m_state.warnings == 0)
        Print(stdout, ToolText(ToolTextId::EverythingIsOk));
    else if (m_state.warnings == 0)
        Print(stdout, ToolText(ToolTextId::ErrorsCount, {UFromU64(m_state.errors)}));
    else
        Print(stdout, ToolText(ToolTextId::ErrorsAndWarnings,
                               {UFromU64(m_state.errors), UFromU64(m_state.warnings)}));
    // A caller that has no count of its own passes 0 and gets the items the sinks counted; if that
    // is 0 too, no count is printed.
    if (items == 0)
        items = m_state.items;
    if (items)
        Print(stdout, ToolText(ToolTextId::FilesCount, {UFromU64(items)}));
}

HRESULT ConsoleReporter::SetDone(uint64_t bytes) {
    m_state.Done(bytes);
    return S_OK;
}

void ConsoleReporter::FileHashed(const UString& name, const HashBundle& bundle) {
    m_state.ClearProgress();
    m_state.items++;
    const auto& hashers = bundle.Hashers();
    for (const HasherState& h : hashers) {
        // Short digests (CRCs, XXH64) read as numbers, longer ones byte by byte, as the
        // checksum command of the file manager shows them.
        const UString hex = Utf8ToU(
            DigestText(h.digests[kHashCurrent].data(), h.digestSize, kHashCurrent, 1, nullptr));
        // One line per method: digest, two blanks, name. The method's name goes in front only when
        // several are in use, to tell the lines apart.
        Print(stdout, (hashers.size() > 1 ? Utf8ToU(h.name) + u" " : UString()) + hex + u"  " +
                          NameFor(stdout, name));
    }
}
