// The tool's dialogs, offscreen: what the user sets comes back as the job's arguments.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "compressor/views/ToolDialogs.h"

namespace {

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
    EXPECT_EQ(archive->text(), "/tmp/x/photos.tar.gz");
    EXPECT_FALSE(password->isEnabled());  // tar cannot encrypt
    format->setCurrentText("zip");
    EXPECT_EQ(archive->text(), "/tmp/x/photos.zip");
    ASSERT_TRUE(password->isEnabled());
    QTest::keyClicks(password, "s3cret");
    d.findChild<QCheckBox*>("showPassword")->setChecked(true);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    d.findChild<QComboBox*>("encryption")->setCurrentText("ZipCrypto");
    d.findChild<QComboBox*>("level")->setCurrentIndex(5);
    d.findChild<QCheckBox*>("deleteAfter")->setChecked(true);
    const ToolArgs r = d.Result();
    EXPECT_EQ(r.type, u"zip");
    EXPECT_EQ(r.level, 9);
    EXPECT_EQ(r.paths, (std::vector<UString>{u"/tmp/x/photos.zip", u"/src/more.txt"}));
    EXPECT_TRUE(r.passwordGiven);
    EXPECT_EQ(r.password, u"s3cret");
    EXPECT_EQ(r.encryption, u"zipcrypto");
    EXPECT_TRUE(r.deleteAfter);
}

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
    EXPECT_TRUE(r.encryption.empty());
    password->clear();
    EXPECT_FALSE(names->isEnabled());
    EXPECT_EQ(d.Result().encryptNames, -1);
}

TEST(ToolDialogsTest, TheExtractDialogSetsFolderAndModes) {
    ToolArgs args;
    args.job = u'x';
    args.outputFolder = u"/out/*/";
    ExtractDialog d(args);
    auto* folder = d.findChild<QLineEdit*>("outputFolder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text(), "/out/*/");
    folder->setText("/elsewhere/");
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

}  // namespace
