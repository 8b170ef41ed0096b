#pragma once
// The folder tests' name for the shared temporary folder: paths as std::string with "/"
// between the root and the relative part ("" = the root, with a trailing "/").
#include "support/ScratchFolder.h"

class TestTree : public ScratchFolder {
  public:
    TestTree() : ScratchFolder("tn-spine") {}

    /// Absolute path of a relative one ("" = the root, with a trailing "/").
    std::string Path(const std::string& rel = "") const { return Disk(rel); }
    UString UPath(const std::string& rel = "") const { return U(rel); }
};
