/*
 * Checks how an ArchiveOpener opens an archive either from a file on disk or from an item of an
 * archive that is already open. A request with only a path reads the disk, while one with a parent
 * folder and an item name reads the item, directly from its stream where possible and through a
 * temporary copy otherwise. The result carries the root folder and a level state, and that state
 * owns the temporary copy. The return codes tell apart a file that is no archive, a missing one
 * and an item whose data cannot be read.
 */
#include "agent/ArchiveOpener.h"

#include "AgentTestSupport.h"

namespace {

using namespace agent_test;
using ArchiveOpenerTest = AgentFixture;

// The nested archive's root shows only the folder deep, which has no entry of its own. Seeing it
// proves that the inner archive was opened and not the outer one.
const std::string kInner = MakeAlpha({{"deep/inside.txt", false, "in"}});

TEST_F(ArchiveOpenerTest, OpensAFileOnDisk) {
    WriteFile(m_dir / "a.alp", MakeAlpha({{"x.txt", false, "1"}}));
    ArchiveOpener opener(nullptr);
    opener.SetRegistry(m_reg);
    ArchiveOpenRequest req;
    req.filePath = m_dir.U("a.alp");
    req.archiveName = u"a.alp";
    ArchiveOpenResult res;
    ASSERT_EQ(opener.OpenAsArchive(req, res), S_OK);
    ASSERT_TRUE(res.rootFolder);
    EXPECT_TRUE(res.state);
    EXPECT_EQ(Names(res.rootFolder.Get()), (std::vector<std::string>{"x.txt"}));

    WriteFile(m_dir / "n.txt", "no archive here");
    // The same request and result objects are used again, so this also checks that a failed open
    // clears the root folder left by the successful one.
    req.filePath = m_dir.U("n.txt");
    EXPECT_EQ(opener.OpenAsArchive(req, res), S_FALSE);
    EXPECT_FALSE(res.rootFolder);
    req.filePath = m_dir.U("gone.alp");
    EXPECT_EQ(opener.OpenAsArchive(req, res), HResultFromErrno(ENOENT));
}

TEST_F(ArchiveOpenerTest, BrokenArchiveGivesTheErrorText) {
    std::string broken = MakeAlpha({{"x.txt", false, "1"}});
    // Cutting the last three bytes leaves a start that can still be recognised but a body that
    // ends too early, so there is an error to describe.
    broken.resize(broken.size() - 3);
    WriteFile(m_dir / "b.alp", broken);
    // Returns each text as its id in angle brackets, which keeps the expected message independent
    // of language and wording. The result shows the two ids in order, one per line.
    struct BracketTexts final : ITextSource {
        UString Text(uint32_t id) const override { return u"<" + UFromU64(id) + u">"; }
        UString FileText(uint32_t id) const override { return Text(id); }
    } texts;
    ArchiveOpener opener(nullptr, &texts);
    opener.SetRegistry(m_reg);
    ArchiveOpenRequest req;
    req.filePath = m_dir.U("b.alp");
    ArchiveOpenResult res;
    EXPECT_EQ(opener.OpenAsArchive(req, res), S_FALSE);
    EXPECT_EQ(res.errorMessage, u"<3728>\n<3725>") << "Headers Error, Unexpected end of data";
}

TEST_F(ArchiveOpenerTest, NestedItemOpensFromItsStream) {
    auto root = OpenItems({{"in.alp", false, kInner}});
    ArchiveOpener opener(nullptr);
    ArchiveOpenRequest req;
    // No registry is set on this opener: the folder of the open archive is the starting point. The
    // path below runs through t.alp and names nothing that exists on disk.
    req.parentFolder = root;
    req.archiveName = u"in.alp";
    req.filePath = m_dir.U("t.alp/in.alp");
    ArchiveOpenResult res;
    ASSERT_EQ(opener.OpenAsArchive(req, res), S_OK);
    EXPECT_EQ(Names(res.rootFolder.Get()), (std::vector<std::string>{"deep/"}));
    // The result exposes the state through a base type, and the cast gives access to its temporary
    // folder and file.
    auto* state = static_cast<ArchiveLevelState*>(res.state.get());
    EXPECT_FALSE(state->tempFolder) << "no copy on disk was needed";
}

TEST_F(ArchiveOpenerTest, NestedItemWithBrokenDataSaysSo) {
    auto root = OpenItems({{"in.alp", false, MakeAlpha({{"a.txt", false, "aa!BADaa"}})}});
    ArchiveOpener opener(nullptr);
    ArchiveOpenRequest req;
    req.parentFolder = root;
    req.archiveName = u"in.alp";
    req.filePath = m_dir.U("t.alp/in.alp");
    ArchiveOpenResult res;
    // The item is found but its bytes cannot be read, so the answer is the item's own data error.
    // S_FALSE would wrongly say that the item was read and is no archive.
    EXPECT_EQ(opener.OpenAsArchive(req, res), ItemReadFailed(kOpDataError));
    EXPECT_FALSE(res.encrypted);
}

TEST_F(ArchiveOpenerTest, NestedItemWithoutSeekableStreamGoesToATemporaryCopy) {
    // The bytes are the same kInner as in the direct case. The name in.seq is what differs, and
    // here the item ends up in a temporary copy.
    auto root = OpenItems({{"in.seq", false, kInner}});
    ArchiveOpener opener(nullptr);
    ArchiveOpenRequest req;
    req.parentFolder = root;
    req.archiveName = u"in.seq";
    req.filePath = m_dir.U("t.alp/in.seq");
    ArchiveOpenResult res;
    ASSERT_EQ(opener.OpenAsArchive(req, res), S_OK);
    EXPECT_EQ(Names(res.rootFolder.Get()), (std::vector<std::string>{"deep/"}));
    auto* state = static_cast<ArchiveLevelState*>(res.state.get());
    ASSERT_TRUE(state->tempFolder);
    const std::string folder = UToUtf8(state->tempFolder->GetPath());
    EXPECT_NE(folder.find("/tnO"), std::string::npos);
    EXPECT_EQ(ReadFile(UToUtf8(state->tempFile)), kInner);
    EXPECT_FALSE(state->TempFileChanged());
    // One byte more is enough to count as changed. The unchanged copy was checked first, so the
    // answer really switches from false to true.
    WriteFile(UToUtf8(state->tempFile), kInner + "x");
    EXPECT_TRUE(state->TempFileChanged()) << "the panel can offer to write it back";

    // The folder object and the level state are both released before the check, since the copy
    // lives as long as its level is open.
    res.rootFolder = nullptr;
    res.state.reset();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "closing the level removes the copy";

    req.archiveName = u"missing";
    EXPECT_EQ(opener.OpenAsArchive(req, res), HResultFromErrno(ENOENT));
}

}  // namespace

namespace {

using namespace agent_test;

// Answers each password request with the current value of answer. The opener holds a pointer to
// this object, so the test can change the answer between two opens without building a new opener.
class PasswordUi final : public IOpenUi {
  public:
    HRESULT OpenSetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT OpenSetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT AskOpenPassword(UString& password) override {
        password = answer;
        return S_OK;
    }
    UString answer;
};

// An encrypted item that is no archive: the right password is not "wrong", a wrong one is
// reported as the item's own fault.
TEST(ArchiveOpenerReal, EncryptedItemThatIsNoArchive) {
    const std::string bin = RealLibFolder();
    if (bin.empty())
        GTEST_SKIP() << "tn.so not built";
    TempDir dir;
    WriteFile(dir / "plain.txt", "just text that is no archive at all");
    ASSERT_TRUE(RunIn(dir.Path(), "zip -q -P right enc.zip plain.txt"));
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = Utf8ToU(bin);
    ASSERT_EQ(reg->Load(o), S_OK);
    PasswordUi ui;
    ArchiveOpener opener(&ui);
    opener.SetRegistry(reg);
    const struct {
        const char16_t* password;
        bool readFails;
    } cases[] = {{u"right", false}, {u"wrong", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(UToUtf8(c.password));
        ArchiveOpenRequest outer;
        outer.filePath = dir.U("enc.zip");
        ArchiveOpenResult top;
        // The names in this zip are not encrypted, so the outer archive opens before the password
        // for the case is set. Opening it again for each case gives both passwords a new top
        // level.
        ASSERT_EQ(opener.OpenAsArchive(outer, top), S_OK);
        ui.answer = c.password;
        ArchiveOpenRequest req;
        req.parentFolder = top.rootFolder;
        req.archiveName = u"plain.txt";
        req.filePath = dir.U("enc.zip/plain.txt");
        ArchiveOpenResult res;
        const HRESULT hr = opener.OpenAsArchive(req, res);
        int32_t opResult = 0;
        if (c.readFails) {
            // The helper recognises a failed item read and puts the operation result into
            // opResult. With the right password the text decrypts well and is simply no archive,
            // hence S_FALSE in the other branch.
            EXPECT_TRUE(IsItemReadFailed(hr, opResult)) << std::hex << hr;
            EXPECT_TRUE(res.encrypted) << "the item is encrypted";
        } else {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_FALSE(res.encrypted) << "no password was asked for an archive";
        }
    }
}

}  // namespace
