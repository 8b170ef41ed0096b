/*
 * Drives a panel widget over a real temporary folder with keys, clicks and emitted signals, and
 * compares what its views show with the state of the logic behind it. The fixture builds the chain
 * from the settings store through the column store and the services to the Panel and its widget,
 * then opens the folder and shows the window before a test body runs. The expected row orders rest
 * on the folder's content: one subfolder and three files of 1, 20 and 3000 bytes. Two tests need
 * no panel and call the text helpers for quotes and for icon names directly.
 */
#include "panel/views/PanelWidget.h"

#include <gtest/gtest.h>
#include <QBrush>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/FolderLists.h"
#include "panel/IColumnsStore.h"
#include "panel/views/ItemDelegates.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PathBox.h"
#include "panel/views/QtText.h"

namespace {

// The members are declared in the order in which they depend on each other. Destruction runs
// backwards, so the widget goes before the logic it shows, and the logic before the stores and
// lists handed to it.
class PanelWidgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the
        // members without checking them first.
        ASSERT_TRUE(m_tmp.isValid());
        QDir root(m_tmp.path());
        ASSERT_TRUE(root.mkpath("dir/sub"));
        // By name the files come as big, mid, small, which is also the order from largest to
        // smallest; sorting by ascending size reverses it, so a change of direction is visible in
        // the rows.
        const std::pair<const char*, int> files[] = {
            {"dir/small.txt", 1}, {"dir/big.txt", 3000}, {"dir/mid.txt", 20}};
        for (const auto& [name, size] : files) {
            QFile f(root.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        }
        // Ends with a slash, so that tests can append "sub/" and compare the result with the
        // current path as it is.
        m_dir = FromQ(root.filePath("dir")) + u"/";
        m_store = std::make_unique<RegStore>(root.filePath("config/Tarnel").toStdString(),
                                             "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        m_columns = std::make_unique<FmColumnsStore>(*m_settings, 0u);
        PanelServices services;
        services.lists = &m_lists;
        services.columns = m_columns.get();
        m_logic = std::make_unique<Panel>(0, services);
        m_panel = std::make_unique<PanelWidget>(*m_logic);
        m_panel->resize(700, 400);
        OpenArchiveResult opened;
        // The widget already exists at this point, so it takes part in the opening of the folder
        // as it would in a window.
        ASSERT_EQ(m_logic->Create(m_dir, UString(), opened), S_OK);
        m_panel->show();
        // Clicks and cell rectangles need a window that is really laid out and on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_panel.get()));
    }

    // Reads the names through the model's display text, so it gives the rows as the views get
    // them, which during an operation may differ from the folder on disk.
    QStringList Names() const {
        QStringList names;
        ItemListModel* m = m_panel->Model();
        for (int r = 0; r < m->rowCount(); r++)
            names << m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString();
        return names;
    }

    // Finds the header section that shows a property, since the position of a column is not fixed.
    // Gives -1 when the column is not shown.
    int Section(PROPID id) const {
        for (int i = 0; i < m_panel->Model()->columnCount(); i++)
            if (m_panel->Model()->ColumnId(i) == id)
                return i;
        return -1;
    }

    QTemporaryDir m_tmp;
    UString m_dir;
    FolderLists m_lists;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
    std::unique_ptr<FmColumnsStore> m_columns;
    std::unique_ptr<Panel> m_logic;
    std::unique_ptr<PanelWidget> m_panel;
};

// Scopes nest: the rows stay frozen from the start of the outer scope to its end, whatever ends or
// is refreshed in between.
TEST_F(PanelWidgetTest, AnOperationKeepsTheLastRowsUntilItEnds) {
    const QStringList before = Names();
    ASSERT_TRUE(before.contains("mid.txt"));
    {
        Panel::OperationScope outer(*m_logic);
        {
            Panel::OperationScope inner(*m_logic);
            EXPECT_EQ(Names(), before);
        }
        // The inner end does not hand the folder back yet; a rebuild meanwhile waits.
        EXPECT_TRUE(m_panel->Model()->Frozen());
        // Creates a file behind the panel's back, so that the refresh that follows has something
        // new it must hold back.
        QFile f(QDir(m_tmp.path()).filePath("dir/new.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        (void)m_logic->RefreshList(m_logic->List().SaveState(), true);
        EXPECT_EQ(Names(), before);
    }
    EXPECT_FALSE(m_panel->Model()->Frozen());
    // No refresh is requested after the scope ends, so the new row shows that the delayed rebuild
    // was made up for.
    EXPECT_TRUE(Names().contains("new.txt"));
    EXPECT_EQ(Names().size(), before.size() + 1);
}

TEST_F(PanelWidgetTest, PathBoxEnterEscapeAndQuotes) {
    auto* box = m_panel->findChild<PathBox*>("path1003");
    ASSERT_NE(box, nullptr);
    // The quoted path without a slash at the end must come out as the folder path with one, both
    // in the panel and in the box.
    box->lineEdit()->setText(Q(u"\"" + m_dir + u"sub\""));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(m_panel->CurrentPath(), m_dir + u"sub/");
    EXPECT_EQ(box->currentText(), Q(m_dir + u"sub/"));
    // Some platforms do not activate a test's window, and without activation no widget has the
    // focus, so the focus counts only in an active window.
    EXPECT_TRUE(m_panel->CurrentView()->hasFocus() || !m_panel->isActiveWindow());

    // Escape must put the current path back into the box without trying to go to the typed one.
    box->lineEdit()->setText(QStringLiteral("/no/such/place"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->currentText(), Q(m_dir + u"sub/"));
    EXPECT_EQ(m_panel->CurrentPath(), m_dir + u"sub/");

    // A typed path whose tail does not exist binds as deep as it exists.
    box->lineEdit()->setText(Q(m_dir + u"missing/deeper"));
    QTest::keyClick(box, Qt::Key_Return);
    // The panel was still in "sub", so arriving in its parent shows that the typed path was
    // followed and not just ignored.
    EXPECT_EQ(m_panel->CurrentPath(), m_dir);
}

// Goes into "sub" and then back to its parent through the list that opens below the path box.
TEST_F(PanelWidgetTest, PathBoxDropDownIsRebuiltOnOpening) {
    m_panel->BindAndRefresh(m_dir + u"sub/");
    auto* box = m_panel->findChild<PathBox*>("path1003");
    box->showPopup();
    ASSERT_GT(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "Computer");
    int parent = -1;
    // Entries are found by their data, which holds the full path, because the shown text is only a
    // name and may be indented.
    for (int i = 0; i < box->count(); i++)
        if (box->itemData(i).toString() == Q(m_dir))
            parent = i;
    ASSERT_GE(parent, 0);
    EXPECT_EQ(box->itemText(box->count() - 1).trimmed(), "sub");
    box->hidePopup();
    // Stands in for the user's choice, which Qt reports through this signal; the popup is closed
    // first, as it would be then.
    emit box->activated(parent);
    EXPECT_EQ(m_panel->CurrentPath(), m_dir);
    EXPECT_EQ(box->currentText(), Q(m_dir));
}

// The root's own names reach the root folder, typed or chosen from the drop-down, from a
// folder where no item of that name exists.
TEST_F(PanelWidgetTest, PathBoxRootNamesBindToTheRootsFolders) {
    struct Case {
        const char16_t* typed;
        const char16_t* typeId;
    };
    const Case cases[] = {
        {u"Computer/", u"FSDrives"}, {u"Computer", u"FSDrives"},    {u"\"Network/\"", u"NetFolder"},
        {u"\\\\.", u"FSDrives"},     {u"\\\\server", u"NetFolder"}, {u"\\", u"RootFolder"},
    };
    auto* box = m_panel->findChild<PathBox*>("path1003");
    for (const Case& c : cases) {
        // Goes back to an ordinary folder on each pass, so that a result left over from the case
        // before cannot pass for this one.
        m_panel->BindAndRefresh(m_dir + u"sub/");
        box->lineEdit()->setText(Q(UString(c.typed)));
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(m_panel->Logic().List().FolderTypeId(), c.typeId) << UToUtf8(c.typed);
    }
    // A relative name the root does not know is still below the current folder.
    m_panel->BindAndRefresh(m_dir);
    box->lineEdit()->setText(QStringLiteral("sub"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(m_panel->CurrentPath(), m_dir + u"sub/");

    for (const QString& place : {QStringLiteral("Computer"), QStringLiteral("Network")}) {
        m_panel->BindAndRefresh(m_dir + u"sub/");
        box->showPopup();
        // findText compares the whole text by default, so these two entries must appear without
        // indentation.
        const int row = box->findText(place);
        ASSERT_GE(row, 0);
        box->hidePopup();
        emit box->activated(row);
        EXPECT_EQ(m_panel->Logic().List().FolderTypeId(),
                  place == "Computer" ? u"FSDrives" : u"NetFolder");
    }
}

// Quotes go only as a pair. A lone opening quote stays, and so does a text of one quote character,
// which is first and last at once but encloses nothing.
TEST(PathBoxTest, EnclosingQuotesAreStripped) {
    EXPECT_EQ(StripEnclosingQuotes(u"\"/a b\""), u"/a b");
    EXPECT_EQ(StripEnclosingQuotes(u"\"/a"), u"\"/a");
    EXPECT_EQ(StripEnclosingQuotes(u"\""), u"\"");
}

TEST_F(PanelWidgetTest, HeaderClickSortsAndTogglesTheDirection) {
    QHeaderView* header = m_panel->DetailsView()->horizontalHeader();
    const int size = Section(kpidSize);
    ASSERT_GE(size, 0);
    // The header's signal is emitted directly, so the test does not depend on where the section
    // lies on screen. The first click on the size starts with the largest file, the second
    // reverses that, and the folder stays on top in both directions.
    emit header->sectionClicked(size);
    EXPECT_EQ(m_panel->SortId(), int(kpidSize));
    EXPECT_EQ(Names(), (QStringList{"sub", "big.txt", "mid.txt", "small.txt"}));  // largest first
    emit header->sectionClicked(size);
    EXPECT_EQ(Names(), (QStringList{"sub", "small.txt", "mid.txt", "big.txt"}));
    // A newly chosen column starts with a direction of its own: the names ascend here, while the
    // size began descending.
    emit header->sectionClicked(Section(kpidName));
    EXPECT_EQ(Names(), (QStringList{"sub", "big.txt", "mid.txt", "small.txt"}));
}

TEST_F(PanelWidgetTest, ColumnMenuHasTheNameEntryDisabledAndHidesColumns) {
    QHeaderView* header = m_panel->DetailsView()->horizontalHeader();
    const int before = m_panel->Model()->columnCount();
    // Stays false if the menu never opens or the timer's checks stop early, so the check after the
    // call also proves that the menu was really seen.
    bool checked = false;
    // The menu runs modally; look at it and pick the second entry from a timer.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        ASSERT_GE(actions.size(), 2);
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_TRUE(actions[1]->isEnabled());
        checked = actions[1]->isChecked();
        menu->setActiveAction(actions[1]);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Does not return until the menu is closed. That is why the timer is set before this line: it
    // fires inside the menu's own event loop.
    emit header->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(checked);
    EXPECT_EQ(m_panel->Model()->columnCount(), before - 1);
}

// Checks the selection mode in which marks are kept apart from the current row. The rows are sub,
// big.txt, mid.txt and small.txt, numbered from 0.
TEST_F(PanelWidgetTest, AlternativeSelectionMarksWithInsertAndShift) {
    ViewOptions options;
    options.alternativeSelection = true;
    m_panel->SetViewOptions(options);
    m_panel->RefreshKeepingSelection(false);
    // Insert is a key the window maps; the panel's own action is what it runs.
    m_panel->InsertMark();  // "sub" is focused
    m_panel->InsertMark();  // then big.txt
    EXPECT_EQ(m_panel->List().SelectedIndices().size(), 2u);
    EXPECT_EQ(m_panel->List().FocusedRow(), 2);
    ItemListModel* m = m_panel->Model();
    // Marks are visible only through the background the model supplies, as the view's own
    // selection does not follow them. An unmarked row has no background of its own.
    EXPECT_EQ(m->data(m->index(0, 0), Qt::BackgroundRole).value<QBrush>().color(),
              QColor(255, 192, 192));
    EXPECT_FALSE(m->data(m->index(2, 0), Qt::BackgroundRole).isValid());

    // Shift with a cursor key: the first move toggles the item it lands on and spreads
    // that state over the range.
    QAbstractItemView* view = m_panel->CurrentView();
    // Shift is pressed by itself first, as on a keyboard, so that the panel can note where the
    // range begins before the cursor moves.
    QTest::keyPress(view, Qt::Key_Shift);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);  // onto small.txt: marked
    EXPECT_TRUE(m_panel->List().IsSelected(uint32_t(m_panel->List().RowItem(3))));
    EXPECT_TRUE(m_panel->List().IsSelected(uint32_t(m_panel->List().RowItem(2))));
    // Rows 0 and 1 were marked with Insert; the move from row 2 to row 3 adds both of its ends,
    // which makes four.
    EXPECT_EQ(m_panel->List().SelectedIndices().size(), 4u);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(),
              1);  // the list itself is single-select
}

// The option works through the style hint that Qt's item views ask for when deciding whether a
// single click activates, so the hint is checked before and after, and then a real click.
TEST_F(PanelWidgetTest, SingleClickOptionOpensOnOneClick) {
    QTableView* table = m_panel->DetailsView();
    EXPECT_EQ(
        table->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, table),
        0);
    ViewOptions options;
    options.singleClick = true;
    m_panel->SetViewOptions(options);
    EXPECT_EQ(
        table->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, table),
        1);
    const QRect cell =
        table->visualRect(m_panel->Model()->index(0, m_panel->Model()->NameColumn()));
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // table. Row 0 is the folder "sub".
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(m_panel->CurrentPath(), m_dir + u"sub/");
}

// Selects two rows with Down and Shift+Down, then goes through the list modes. The selection must
// survive each switch, although the modes do not all use the same view.
TEST_F(PanelWidgetTest, ListModesShareOneModelAndSelection) {
    QTest::keyClick(m_panel->CurrentView(), Qt::Key_Down);
    QTest::keyClick(m_panel->CurrentView(), Qt::Key_Down, Qt::ShiftModifier);
    for (int mode : {0, 1, 2, 3}) {
        m_panel->SetListMode(mode);
        QAbstractItemView* view = m_panel->CurrentView();
        EXPECT_EQ(view->model(), m_panel->Model()) << mode;
        EXPECT_EQ(view->selectionModel()->selectedRows().size(), 2) << mode;
        EXPECT_EQ(m_panel->objectName(), "panel1000");
        // The current view carries this name in each mode, so code that looks the list up by name
        // finds the one in use.
        EXPECT_EQ(view->objectName(), "list1001");
    }
}

TEST(IconNameLinesTest, BreaksAfterASeparatorAndElidesTheRestInTheMiddle) {
    const QFontMetrics m{QFont()};
    // Widths are measured with the font that the function under test gets, so the cases hold with
    // any installed font. The extra pixel lets the measured text itself fit.
    const auto width = [&m](const char* text) { return m.horizontalAdvance(QString(text)) + 1; };
    struct Case {
        const char* name;
        int width;
        const char* first;  // the expected first line
    } const cases[] = {
        {"short.txt", width("short.txt"), "short.txt"},  // fits: one line
        {"addmembers_to_group_2024.sh", width("addmembers_to_gr"), "addmembers_to_"},
        {"my holiday photos.jpeg", width("my holiday pho"), "my holiday "},
        {"archive.tar.gz.part", width("archive.tar.g"), "archive.tar."},
        {"long-name-2024", width("long-name-2"), "long-name-"},
        // No separator, or only one so early that the first line would stay short.
        {"abcdefghijklmnopqrstuvwxyz", width("abcdefghij"), "abcdefghij"},
        {"a_bcdefghijklmnopqrstuvwxyz", width("a_bcdefghij"), "a_bcdefghij"},
    };
    // In the second case there is room for "addmembers_to_gr", and the last separator within it
    // ends the first line at "addmembers_to_". In "a_bcdef..." the separator comes too early, so
    // the line is filled up to "a_bcdefghij".
    for (const Case& c : cases) {
        const QString name(c.name);
        const QStringList lines = IconNameLines(name, m, c.width);
        ASSERT_FALSE(lines.isEmpty()) << c.name;
        EXPECT_EQ(lines[0], QString(c.first)) << c.name;
        for (const QString& line : lines) EXPECT_LE(m.horizontalAdvance(line), c.width) << c.name;
        if (lines.size() == 1) {
            EXPECT_EQ(lines[0], name);
            continue;
        }
        ASSERT_EQ(lines.size(), 2) << c.name;
        // The first line is an unchanged piece of the name, so its length tells where the second
        // begins; no character is dropped at the break.
        const QString rest = name.mid(lines[0].size());
        EXPECT_EQ(lines[1], m.elidedText(rest, Qt::ElideMiddle, c.width)) << c.name;
        if (lines[1] != rest) {  // elided in the middle: both ends are kept
            EXPECT_EQ(lines[1].front(), rest.front()) << c.name;
            EXPECT_EQ(lines[1].back(), rest.back()) << c.name;
        }
    }
    // A character outside the basic plane is never cut in half.
    const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(12);
    // Each face takes two QChars, so left(6) is three whole faces. A break at an odd position
    // would separate the two halves of one.
    const QStringList lines = IconNameLines(faces, m, m.horizontalAdvance(faces.left(6)) + 1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], faces.left(6));
}

// The two names differ in a single digit near the end. They must still look different when the
// icon views shorten them, which cutting off the end would not ensure.
TEST_F(PanelWidgetTest, IconModesShowLongNamesOnTwoLinesThatTellThemApart) {
    QDir root(m_tmp.path());
    ASSERT_TRUE(root.mkpath("icons"));
    for (const char* name : {"addmembers_to_group_2024.sh", "addmembers_to_group_2025.sh"}) {
        QFile f(root.filePath(QStringLiteral("icons/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    m_panel->BindAndRefresh(FromQ(root.filePath("icons")) + u"/");
    const QStringList names = Names();
    const int first = int(names.indexOf("addmembers_to_group_2024.sh"));
    const int second = int(names.indexOf("addmembers_to_group_2025.sh"));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both icon modes use the same view. In mode 0 the icon stands above the text, so the grid
    // cell needs its height as well; in mode 1 it stands beside the text.
    for (int mode : {0, 1}) {
        m_panel->SetListMode(mode);
        QListView* view = m_panel->IconsView();
        ASSERT_EQ(m_panel->CurrentView(), view);
        auto* delegate = dynamic_cast<IconNameDelegate*>(view->itemDelegate());
        ASSERT_NE(delegate, nullptr) << mode;
        ASSERT_GT(delegate->TextWidth(), 0) << mode;
        const QFontMetrics metrics = view->fontMetrics();
        const int twoLines = 2 * metrics.height();
        EXPECT_GE(view->gridSize().height(), twoLines + (mode == 0 ? view->iconSize().height() : 0))
            << mode;
        QStringList shown;
        for (int row : {first, second}) {
            const QModelIndex index = m_panel->Model()->index(row, m_panel->Model()->NameColumn());
            // Rebuilds by hand the option a view passes to its delegate, so that the text and its
            // rectangle can be checked without painting.
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.rect = view->visualRect(index);
            option.decorationSize = view->iconSize();
            option.decorationPosition =
                mode == 0 ? QStyleOptionViewItem::Top : QStyleOptionViewItem::Left;
            delegate->initStyleOption(&option, index);
            // The delegate joins the two lines with Unicode's line separator, which Qt's text
            // layout takes as a forced break.
            const QStringList lines = option.text.split(QChar(QChar::LineSeparator));
            ASSERT_EQ(lines.size(), 2) << mode << option.text.toStdString();
            // The item has room for both lines, each as wide as the line it shows.
            const QRect text =
                view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
            EXPECT_GE(option.rect.height(), twoLines) << mode;
            EXPECT_GE(text.height(), twoLines) << mode;
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), text.width() - 4) << mode;
            // The breaks are already in the text; wrapping by the style could split the lines
            // again and need more height than the cell has.
            EXPECT_FALSE(option.features & QStyleOptionViewItem::WrapText);
            shown << option.text;
        }
        EXPECT_NE(shown[0], shown[1]) << mode << shown.join(" | ").toStdString();
    }
    // The details list gives way in the middle of a name, so the years stay visible.
    EXPECT_EQ(m_panel->DetailsView()->textElideMode(), Qt::ElideMiddle);
}

}  // namespace
