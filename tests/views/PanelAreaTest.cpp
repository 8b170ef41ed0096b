/*
 * Places two plain widgets in a split area and checks where the divider lands, from the splitter's
 * position as well as the widgets' real geometry. Each test sets the size, shows the area and
 * waits until it is exposed before it reads anything. Later resizes are followed by processEvents
 * so that the new layout is in effect.
 */
#include "shell/views/PanelArea.h"

#include <gtest/gtest.h>
#include <QTest>

#include "shell/views/DividerWidget.h"

namespace {

struct Area {
    PanelArea area;
    QWidget* left = new QWidget;
    QWidget* right = new QWidget;
    Area() {
        area.SetPanel(0, left);
        area.SetPanel(1, right);
        area.SetPanelCount(2, 0);
    }
};

TEST(PanelAreaTest, SavedPositionIsPlacedByTheClientWidth) {
    // The divider is 4 wide and each side keeps at least 120. At width 300 a saved 50 is raised to
    // 120, 250 is lowered to 300 - 4 - 120 = 176, and 150 fits as it is. Width 200 cannot give
    // both sides 120, so the divider is centred: (200 - 4) / 2 = 98.
    struct Case {
        int width, saved, pos;
    } cases[] = {{300, 50, 120}, {300, 250, 176}, {200, 150, 98}, {300, 150, 150}};
    for (const Case& c : cases) {
        Area a;
        a.area.SetSavedPos(c.saved);
        a.area.resize(c.width, 200);
        a.area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.area));
        EXPECT_EQ(a.area.Splitter().Pos(), c.pos) << c.width << " " << c.saved;
        EXPECT_EQ(a.left->geometry(), QRect(0, 0, c.pos, 200));
        EXPECT_EQ(a.right->geometry(), QRect(c.pos + 4, 0, c.width - c.pos - 4, 200));
        EXPECT_EQ(a.area.Divider()->geometry(), QRect(c.pos, 0, 4, 200));
    }
}

TEST(PanelAreaTest, WithoutSavedPositionTheDividerStartsInTheMiddle) {
    Area a;
    a.area.resize(600, 300);
    a.area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.area));
    EXPECT_EQ(a.area.Splitter().Pos(), 298);
}

TEST(PanelAreaTest, DraggingAndResizingFollowTheRules) {
    Area a;
    a.area.SetSavedPos(300);
    a.area.resize(800, 300);
    a.area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.area));
    DividerWidget* bar = a.area.Divider();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(2 - 250, 10),
                     bar->mapToGlobal(QPointF(2 - 250, 10)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(2 - 250, 10));
    EXPECT_EQ(a.area.Splitter().Pos(), 120);  // 300 - 250 is below the left limit
    a.area.DragTo(500);
    a.area.resize(400, 300);
    QApplication::processEvents();
    const int shrunk = a.area.Splitter().Pos();
    EXPECT_EQ(shrunk, 248);  // the ratio of 502 / 800 at width 400, minus 2
    a.area.resize(800, 300);
    QApplication::processEvents();
    // Growing back restores the dragged position from the kept ratio; the tolerance allows for
    // integer rounding.
    EXPECT_NEAR(a.area.Splitter().Pos(), 500, 2);
}

TEST(PanelAreaTest, OnePanelTakesTheWholeWidth) {
    Area a;
    // The second argument picks the panel that stays: 1 keeps the right one and hides the left.
    a.area.SetPanelCount(1, 1);
    a.area.resize(500, 300);
    a.area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.area));
    EXPECT_FALSE(a.left->isVisible());
    EXPECT_TRUE(a.right->isVisible());
    EXPECT_EQ(a.right->geometry(), QRect(0, 0, 500, 300));
    EXPECT_FALSE(a.area.Divider()->isVisible());
}

}  // namespace
