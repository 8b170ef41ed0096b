#pragma once
// The integration tests' name for the shared temporary folder.
#include "support/ScratchFolder.h"

class TestFolder final : public ScratchFolder {
  public:
    TestFolder() : ScratchFolder("tn-integration") {}

    const std::string& Path() const { return Disk(); }
    void Write(const std::string& name, const std::string& bytes) const { File(name, bytes); }
};
