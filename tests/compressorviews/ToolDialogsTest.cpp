// The tool's dialogs, offscreen: what the user sets comes back as the job's arguments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "archive/FormatRegistry.h"
#include "compressor/ToolJobs.h"
#include "compressor/views/ToolDialogs.h"
#include "support/ScratchFolder.h"

namespace {

// The widgets are found by object name and driven like a user would, and the outcome is read from
// Result(). Renaming a widget in the dialog therefore breaks these tests at the pointer checks, or
// at a null pointer where the lookup is used directly.
TEST(ToolDialogsTest, TheAddDialogSetsFormatLevelAndPassword) {
    ToolArgs args;
    args.job = u'a';
    args.paths = {u"/src/more.txt"};
    AddDialog d(args, u"/tmp/x/photos.zip");
    auto* archive = d.findChild<QLineEdit*>("archive");
    auto* format = d.findChild<QComboBox*>("format");
    auto* password = d.findChild<QLineEdit*>("password");
    ASSERT_TRUE(archive && format && password);
    format->setCurrentText("tar.gz");
    // The suffix follows the format while the rest of the path stays: photos.zip becomes
    // photos.tar.gz and then photos.zip again, so the double suffix has to come off as a whole and
    // must not leave photos.tar.zip.
    EXPECT_EQ(archive->text(), "/tmp/x/photos.tar.gz");
    EXPECT_FALSE(password->isEnabled());  // tar cannot encrypt
    format->setCurrentText("zip");
    EXPECT_EQ(archive->text(), "/tmp/x/photos.zip");
    ASSERT_TRUE(password->isEnabled());
    QTest::keyClicks(password, "s3cret");
    d.findChild<QCheckBox*>("showPassword")->setChecked(true);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    d.findChild<QComboBox*>("encryption")->setCurrentText("ZipCrypto");
    // This is a position in the list, not a level: entry 5 for zip stands for level 9, as the
    // result shows below.
    d.findChild<QComboBox*>("level")->setCurrentIndex(5);
    d.findChild<QCheckBox*>("deleteAfter")->setChecked(true);
    const ToolArgs r = d.Result();
    EXPECT_EQ(r.type, u"zip");
    EXPECT_EQ(r.level, 9);
    // The archive goes in front of the paths the dialog was given, because an add job takes the
    // first path as its archive and the others as what to pack.
    EXPECT_EQ(r.paths, (std::vector<UString>{u"/tmp/x/photos.zip", u"/src/more.txt"}));
    EXPECT_TRUE(r.passwordGiven);
    EXPECT_EQ(r.password, u"s3cret");
    EXPECT_EQ(r.encryption, u"zipcrypto");
    EXPECT_TRUE(r.deleteAfter);
}

TEST(ToolDialogsTest, TheMethodComboFollowsTheFormat) {
    ToolArgs args;
    args.job = u'a';
    // The lower case spelling still selects the entry shown as "BZip2", so the match must ignore
    // case.
    args.method = u"bzip2";  // from -mm=
    AddDialog d(args, u"/tmp/x/a.zip");
    auto* format = d.findChild<QComboBox*>("format");
    auto* method = d.findChild<QComboBox*>("method");
    auto* level = d.findChild<QComboBox*>("level");
    ASSERT_TRUE(format && method && level);
    // Collects the entries in their order, so the comparisons below also fix which method stands
    // first.
    auto items = [](QComboBox* c) {
        QStringList l;
        for (int i = 0; i < c->count(); i++) l << c->itemText(i);
        return l;
    };
    EXPECT_EQ(items(method), QStringList({"Deflate", "Store", "BZip2", "LZMA", "XZ", "Zstd"}));
    EXPECT_EQ(method->currentText(), "BZip2");
    EXPECT_TRUE(method->isEnabled());
    // The same method stays chosen where the next format has it.
    format->setCurrentText("tn");
    EXPECT_EQ(items(method), QStringList({"LZMA2", "LZMA", "BZip2", "Deflate", "PPMd", "Copy"}));
    EXPECT_EQ(method->currentText(), "BZip2");
    method->setCurrentText("PPMd");
    // Looked up by value, since the position of a level depends on the format: tar.xz below has no
    // entry for level 0.
    level->setCurrentIndex(level->findData(7));
    ToolArgs r = d.Result();
    EXPECT_EQ(r.type, u"tn");
    EXPECT_EQ(r.method, u"PPMd");
    EXPECT_EQ(r.level, 7);
    // Store is a level and a method: choosing one chooses the other, both ways.
    level->setCurrentIndex(level->findData(0));
    EXPECT_EQ(method->currentText(), "Copy");
    method->setCurrentText("LZMA");
    // LZMA cannot stay at level 0, so the level moves to 5. The 7 chosen before the switch to Copy
    // does not come back.
    EXPECT_EQ(level->currentData().toInt(), 5);
    method->setCurrentText("Copy");
    r = d.Result();
    EXPECT_EQ(r.method, u"Copy");
    EXPECT_EQ(r.level, 0);
    // Formats with one method: that method, not to be changed; no Store level for a
    // compressor, and no level at all for a plain tar.
    format->setCurrentText("tar.xz");
    EXPECT_EQ(items(method), QStringList({"LZMA2"}));
    EXPECT_FALSE(method->isEnabled());
    EXPECT_EQ(level->findData(0), -1);
    EXPECT_TRUE(level->isEnabled());
    r = d.Result();
    // With a single method there is nothing to choose, so the result leaves the method empty and
    // does not name LZMA2.
    EXPECT_TRUE(r.method.empty());
    EXPECT_EQ(r.level, 1);  // the nearest to Store that the format has
    format->setCurrentText("tar");
    EXPECT_FALSE(method->isEnabled());
    EXPECT_FALSE(level->isEnabled());
    // A level of -1 means that none is set, which differs from 0, the level that stores.
    EXPECT_EQ(d.Result().level, -1);
    // Back to zip: Deflate, the default, at the level that was left.
    format->setCurrentText("zip");
    EXPECT_TRUE(method->isEnabled());
    level->setCurrentIndex(level->findData(9));
    EXPECT_EQ(method->currentText(), "Deflate");
    EXPECT_EQ(d.Result().level, 9);
}

TEST(ToolDialogsTest, TheChosenMethodReachesTheArchive) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "TN_TEST_BIN not set";
    FormatRegistryOptions options;
    options.programFolder = Utf8ToU(std::string(bin) + "/");
    ConfigureFormatRegistry(options, nullptr, nullptr);
    ScratchFolder dir("tool-dialog");
    std::string text;
    // The lines repeat after 97 numbers, which gives the compressor more than 50000 bytes of text
    // that packs well.
    for (int i = 0; text.size() < 50000; i++) text += "entry " + std::to_string(i % 97) + "\n";
    dir.File("src/a.txt", text);
    ToolArgs args;
    args.job = u'a';
    // No paths were given, so the result holds the archive alone. The file to pack goes to
    // RunToolJob as its second argument.
    AddDialog d(args, Utf8ToU(dir.Disk("out.zip")));
    d.findChild<QComboBox*>("method")->setCurrentText("XZ");
    auto* level = d.findChild<QComboBox*>("level");
    level->setCurrentIndex(level->findData(9));
    const ToolArgs r = d.Result();
    ASSERT_EQ(RunToolJob(r, {Utf8ToU(dir.Disk("src/a.txt"))}), kExitOk);
    ReleaseFormatRegistry();
    // The member's method in the central directory: XZ (95).
    const std::string zip = dir.Read("out.zip");
    // These four bytes open an entry of the central directory. Its method is a little-endian
    // 16-bit number at offset 10, while a local header has it at offset 8.
    const size_t cd = zip.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    // The casts keep a byte above 127 from being sign-extended where char is signed. The bytes
    // 0x5F and 0x00 give 95 | 0 << 8, which is 95.
    EXPECT_EQ(uint8_t(zip[cd + 10]) | uint8_t(zip[cd + 11]) << 8, 95);
    // A second reader unpacks the member where the machine has one. The exit status of the pipe is
    // that of cmp, so the content must match byte for byte.
    if (test_support::HaveTool("bsdtar")) {
        EXPECT_TRUE(test_support::RunIn(dir.Disk(), "bsdtar -xOf out.zip a.txt | cmp - src/a.txt"));
    }
}

// The box needs both the tn format and a password. The steps add one condition at a time and then
// take the password away again.
TEST(ToolDialogsTest, FileNamesAreEncryptedOnlyInTnWithAPassword) {
    ToolArgs args;
    args.job = u'a';
    AddDialog d(args, u"/tmp/x/photos.zip");
    auto* format = d.findChild<QComboBox*>("format");
    auto* password = d.findChild<QLineEdit*>("password");
    auto* names = d.findChild<QCheckBox*>("encryptNames");
    ASSERT_TRUE(format && password && names);
    EXPECT_FALSE(names->isEnabled());  // zip
    format->setCurrentText("tn");
    EXPECT_FALSE(names->isEnabled());                                  // no password yet
    EXPECT_FALSE(d.findChild<QComboBox*>("encryption")->isEnabled());  // tn has AES only
    QTest::keyClicks(password, "s3cret");
    ASSERT_TRUE(names->isEnabled());
    names->setChecked(true);
    ToolArgs r = d.Result();
    EXPECT_EQ(r.type, u"tn");
    EXPECT_EQ(r.encryptNames, 1);
    EXPECT_TRUE(r.passwordGiven);
    // The encryption selector is disabled for tn, so its text must not get into the result.
    EXPECT_TRUE(r.encryption.empty());
    password->clear();
    EXPECT_FALSE(names->isEnabled());
    // The box was ticked before the password went away. Once it is disabled the tick no longer
    // counts, and the result returns to -1, not set, instead of 1.
    EXPECT_EQ(d.Result().encryptNames, -1);
}

TEST(ToolDialogsTest, TheExtractDialogSetsFolderAndModes) {
    ToolArgs args;
    args.job = u'x';
    args.outputFolder = u"/out/*/";
    ExtractDialog d(args, {u"/used/last/", u"/used/before/"});
    auto* folder = d.findChild<QComboBox*>("outputFolder");
    ASSERT_NE(folder, nullptr);
    // The folder from the arguments is shown as given, with its star not yet replaced. It comes
    // before the folders used earlier and is not added to their list, which keeps two entries.
    EXPECT_EQ(folder->currentText(), "/out/*/");
    // The folders used before are offered; picking one fills the field.
    ASSERT_EQ(folder->count(), 2);
    folder->setCurrentIndex(1);
    EXPECT_EQ(d.Result().outputFolder, u"/used/before/");
    // This changes the text without picking an entry, so the current index may still point at a
    // folder used before. The result has to come from the text.
    folder->setEditText("/elsewhere/");
    // For both mode selectors the position in the list is itself the value in the result: 2 and 3
    // here.
    d.findChild<QComboBox*>("pathMode")->setCurrentIndex(2);
    d.findChild<QComboBox*>("overwriteMode")->setCurrentIndex(3);
    d.findChild<QCheckBox*>("eliminate")->setChecked(true);
    QTest::keyClicks(d.findChild<QLineEdit*>("password"), "pw");
    const ToolArgs r = d.Result();
    EXPECT_EQ(r.outputFolder, u"/elsewhere/");
    EXPECT_EQ(r.pathMode, 2);
    EXPECT_EQ(r.overwriteMode, 3);
    EXPECT_TRUE(r.eliminateDuplicates);
    EXPECT_EQ(r.password, u"pw");
}

// Update mode, path mode and volumes chosen in the dialog reach the job, which writes the
// volumes of a flat archive.
TEST(ToolDialogsTest, TheAddDialogsModesAndVolumesReachTheJob) {
    ScratchFolder dir("tn-adddialog");
    std::string data(5000, '\0');
    // The fixed seed gives the same bytes on each run. They hardly compress, so the number of
    // volumes at the end can be relied on; the top byte is taken because the low bits of such a
    // generator repeat quickly.
    uint32_t x = 7;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    dir.File("src/deep/big.bin", data);
    dir.File("src/small.txt", "small\n");
    ToolArgs args;
    args.job = u'a';
    args.paths = {dir.U("src")};
    AddDialog d(args, dir.U("v.zip"));
    auto* update = d.findChild<QComboBox*>("updateMode");
    auto* paths = d.findChild<QComboBox*>("addPathMode");
    auto* volumes = d.findChild<QComboBox*>("volumes");
    ASSERT_TRUE(update && paths && volumes);
    EXPECT_EQ(update->count(), 4);
    EXPECT_EQ(paths->count(), 3);
    EXPECT_TRUE(volumes->isEditable());
    // The presets of the Split dialog, parsed like the command line's sizes.
    volumes->setCurrentIndex(volumes->findText("700M - CD"));
    // The size is read from the front of the preset and the label after it is ignored: 700 *
    // 1048576 = 734003200.
    EXPECT_EQ(d.Result().volumeSizes, std::vector<uint64_t>{734003200});
    auto* ok = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // A size that does not parse keeps the dialog open after its message.
    volumes->setCurrentText("0");
    bool boxShown = false;
    QTimer closer;
    // The click on OK does not return while the message box is open, because the box runs its own
    // event loop. The timer fires inside that loop and closes the box, so it must be started
    // before the click; the check against d spares the dialog under test.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget(); box && box != &d) {
            boxShown = true;
            box->close();
        }
    });
    closer.start(10);
    d.show();
    ok->click();
    closer.stop();
    EXPECT_TRUE(boxShown);
    // The refusal must leave the dialog both unaccepted and on screen, so that the size can be
    // corrected, as the next steps do.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.isVisible());

    update->setCurrentIndex(1);
    paths->setCurrentIndex(2);
    volumes->setCurrentText("2k");
    ok->click();
    // The job below runs on this result, so there is no point in going on if the dialog refused
    // valid input.
    ASSERT_EQ(d.result(), QDialog::Accepted);
    const ToolArgs r = d.Result();
    EXPECT_EQ(r.updateMode, 1);
    EXPECT_EQ(r.addPathMode, 2);
    EXPECT_EQ(r.volumeSizes, std::vector<uint64_t>{2048});

    // The checks of the dialog above need no library and run everywhere. Only the job from here on
    // depends on it.
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "no format library";
    FormatRegistryOptions options;
    options.programFolder = Utf8ToU(std::string(bin) + "/");
    ConfigureFormatRegistry(options, nullptr, nullptr);
    // The second argument stays empty because the folder to pack is already in the result, behind
    // the archive's path.
    ASSERT_EQ(RunToolJob(r, {}), kExitOk);
    ReleaseFormatRegistry();
    // The 5000 bytes that do not compress fill two volumes of 2048 and reach into a third. With
    // volumes the plain name v.zip must not appear.
    EXPECT_TRUE(dir.Exists("v.zip.001") && dir.Exists("v.zip.003"));
    EXPECT_FALSE(dir.Exists("v.zip"));
    // The volumes are plain cuts of one archive, so joining them in order gives a readable zip;
    // the shell expands the pattern in sorted order. The names are sorted because their order in
    // the archive is not part of the test.
    ASSERT_TRUE(dir.Run("cat v.zip.0* > joined.zip && unzip -Z1 joined.zip | sort > list.txt"));
    // Path mode 2 drops the folders: src/deep/big.bin is stored as big.bin.
    EXPECT_EQ(dir.Read("list.txt"), "big.bin\nsmall.txt\n");
}

}  // namespace
