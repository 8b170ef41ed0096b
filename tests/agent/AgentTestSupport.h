/*
 * Gives tests a real agent working on a small archive. Set-up puts a fake format library into a
 * temporary folder and loads the registry from it; OpenItems then writes the archive and opens it
 * through that registry, and the static helpers read the resulting folders.
 */
#pragma once
// An agent opened on a fake-format archive written at test time.
#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"
#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolder.h"

namespace agent_test {

using namespace archive_test;

class AgentFixture : public testing::Test {
  protected:
    void SetUp() override {
        CopyFile(FakeLib(1), m_libDir / "tn.so");
        FormatRegistryOptions o;
        o.programFolder = m_libDir.U();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the formats.
        ASSERT_EQ(m_reg->Load(o), S_OK);
    }
    /// Writes the items as a fake archive and opens its root folder.
    ComPtr<ArchiveFolder> OpenItems(const std::vector<AlphaItem>& items) {
        WriteFile(m_dir / "t.alp", MakeAlpha(items));
        m_agent = MakeCom<ArchiveAgent>();
        m_agent->SetRegistry(m_reg);
        UString type;
        // EXPECT is used because ASSERT needs a function returning void; after a failure the code
        // therefore goes on.
        EXPECT_EQ(m_agent->Open(nullptr, m_dir.U("t.alp"), u"", nullptr, type), S_OK);
        ComPtr<ArchiveFolder> root;
        EXPECT_EQ(m_agent->OpenRootFolder(root), S_OK);
        return root;
    }
    // Lists the names in index order and marks folders with a slash: a file "a" and a folder "b"
    // give "a" and "b/".
    static std::vector<std::string> Names(IPanelFolder* f) {
        uint32_t n = 0;
        EXPECT_EQ(f->ItemCount(&n), S_OK);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; i++) {
            PropVariant v;
            EXPECT_EQ(f->ItemProp(i, kpidName, &v), S_OK);
            UString s;
            v.GetText(s);
            PropVariant d;
            f->ItemProp(i, kpidIsDir, &d);
            bool isDir = false;
            d.GetBool(isDir);
            out.push_back(UToUtf8(s) + (isDir ? "/" : ""));
        }
        return out;
    }
    static uint64_t U64(IPanelFolder* f, uint32_t index, PROPID id) {
        PropVariant v;
        EXPECT_EQ(f->ItemProp(index, id, &v), S_OK);
        uint64_t x = 0;
        v.GetU64(x);
        return x;
    }
    static ComPtr<IPanelFolder> Child(IPanelFolder* f, const char16_t* name) {
        ComPtr<IPanelFolder> c;
        EXPECT_EQ(f->OpenChildByName(name, c.Out()), S_OK);
        return c;
    }

    // Members are destroyed in reverse order, so the agent and the registry are released before
    // the folders that hold their files.
    TempDir m_libDir, m_dir;
    ComPtr<FormatRegistry> m_reg = MakeCom<FormatRegistry>();
    ComPtr<ArchiveAgent> m_agent;
};

}  // namespace agent_test
