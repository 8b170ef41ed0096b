#pragma once
// The folder of the running program, from /proc/self/exe.
//
// Thread contract: free function, callable from any thread.
#include "base/UString.h"

/// The program's folder ending in "/", or "./" when it cannot be found.
UString GetProgramFolder();
