#pragma once
// The tool's jobs: the command line and its file list in, the work done through the host
// layers, messages and results through a reporter (the terminal's, or the windows'), an
// exit code out.
//
// Thread contract: a job runs on one thread (the tool's main thread on the terminal, the
// progress worker's with windows); its reporter's calls come from that thread.
#include <vector>

#include "base/UString.h"
#include "compressor/ToolArgs.h"
#include "compressor/ToolReporter.h"

/// Reads the command line (and the shared file list it names, posting its event), runs
/// the job and returns the exit code.
int RunToolCommandLine(const std::vector<UString>& args);

/// Parses the command line and reads its shared file list (posting its event). Returns -1
/// to go on with `args` and `files`, or the exit code of a refused command line.
int PrepareToolJob(const std::vector<UString>& argv, ToolArgs& args, std::vector<UString>& files);

/// The folder an extraction of `archive` writes to: -o (with "*" standing for the archive's
/// own folder name), else the archive's folder; absolute, with a trailing "/".
UString OutputFolderFor(const ToolArgs& args, const UString& archive);

/// The archive path an Add without a given name proposes for `files`.
UString ProposedArchivePath(const ToolArgs& args, const std::vector<UString>& files);

/// Runs a parsed job whose file list is `files` (archives for x and t, sources for a and
/// h) on the terminal. Exposed for the dialogs, which fill in the arguments first.
int RunToolJob(const ToolArgs& args, const std::vector<UString>& files);
/// The same job reporting through `reporter` (the windows' reporter runs it on the
/// progress worker's thread).
int RunToolJob(const ToolArgs& args, const std::vector<UString>& files, IToolReporter& reporter);

/// The format choice of an Add: the archive format, an optional compressor around it,
/// and the extension a new archive gets.
struct ArchiveFormatChoice {
    UString format;        // registry name: zip, tar, tn
    UString streamFormat;  // gzip, bzip2, xz, zstd for a compressed tar; else empty
    UString extension;     // ".zip", ".tar.gz", ...
    bool canEncrypt = false;
};

/// The choice for a "-t" type (zip, tar, tn, gzip/tgz/tar.gz, bzip2/tar.bz2, xz/tar.xz,
/// zstd/tar.zst); false for any other.
[[nodiscard]] bool FormatForType(UStringView type, ArchiveFormatChoice& out);
/// The choice an archive name implies by its extension; false when it implies none.
[[nodiscard]] bool FormatForName(UStringView name, ArchiveFormatChoice& out);
