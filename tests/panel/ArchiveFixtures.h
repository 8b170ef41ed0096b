#pragma once
// Archives made at test time with the system's archivers, the real format library found
// through TN_TEST_BIN, and an opener over it. Shared by the panel and view tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agent/ArchiveOpener.h"
#include "archive/FormatRegistry.h"
#include "folders/TestTree.h"

namespace arcfix {

using test_support::RunIn;

/// The registry of the built tn.so, or null (the test is then skipped).
inline ComPtr<FormatRegistry> RealRegistry() {
    static ComPtr<FormatRegistry> registry = [] {
        const char* bin = std::getenv("TN_TEST_BIN");
        ComPtr<FormatRegistry> r;
        if (!bin)
            return r;
        auto reg = MakeCom<FormatRegistry>();
        FormatRegistryOptions o;
        o.programFolder = Utf8ToU(std::string(bin) + "/");
        if (reg->Load(o) == S_OK && !reg->Formats().empty())
            r = reg;
        return r;
    }();
    return registry;
}

/// A folder "work/" with archives of one small tree ("docs/readme.txt",
/// "docs/deep/d.txt", "top.txt") in several formats, and the odd cases:
///   a.zip b.tar.gz c.tar.zst d.tn e.iso   the tree
///   nested.zip  holding mid.tar.gz holding a.zip
///   trunc.zip   the first 300 bytes of a.zip
///   cdbad.zip   a.zip with a damaged central directory
///   enc.zip     the tree, data encrypted with the password "secret"
///   plain.dat   not an archive
class ArchiveTree {
  public:
    ArchiveTree() {
        tree.File("src/docs/readme.txt", "hello\n");
        tree.File("src/docs/deep/d.txt", "deep\n");
        tree.File("src/top.txt", std::string(3000, 't'));
        tree.File("work/plain.dat", "plain text, no archive\n");
        const std::string src = tree.Path("src");
        const std::string w = tree.Path("work");
        ok = RunIn(src, "zip -qrX '" + w + "/a.zip' docs top.txt") &&
             RunIn(src, "tar -czf '" + w + "/b.tar.gz' docs top.txt") &&
             RunIn(src, "tar -cf - docs top.txt | zstd -q -o '" + w + "/c.tar.zst'") &&
             RunIn(src, "bsdtar --format 7zip -cf '" + w + "/d.tn' docs top.txt") &&
             RunIn(src, "bsdtar --format iso9660 -cf '" + w + "/e.iso' docs top.txt") &&
             RunIn(src, "zip -qrX -e -P secret '" + w + "/enc.zip' docs top.txt") &&
             RunIn(w, "head -c 300 a.zip > trunc.zip") &&
             RunIn(w,
                   "mkdir -p n && cp a.zip n/ && cd n && tar -czf mid.tar.gz a.zip && "
                   "zip -qX ../nested.zip mid.tar.gz && cd .. && rm -r n");
        // A central directory whose first entry is garbled.
        std::string zip = tree.Read("work/a.zip");
        const size_t cd = zip.find("PK\x01\x02");
        ok = ok && cd != std::string::npos;
        if (ok) {
            zip.replace(cd + 10, 30, std::string(30, '\xff'));
            tree.File("work/cdbad.zip", zip);
        }
    }
    /// Displayed path of a name under "work/".
    UString U(const std::string& rel = "") const { return tree.UPath("work/" + rel); }

    TestTree tree;
    bool ok = false;
};

/// Number of "tnO" folders in $TMPDIR (temporary copies of nested archives).
inline int TempCopyCount() {
    const char* tmp = std::getenv("TMPDIR");
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp && *tmp ? tmp : "/tmp", ec))
        n += e.path().filename().string().rfind("tnO", 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace arcfix
