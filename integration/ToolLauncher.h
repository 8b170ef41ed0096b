#pragma once
// Starts the compression tool for a request: the file list goes into a POSIX shared
// memory block "/tnMapN", the hand-shake is a named semaphore "/tnEventN" (both created
// exclusively, a taken name is retried with the next number, at most kToolNameAttempts
// times: names that others hold must not keep the window waiting), the tool is started with an
// argument vector, and the program waits as the request says: polling the tool's pidfd
// between 50 ms waits on the semaphore. Afterwards both names are removed.
//
// Thread contract: one Run at a time per launcher, on the window thread (it blocks only
// while the tool reads its list, or until it ends when the request asks so). A tool that
// is not waited for is reaped by a detached thread.
#include <functional>
#include <vector>

#include "base/HResult.h"
#include "integration/ToolRequest.h"

/// How many names Run tries for the shared block, and then for the semaphore, before it
/// gives up with EEXIST.
constexpr uint32_t kToolNameAttempts = 256;

class ToolLauncher final {
  public:
    /// `toolPath` empty: "tnG" in the program's folder.
    explicit ToolLauncher(UString toolPath = UString());

    /// Starts the tool for `request` with `paths` as its file list (ignored when the
    /// request has none). On failure `errorText` holds the text of the error box: the
    /// system's text of the error, a line feed and the tool's path.
    /// `onEnd`, when given, is called once the tool has ended (on the thread that reaps
    /// it, which may be a detached one: it must only hand the news over).
    [[nodiscard]] HRESULT Run(const ToolRequest& request, const std::vector<UString>& paths,
                              UString& errorText, std::function<void()> onEnd = {});
    const UString& ToolPath() const { return m_toolPath; }

    /// The seed of the name generator (the millisecond tick); tests fix it to force
    /// name collisions.
    void SetSeedSource(std::function<uint32_t()> seed) { m_seed = std::move(seed); }

  private:
    UString m_toolPath;
    std::function<uint32_t()> m_seed;
};

/// The text of the error box for a failed request.
UString ToolErrorText(HRESULT code, const UString& toolPath);

/// Starts `program` with `args` without waiting (a detached thread reaps it). False with
/// the error box text when it cannot be started.
bool StartDetached(const UString& program, const std::vector<UString>& args, UString& errorText);
