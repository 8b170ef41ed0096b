/*
 * Runs the memory and replace questions with exec while a ModalDriver plays the user. In the
 * memory dialog a rejected entry raises an error box and leaves the dialog open for another try,
 * and the choices are read through Answer once exec has returned. The replace dialog is first
 * shown to inspect its controls, then hidden and run modally to see what Escape returns.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "ModalDriver.h"
#include "ui/UiSeams.h"
#include "ui/views/MemoryDialog.h"
#include "ui/views/ReplaceDialog.h"

namespace {

TEST(QuestionDialogsTest, MemoryLimitIsValidatedBeforeContinue) {
    MemoryRequest r;
    r.requiredGB = 3;
    r.limitGB = 1;
    // 8 GB in bytes; the shift needs the 64-bit type because the result does not fit in 32 bits.
    r.ramBytes = uint64_t{8} << 30;
    r.archiveName = U("big.7z");
    r.offerRepeat = true;
    MemoryDialog dlg(r, nullptr);
    auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("c110"));
    ASSERT_TRUE(edit);
    // The field starts at the required 3 GB, not at the current limit of 1, and is locked until
    // the limit is to be changed.
    EXPECT_EQ(edit->text(), QStringLiteral("3"));
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(dlg.findChild<QRadioButton*>(QStringLiteral("c7820"))->isChecked());
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("c112"))->text(),
              QStringLiteral("GB / 8 GB (RAM)"));

    ModalDriver driver;
    int errorBoxes = 0;
    driver.Then([](QWidget* w) { return qobject_cast<MemoryDialog*>(w) != nullptr; },
                [&](QWidget* w) {
                    ModalDriver::ClickId(w, 7801);
                    EXPECT_TRUE(edit->isEnabled());
                    // A leading digit is not enough: the trailing letter makes the whole entry
                    // invalid.
                    edit->setText(QStringLiteral("4x"));
                    ModalDriver::ClickId(w, 11);
                });
    driver.Then([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                [&](QWidget* w) {
                    errorBoxes++;
                    ModalDriver::ClickId(w, 1);
                });
    driver.Then([](QWidget* w) { return qobject_cast<MemoryDialog*>(w) != nullptr; },
                [&](QWidget* w) {
                    edit->setText(QStringLiteral("6"));
                    ModalDriver::ClickId(w, 111);  // up: 7 (RAM 8 GB allows up to 7)
                    ModalDriver::ClickId(w, 111);
                    EXPECT_EQ(edit->text(), QStringLiteral("7"));
                    ModalDriver::ClickId(w, 7821);
                    ModalDriver::ClickId(w, 7802);
                    ModalDriver::ClickId(w, 11);
                });
    EXPECT_EQ(dlg.exec(), kIdContinue);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(errorBoxes, 1);
    // Changing the limit and refusing this archive are independent answers, so both can be given
    // at once.
    const MemoryAnswer a = dlg.Answer();
    EXPECT_TRUE(a.changeLimit);
    EXPECT_EQ(a.limitGB, 7u);
    EXPECT_FALSE(a.allow);
    EXPECT_TRUE(a.repeat);
}

TEST(QuestionDialogsTest, ReplaceDialogButtonsAndEscape) {
    ReplaceRequest r;
    r.toAllButtons = false;
    // A name of 100 characters is too long for the label and gets shortened around " ... ".
    r.existing.path = U("/d/") + UString(100, u'n');
    ReplaceDialog dlg(r, nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    for (int id : {440, 441, 3505})
        EXPECT_FALSE(dlg.findChild<QPushButton*>(QStringLiteral("c%1").arg(id))->isVisible()) << id;
    EXPECT_TRUE(
        dlg.findChild<QLabel*>(QStringLiteral("c102"))->text().contains(QStringLiteral(" ... ")));
    dlg.hide();
    ModalDriver driver;
    driver.Then([](QWidget* w) { return qobject_cast<ReplaceDialog*>(w) != nullptr; },
                [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(dlg.exec(), kReplaceCancel);
}

}  // namespace
