#pragma once
// Starting other programs: always an argument vector (posix_spawnp), never a shell, so a
// name with blanks, quotes or newlines reaches the program as one argument.
//
// Thread contract: callable from any thread.
#include <string>
#include <vector>

/// Runs `argv` (argv[0] looked up in PATH) and waits for it. The exit status, or -1 with
/// errno set when it could not be started or ended by a signal.
int RunProgramAndWait(const std::vector<std::string>& argv);
/// Starts `argv` without waiting for it (a background thread reaps it). False with errno
/// set when it could not be started.
bool StartProgramDetached(const std::vector<std::string>& argv);
