// The common list: "..." shortening, header clicks and Ctrl-clicks through the real header, the
// selection following its row, and the hover tip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "gui/widgets/CListItemDelegate.h"
#include "gui/widgets/CListViewEx.h"

namespace mirelune {
namespace {

// Exposes the delegate's text preparation.
struct DelegateProbe : CListItemDelegate {
  using CListItemDelegate::CListItemDelegate;
  using CListItemDelegate::initStyleOption;
};

// A list whose tip names the row and column under the mouse, except over column 1.
class TipList : public CListViewEx {
 protected:
  QStringList HoverTipLines(int row, int column) const override {
    if (column == 1) return {};
    return {QStringLiteral("row %1").arg(row), QStringLiteral("column %1").arg(column)};
  }
};

class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    list.SetColumns({{QStringLiteral("Name"), 120, Qt::AlignLeft, SortType::Text},
                     {QStringLiteral("Size"), 80, Qt::AlignRight, SortType::Number},
                     {QStringLiteral("Hidden"), 0, Qt::AlignLeft, SortType::Text}});
    for (auto [name, size] : {std::pair{"beta", "10"},
                              {"Alpha", "9"},
                              {"gamma", "10"},
                              {"alpha", "100"},
                              {"Beta", "9"}})
      list.Model()->Append(CListModelEx::Row{{name, size, "x"}, -1});
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> out;
    for (int r = 0; r < list.Model()->Count(); ++r) out.push_back(list.Model()->Cell(r, column));
    return out;
  }
  void ClickHeader(int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QHeaderView* header = list.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, at);
  }
  TipList list;
};

TEST(CListItemDelegate, ShortensWithThreeDots) {
  const QFontMetrics metrics(QApplication::font());
  const QString text = QStringLiteral("a rather long file name that cannot fit.mp3");
  const QString cut = CListItemDelegate::Shorten(text, metrics, 80);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("..."))) << cut.toStdString();
  EXPECT_TRUE(text.startsWith(cut.chopped(3)));
  EXPECT_LE(metrics.horizontalAdvance(cut), 80);
  EXPECT_GT(cut.size(), 3);
  EXPECT_EQ(CListItemDelegate::Shorten(QStringLiteral("short"), metrics, 200),
            QStringLiteral("short"));
  EXPECT_EQ(CListItemDelegate::Shorten(text, metrics, 2), QStringLiteral("..."));
}

TEST_F(ListFixture, CellsAreShortenedToTheirColumn) {
  list.Model()->Append(CListModelEx::Row{{std::string(200, 'w'), "1", ""}, -1});
  DelegateProbe probe;
  QStyleOptionViewItem option;
  option.initFrom(list.viewport());
  option.widget = &list;
  const QModelIndex index = list.Model()->index(list.Model()->Count() - 1, 0);
  option.rect = list.visualRect(index);
  probe.initStyleOption(&option, index);
  EXPECT_TRUE(option.text.endsWith(QStringLiteral("...")));
  EXPECT_LT(option.fontMetrics.horizontalAdvance(option.text), list.columnWidth(0));
  EXPECT_TRUE(list.isColumnHidden(2));  // width 0: there, but not visible
}

TEST_F(ListFixture, HeaderClicksSortAndCtrlClicksAddKeys) {
  // Plain click: descending first, then ascending; case does not matter.
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"gamma", "beta", "Beta", "Alpha", "alpha"}));
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Alpha", "alpha", "beta", "Beta", "gamma"}));

  // Ctrl-click on the size: names stay the first key (ascending, as last used), sizes order the
  // ties, descending by number (100 > 9).
  ClickHeader(1, Qt::ControlModifier);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"alpha", "Alpha", "beta", "Beta", "gamma"}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"100", "9", "10", "9", "10"}));
  EXPECT_EQ(list.SortState().Keys(), (std::vector<int>{0, 1}));

  // A plain click on the size sorts by it alone, numerically and stably.
  ClickHeader(1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"9", "9", "10", "10", "100"}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Alpha", "Beta", "beta", "gamma", "alpha"}));
  EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), 1);
  EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(ListFixture, SelectionFollowsItsRowThroughASort) {
  list.selectRow(3);  // "alpha", 100
  ClickHeader(1);     // descending by size: 100 comes first
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{0});
  EXPECT_EQ(list.Model()->Cell(list.currentIndex().row(), 0), "alpha");
}

TEST_F(ListFixture, HoverTipShowsTheListsLinesForTheRowUnderTheMouse) {
  QWidget* viewport = list.viewport();
  auto move = [&](QPoint at) {
    QMouseEvent event(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  const QRect row2 = list.visualRect(list.Model()->index(2, 0));
  move(row2.center());
  ASSERT_TRUE(list.HoverTip()->isVisible());
  EXPECT_EQ(list.HoverTip()->text(), QStringLiteral("row 2\ncolumn 0"));
  EXPECT_TRUE(viewport->rect().contains(list.HoverTip()->geometry()));

  move(list.visualRect(list.Model()->index(2, 1)).center());  // no lines there
  EXPECT_FALSE(list.HoverTip()->isVisible());
  move(row2.center());
  move(QPoint(10, viewport->height() - 5));  // below the last row
  EXPECT_FALSE(list.HoverTip()->isVisible());
}

}  // namespace
}  // namespace mirelune
