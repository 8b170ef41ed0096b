/*
 * Runs whole searches over a small tree on disk that holds a link loop, a zip and a tar.gz with
 * the same zip inside. The fixture builds the tree anew for each test, and its Search helper takes
 * a job from options through Start, Wait and Take to a set of names that can be compared. Tests
 * that look past the names read the hits and the counts as well. The later ones start a search
 * inside an archive, copy matches out through a results folder and compare sizes and times with
 * and without a filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "agent/ArchiveSinks.h"
#include "folders/TestTree.h"
#include "tools/SearchJob.h"
#include "tools/SearchResultsFolder.h"

namespace {

using test_support::RunIn;

// The static is filled on the first call and shared by every test in the process. A failure is
// kept too: with TN_TEST_BIN unset, or a load that yields no formats, each later call returns the
// same null pointer.
ComPtr<FormatRegistry> RealRegistry() {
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

/// A tree with a link loop and archives:
///   docs/readme.txt        "hello needle"
///   docs/sub/deep/x.log
///   docs/sub/loop -> ..    (a link back up)
///   photos.zip             img/a.jpg, notes.txt "a needle in a zip"
///   backup.tar.gz          2019/photos.zip (the same zip)
class FileSearchTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can use the registry
        // without checking it for null.
        if (!RealRegistry())
            GTEST_SKIP() << "no format library";
        t.File("docs/readme.txt", "first\nhello needle\n");
        t.File("docs/sub/deep/x.log", "nothing here\n");
        // The length is given because the bytes hold a NUL; built from the literal alone, the
        // string would stop after three bytes instead of eight.
        t.File("src/img/a.jpg", std::string("\xFF\xD8\xFF\0jpeg", 8));
        t.File("src/notes.txt", "a needle in a zip\n");
        ASSERT_TRUE(t.Run("ln -s .. docs/sub/loop"));
        // Zipping from within src keeps "src/" out of the stored names, so the expected paths
        // begin at img/ and notes.txt.
        ASSERT_TRUE(RunIn(t.Path("src"), "zip -qrX ../photos.zip img notes.txt"));
        // Removing b and src leaves a.jpg and notes.txt reachable through the archives alone, so a
        // hit on either proves that an archive was opened. Eight items remain on disk, a number
        // the result cap test relies on.
        ASSERT_TRUE(
            t.Run("mkdir -p b/2019 && cp photos.zip b/2019/ && tar -czf backup.tar.gz -C b "
                  "2019 && rm -r b src"));
    }
    // The start folder is set before `setup` runs, so a test may replace it. Names come back
    // relative to the start, folders with a trailing "/"; being a set, the result hides order and
    // duplicates, and tests that care about those ask for `hitsOut`.
    std::set<std::string> Search(const std::function<void(SearchOptions&)>& setup,
                                 SearchCounts* counts = nullptr,
                                 std::vector<SearchHit>* hitsOut = nullptr) {
        SearchOptions o;
        o.startFolder = t.UPath("");
        setup(o);
        SearchJob job(o);
        job.SetRegistry(RealRegistry());
        UString error;
        // EXPECT is used since a gtest ASSERT cannot stand in a function that returns a value; a
        // failed start is recorded and the helper carries on.
        EXPECT_TRUE(job.Start(error)) << UToUtf8(error);
        job.Wait();
        EXPECT_EQ(job.Result(), S_OK);
        std::vector<SearchHit> hits;
        std::vector<UString> problems;
        job.Take(hits, problems);
        std::set<std::string> out;
        for (const SearchHit& h : hits) out.insert(UToUtf8(h.relPath) + (h.isDir ? "/" : ""));
        if (counts)
            *counts = job.Counts();
        if (hitsOut)
            *hitsOut = hits;
        return out;
    }
    TestTree t;
};

using Set = std::set<std::string>;
// Stands in a hit's relative path between an archive and the path inside it, once per archive
// entered.
const std::string kSep = " \u203A ";

TEST_F(FileSearchTest, NamesContentsKindsDepthAndArchives) {
    struct Case {
        const char* what;
        std::function<void(SearchOptions&)> setup;
        Set expected;
    };
    const Case cases[] = {
        {"names on disk",
         [](SearchOptions& o) { o.names.masks = u"*.txt;*.log"; },
         {"docs/readme.txt", "docs/sub/deep/x.log"}},
        {"excluded", [](SearchOptions& o) { o.names.excludeMasks = u"*.gz;*.zip;docs"; }, {}},
        {"depth limit",
         [](SearchOptions& o) {
             o.names.masks = u"*.txt;*.log";
             // One level down reaches docs/readme.txt but not x.log, which lies in docs/sub/deep.
             o.maxDepth = 1;
         },
         {"docs/readme.txt"}},
        {"folders only",
         [](SearchOptions& o) {
             o.files = false;
             // Links have a switch of their own: docs/sub/loop points to a folder and would
             // otherwise be able to join the list.
             o.links = false;
         },
         {"docs/", "docs/sub/", "docs/sub/deep/"}},
        {"links only",
         [](SearchOptions& o) {
             o.files = false;
             o.folders = false;
         },
         {"docs/sub/loop/"}},
        {"archives on disk",
         [](SearchOptions& o) {
             o.names.masks = u"*.jpg;*.zip";
             // Both archives on disk are opened, but the zip inside the tar is not: it shows up as
             // a name that matches *.zip, without its a.jpg.
             o.archives = SearchArchives::OnDisk;
         },
         {"photos.zip", "photos.zip" + kSep + "img/a.jpg",
          "backup.tar.gz" + kSep + "2019/photos.zip"}},
        {"nested archives",
         [](SearchOptions& o) {
             o.names.masks = u"a.jpg";
             o.archives = SearchArchives::Nested;
         },
         {"photos.zip" + kSep + "img/a.jpg",
          "backup.tar.gz" + kSep + "2019/photos.zip" + kSep + "img/a.jpg"}},
        {"nesting depth 0",
         [](SearchOptions& o) {
             o.names.masks = u"a.jpg";
             o.archives = SearchArchives::Nested;
             // Depth counts archives within archives, so 0 still opens photos.zip on disk and
             // leaves out the copy in backup.tar.gz.
             o.archiveDepth = 0;
         },
         {"photos.zip" + kSep + "img/a.jpg"}},
        {"contents with archives",
         [](SearchOptions& o) {
             // Upper case on purpose: the files hold "needle", so the hits show that case is
             // ignored unless asked for.
             o.text.text = u"NEEDLE";
             o.archives = SearchArchives::Nested;
         },
         {"docs/readme.txt", "photos.zip" + kSep + "notes.txt",
          "backup.tar.gz" + kSep + "2019/photos.zip" + kSep + "notes.txt"}},
        {"size range",
         [](SearchOptions& o) {
             o.names.masks = u"*.txt;*.log";
             // The limit falls between the two candidates: x.log has 13 bytes and readme.txt 19.
             o.minSize = 14;
             o.maxSize = 100;
         },
         {"docs/readme.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Search(c.setup), c.expected) << c.what;
}

TEST_F(FileSearchTest, LinksAreFollowedOnlyWhenAskedAndLoopsEnd) {
    SearchCounts counts;
    EXPECT_EQ(Search([](SearchOptions& o) { o.names.masks = u"x.log"; }, &counts),
              Set{"docs/sub/deep/x.log"});
    // The start folder counts as well: start, docs, docs/sub and docs/sub/deep.
    EXPECT_EQ(counts.folders, 4u);
    // Followed, the loop leads back to the start, which was entered already.
    EXPECT_EQ(Search(
                  [](SearchOptions& o) {
                      o.names.masks = u"x.log";
                      o.followLinks = true;
                  },
                  &counts),
              Set{"docs/sub/deep/x.log"});
    // The loop link resolves to docs, a folder already entered, so following it adds neither a
    // folder to the count nor a second x.log.
    EXPECT_EQ(counts.folders, 4u);
}

TEST_F(FileSearchTest, HitsCarryTheirPanelFolderLineAndCounts) {
    SearchCounts counts;
    std::vector<SearchHit> hits;
    Search(
        [](SearchOptions& o) {
            o.text.text = u"needle";
            o.names.masks = u"notes.txt";
            o.archives = SearchArchives::Nested;
        },
        &counts, &hits);
    ASSERT_EQ(hits.size(), 2u);
    // Sorting by folder fixes which hit is which, so the checks below don't depend on the order in
    // which the search finds them.
    std::sort(hits.begin(), hits.end(),
              [](const SearchHit& a, const SearchHit& b) { return a.folderPath < b.folderPath; });
    // The folder path treats archives as plain path parts joined by "/", unlike the relative path
    // with its separator, so a panel can open it directly.
    EXPECT_EQ(hits[0].folderPath, t.UPath("backup.tar.gz/2019/photos.zip/"));
    EXPECT_EQ(hits[1].folderPath, t.UPath("photos.zip/"));
    EXPECT_EQ(hits[1].line, u"a needle in a zip");
    EXPECT_TRUE(hits[1].inArchive);
    // photos.zip, backup.tar.gz and the zip inside it. The mask notes.txt matches none of these
    // names, so masks choose the hits and not which archives get opened.
    EXPECT_EQ(counts.archives, 3u);
    EXPECT_EQ(counts.matches, 2u);
}

TEST_F(FileSearchTest, ResultsBeyondTheCapAreCountedNotKept) {
    SearchCounts counts;
    // With no mask or text set, everything matches; archives count as plain files here because the
    // default does not look into them.
    const Set found = Search([](SearchOptions& o) { o.resultCap = 2; }, &counts);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(counts.matches, 8u);  // every item of the tree
}

TEST_F(FileSearchTest, BadInputIsReported) {
    SearchOptions o;
    o.startFolder = t.UPath("missing");
    SearchJob job(o);
    UString error;
    // A missing start folder is not noticed by Start; it comes out as the job's result once the
    // run has ended.
    ASSERT_TRUE(job.Start(error));
    job.Wait();
    EXPECT_EQ(job.Result(), HResultFromErrno(ENOENT));

    o.text.text = u"[";
    o.text.regex = true;
    SearchJob bad(o);
    // A pattern that does not compile is refused before any search begins, and the message opens
    // with the field at fault.
    EXPECT_FALSE(bad.Start(error));
    EXPECT_EQ(error.substr(0, 6), u"Text: ");
}

TEST_F(FileSearchTest, DamagedArchiveIsListedAndTheSearchGoesOn) {
    // The first 100 bytes lose the zip's central directory, which sits at the end of the file,
    // while the name still marks it as an archive.
    ASSERT_TRUE(t.Run("head -c 100 photos.zip > broken.zip"));
    SearchOptions o;
    o.startFolder = t.UPath("");
    o.names.masks = u"readme.txt";
    o.archives = SearchArchives::Nested;
    SearchJob job(o);
    job.SetRegistry(RealRegistry());
    UString error;
    ASSERT_TRUE(job.Start(error));
    job.Wait();
    std::vector<SearchHit> hits;
    std::vector<UString> problems;
    job.Take(hits, problems);
    // One unreadable archive must not cost the other results: the match in docs is still delivered
    // and the job as a whole succeeds.
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_EQ(job.Result(), S_OK);
}

}  // namespace

namespace {

// Names are relative to the start even when that lies in an archive, so the separator appears just
// for archives entered below it. Starting at backup.tar.gz/2019 gives "photos.zip", the separator
// and "notes.txt"; starting within that zip gives a bare "a.jpg". Starts are given both with and
// without a trailing "/".
TEST_F(FileSearchTest, StartsInsideAnArchiveAndInsideANestedOne) {
    struct Case {
        const char* start;
        const char16_t* masks;
        const char16_t* text;
        Set expected;
        const char* folder;  // of the first hit
    };
    const Case cases[] = {
        {"photos.zip", u"*", u"", {"img/", "img/a.jpg", "notes.txt"}, "photos.zip/"},
        {"photos.zip/img/", u"*.jpg", u"", {"a.jpg"}, "photos.zip/img/"},
        {"backup.tar.gz/2019/photos.zip/img",
         u"*",
         u"",
         {"a.jpg"},
         "backup.tar.gz/2019/photos.zip/img/"},
        {"backup.tar.gz/2019",
         u"*",
         u"needle",
         {"photos.zip" + kSep + "notes.txt"},
         "backup.tar.gz/2019/photos.zip/"},
    };
    for (const Case& c : cases) {
        std::vector<SearchHit> hits;
        const Set found = Search(
            [&](SearchOptions& o) {
                o.startFolder = t.UPath(c.start);
                o.names.masks = c.masks;
                o.text.text = c.text;
                o.archives = SearchArchives::Nested;
            },
            nullptr, &hits);
        EXPECT_EQ(found, c.expected) << c.start;
        // Stops here on an empty list, since the next check reads the first hit.
        ASSERT_FALSE(hits.empty()) << c.start;
        EXPECT_EQ(hits[0].folderPath, t.UPath(c.folder)) << c.start;
    }
}

}  // namespace

namespace {

/// Counts the replace questions and collects error lines.
class CopySinkFake final : public ComObject<ArchiveExtractSink, ICopyOutSink> {
  public:
    int replaceAsked = 0;
    std::vector<std::string> messages;
    // The progress calls answer S_OK throughout, so the sink never breaks off a copy.
    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT AskReplace(const char16_t*, const FILETIME*, const uint64_t*, const char16_t*,
                       const FILETIME*, const uint64_t*, int32_t* answer) override {
        replaceAsked++;
        *answer = 1;
        return S_OK;
    }
    HRESULT BeginItem(const char16_t*, int32_t, int32_t, const uint64_t*) override { return S_OK; }
    HRESULT ReportError(const char16_t* text) override {
        messages.push_back(UToUtf8(text));
        return S_OK;
    }
    HRESULT EndItem(int32_t, int32_t) override { return S_OK; }
    // Accepts the requested name by handing back a newly allocated copy, which the caller has to
    // free. These questions are not counted in `replaceAsked`.
    HRESULT AskOverwrite(const char16_t*, int32_t, const FILETIME*, const uint64_t*,
                         const char16_t* request, BSTR* result, int32_t* write) override {
        *result = SysAllocString(request);
        *write = 1;
        return S_OK;
    }
    // Goes to the same list as the errors, so an empty `messages` rules out both kinds of report.
    HRESULT ReportMessage(const char16_t* text) override { return ReportError(text); }
    HRESULT ReportCurrentPath(const char16_t*) override { return S_OK; }
    HRESULT ReportFileCount(uint64_t) override { return S_OK; }
};

TEST_F(FileSearchTest, ResultsCopyOutThroughTheFolderThatHoldsEachMatch) {
    std::vector<SearchHit> hits;
    Search(
        [](SearchOptions& o) {
            o.names.masks = u"notes.txt;readme.txt";
            o.archives = SearchArchives::Nested;
        },
        nullptr, &hits);
    ASSERT_EQ(hits.size(), 3u);
    auto results = MakeCom<SearchResultsFolder>(t.UPath(""), u"Line", false);
    results->SetRegistry(RealRegistry());
    results->Append(hits);
    t.Folder("out");
    auto sink = MakeCom<CopySinkFake>();
    for (uint32_t i = 0; i < 3; i++) {
        // Each match gets a folder of its own, because two of the three are called notes.txt and
        // would otherwise collide and raise a replace question.
        const UString dest = t.UPath("out/" + std::to_string(i) + "/");
        t.Folder("out/" + std::to_string(i));
        // `&i` with a count of 1 passes the loop index as a one-element list, so each call copies
        // a single result from whichever folder or archive holds it.
        EXPECT_EQ(results->CopyOut(0, &i, 1, 1, 0, dest.c_str(), sink.Get()), S_OK);
    }
    EXPECT_EQ(sink->replaceAsked, 0);
    EXPECT_TRUE(sink->messages.empty());
    // A multiset, as both notes.txt files have the same bytes and a set would merge them. The
    // order of the hits is not fixed, so both names are tried in each folder; three of the six
    // should exist.
    std::multiset<std::string> files;
    for (const char* name : {"0/notes.txt", "1/notes.txt", "2/notes.txt", "0/readme.txt",
                             "1/readme.txt", "2/readme.txt"})
        if (t.Exists("out/" + std::string(name)))
            files.insert(t.Read("out/" + std::string(name)));
    EXPECT_EQ(files, (std::multiset<std::string>{"a needle in a zip\n", "a needle in a zip\n",
                                                 "first\nhello needle\n"}));
}

}  // namespace

// A name search with no size or time filter takes kinds from the directory entries; its
// matches must still show the same size and time as a search that looks up every entry.
TEST_F(FileSearchTest, MatchesShowSizeAndTimeWithoutAFilterOnThem) {
    t.File("sized/blob.dat", std::string(1234, 'x'));
    ASSERT_TRUE(t.Run("touch -d @1600000000 sized/blob.dat && ln -s blob.dat sized/blob.lnk"));
    // Both passes must meet the same checks; a minimum of 1 byte excludes neither item and serves
    // just to turn the size filter on.
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "with a size filter" : "without filters");
        std::vector<SearchHit> hits;
        Search(
            [&](SearchOptions& o) {
                o.names.masks = u"blob*";
                if (filtered)
                    o.minSize = 1;
            },
            nullptr, &hits);
        std::map<std::string, const SearchHit*> byName;
        // The map points into `hits`, which must stay unchanged while it is in use.
        for (const SearchHit& h : hits) byName[UToUtf8(h.name)] = &h;
        // Checked first because operator[] on a missing name would insert a null pointer, which
        // the next line would follow.
        ASSERT_TRUE(byName.count("blob.dat"));
        EXPECT_EQ(byName["blob.dat"]->size, 1234u);
        EXPECT_EQ(byName["blob.dat"]->mtime.UnixSeconds(), 1600000000);
        EXPECT_FALSE(byName["blob.dat"]->isDir);
        ASSERT_TRUE(byName.count("blob.lnk"));
        EXPECT_TRUE(byName["blob.lnk"]->isLink);
        // The link is made after the touch and has a time of its own, so no exact value is
        // expected, just that one was filled in.
        EXPECT_NE(byName["blob.lnk"]->mtime.UnixSeconds(), 0);
    }
}
