// Help topics to files and the browser's command.
#include <gtest/gtest.h>

#include "TestFolder.h"
#include "integration/HelpPages.h"

namespace {

TEST(HelpPagesTest, TopicsResolveInEitherCaseWithTheirFragment) {
    TestFolder dir;
    dir.Write("help/FM/options.htm", "<html></html>");
    dir.Write("help/start.htm", "x");
    const std::string help = dir.Disk("help");

    // The topic's "fm" matches the folder "FM", and the path comes back in the spelling used on
    // disk. The part after # is split off before the search.
    auto page = ResolveHelpPage(help, "fm/options.htm#folders");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, dir.Disk("help/FM/options.htm"));
    EXPECT_EQ(page->fragment, "folders");
    ASSERT_TRUE(ResolveHelpPage(help + "/", "start.htm"));

    // A ".." is refused even where the result, as in FM/../start.htm, would be an existing page
    // inside the help folder.
    for (const char* bad : {"", "/etc/passwd", "../help/start.htm", "FM/../start.htm",
                            "FM//options.htm", "FM/", "FM", "FM/missing.htm"})
        EXPECT_FALSE(ResolveHelpPage(help, bad)) << bad;
}

TEST(HelpPagesTest, TheBrowserGetsOneEncodedAddress) {
    const HelpPage page{"/opt/my help/FM/a#b.htm", "sec tion"};
    const std::vector<std::string> argv = HelpOpenCommand(page);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "xdg-open");
    // The # in the file name becomes %23, or the browser would start the fragment there.
    EXPECT_EQ(argv[1], "file:///opt/my%20help/FM/a%23b.htm#sec%20tion");
}

}  // namespace
