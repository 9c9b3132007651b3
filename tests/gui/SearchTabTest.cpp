// The Search tab: the search bar's enabling, node count and history, one tab per search with
// duplicates refused, closing tabs, the panel's commands and the result list's hand-over.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include "core/common/ArchiveString.h"
#include "core/common/FileUtil.h"
#include "core/search/SearchHistory.h"
#include "core/search/SearchHit.h"
#include "core/search/SearchHitList.h"
#include "gui/SearchTestSupport.h"
#include "gui/search/CSearchBar.h"
#include "gui/search/CSearchListview.h"
#include "gui/search/CSearchView.h"
#include "gui/search/CSearchView_Panel.h"

namespace mirelune {
namespace {

using test::SearchTabFixture;

// The field values are chosen to come back recognisably: speed "320", size 3500 and port "6346"
// are the texts the row's cells and the handed-over copy are compared with below.
SearchHit GnutellaHit(const std::string& name, uint32_t sizeKb = 3500) {
  SearchHit hit;
  hit.kind = SearchHit::kGnutella;
  hit.name = name;
  hit.sizeKb = sizeKb;
  hit.peerAddress = "127.0.0.9";
  hit.speed = "320";
  hit.peerPort = "6346";
  hit.hash = "QLFYWY2RI5WZCTEP6MJKR5CAFGP7FQ5X";
  return hit;
}

// Starts a search as the user does: keyword and type in the bar, then Start Search.
void Search(CSearchBar& bar, const QString& keyword, int type = 1) {
  bar.KeywordBox()->setEditText(keyword);
  // The type is an index into the type box. The same number reaches the controller as the media
  // type and shows in the tab label, so type 2 gives "[P2p]--2".
  bar.TypeBox()->setCurrentIndex(type);
  // Calls the slot directly instead of clicking, so tests built on this helper do not depend on
  // whether the button is enabled at that moment.
  bar.OnStartSearch();
}

TEST(SearchBarTest, StartSearchNeedsAKeywordAndAConnectedNode) {
  // With zero nodes and a keyword already in the box, the node count is the only thing that can
  // keep the button disabled.
  SearchTabFixture f(0);
  CSearchBar& bar = *f.view->Bar();
  EXPECT_EQ(bar.KeywordBox()->currentText(), QStringLiteral("*.*"));  // no history yet
  EXPECT_EQ(bar.TypeBox()->currentText(), QStringLiteral("Audio"));
  EXPECT_TRUE(bar.TimerRunning());

  // The timer is fired by hand. No event loop has run in this test so far, so the bar's own
  // running timer cannot add a tick and the count is exactly 1.
  bar.OnTimer();
  EXPECT_EQ(f.network->ticks, 1);  // the bar's timer drives the controller's tick
  EXPECT_EQ(bar.NodeLabel()->text(), QStringLiteral("0"));
  EXPECT_FALSE(bar.StartButton()->isEnabled());

  // The bar reads the node count on its tick, so the new value needs another OnTimer before the
  // label and the button are checked.
  f.network->nodes = 3;
  bar.OnTimer();
  EXPECT_EQ(bar.NodeLabel()->text(), QStringLiteral("3"));
  EXPECT_TRUE(bar.StartButton()->isEnabled());

  // Enter in the keyword box starts the search while the button could.
  bar.KeywordBox()->setEditText(QStringLiteral("river"));
  const int tabs = f.view->View()->TabCount();
  QTest::keyClick(bar.KeywordBox()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(f.view->View()->TabCount(), tabs + 1);

  // Three nodes are still connected, so the empty keyword alone disables the button, and it does
  // so at once, without a tick. Return must respect the same condition: the tab count stays where
  // the first Return left it.
  bar.KeywordBox()->setEditText(QString());
  EXPECT_FALSE(bar.StartButton()->isEnabled());
  QTest::keyClick(bar.KeywordBox()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(f.view->View()->TabCount(), tabs + 1);
}

TEST(SearchViewTest, SameSearchTwiceIsRefusedButAnotherTypeGetsItsOwnTab) {
  SearchTabFixture f;
  CSearchBar& bar = *f.view->Bar();
  CSearchView& view = *f.view->View();
  Search(bar, QStringLiteral("love"), 1);
  Search(bar, QStringLiteral("love"), 1);
  // An assertion rather than an expectation, because the checks that follow index tabs and panels
  // by position.
  ASSERT_EQ(view.TabCount(), 1);
  EXPECT_EQ(f.messages, (std::vector<QString>{QStringLiteral("the same search is ongoing.")}));

  Search(bar, QStringLiteral("love"), 2);
  ASSERT_EQ(view.TabCount(), 2);
  EXPECT_EQ(view.TabLabel(0), QStringLiteral("[P2p]--1   love"));
  EXPECT_EQ(view.TabLabel(1), QStringLiteral("[P2p]--2   love"));
  EXPECT_EQ(view.CurrentTab(), 1);
  // The window is not shown in this test, so isVisible would be false for both panels. isVisibleTo
  // asks whether the panel would appear if the view were shown.
  EXPECT_FALSE(view.Panel(0)->isVisibleTo(f.view.get()));
  EXPECT_TRUE(view.Panel(1)->isVisibleTo(f.view.get()));

  // Each tab's Gnutella source registers its search with the controller; its hits reach that
  // tab's own list.
  ASSERT_TRUE(SearchTabFixture::WaitFor([&] { return f.network->started.size() == 2; }));
  // Both searches have the text "love", so the media type of the second entry is what shows that
  // they registered in the order they were started.
  EXPECT_EQ(f.network->started[0].text, "love");
  EXPECT_EQ(f.network->started[1].mediaType, 2);
  // The hit is fed in on this thread, but the row appears only after the event loop has run, hence
  // the wait on the model's count.
  test::FakeSearchNetwork::Deliver(*f.network->started[0].search, "love me.mp3");
  ASSERT_TRUE(
      SearchTabFixture::WaitFor([&] { return view.Panel(0)->List()->Model()->Count() == 1; }));
  // Rows still waiting are added to the shown ones, so a hit that went to the wrong list fails
  // here even if it has not been displayed yet.
  EXPECT_EQ(view.Panel(1)->List()->Model()->Count() + view.Panel(1)->List()->PendingRows(), 0);

  // An empty keyword is refused with its own text.
  f.messages.clear();
  EXPECT_EQ(view.StartSearch(SearchRequest::Gnutella("", 1)), CSearchView::StartResult::NoKeyword);
  EXPECT_EQ(f.messages, (std::vector<QString>{QStringLiteral("there is no filetype.")}));
}

TEST(SearchViewTest, ClosingTheMiddleOfThreeTabsSelectsTheOneThatMovedIn) {
  SearchTabFixture f;
  CSearchBar& bar = *f.view->Bar();
  CSearchView& view = *f.view->View();
  for (const char* k : {"a", "b", "c"}) Search(bar, QString::fromLatin1(k));
  // The sources register with the controller asynchronously. All three must be there before a tab
  // is closed, since the entries of started are matched to tabs by index: a is 0, b is 1, c is 2.
  ASSERT_TRUE(SearchTabFixture::WaitFor([&] { return f.network->started.size() == 3; }));

  // Starting a search selects its new tab, so c is current here and the middle tab has to be
  // selected first.
  view.SelectTab(1);
  EXPECT_TRUE(view.Panel(1)->isVisibleTo(f.view.get()));
  view.Panel(1)->OnCommand(CSearchView_Panel::kClose);

  ASSERT_EQ(view.TabCount(), 2);
  EXPECT_EQ(view.TabLabel(0), QStringLiteral("[P2p]--1   a"));
  EXPECT_EQ(view.TabLabel(1), QStringLiteral("[P2p]--1   c"));
  // The index stays 1 while its content changes: c moved from position 2 into the gap left by b.
  EXPECT_EQ(view.CurrentTab(), 1);
  EXPECT_TRUE(view.CurrentPanel()->isVisibleTo(f.view.get()));
  EXPECT_FALSE(view.Panel(0)->isVisibleTo(f.view.get()));
  // Closing stopped that search at the controller; once the panel is gone it is closed and a
  // late hit for it reaches no one.
  EXPECT_TRUE(f.network->started[1].search->Stopped());
  // Qt holds deferred deletions back until control returns to an event loop, so they are sent
  // explicitly. Stopped is already true before this line; Closed and the missing sink are checked
  // only after the panel has been destroyed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(f.network->started[1].search->Closed());
  EXPECT_FALSE(f.network->started[1].search->HasSink());
  EXPECT_FALSE(f.network->started[0].search->Stopped());
  EXPECT_FALSE(f.network->started[2].search->Stopped());
  // The recorded call still shares ownership of the search, so the object outlives its panel.
  // Delivering to it must simply have no effect, even though the list it once fed is gone.
  test::FakeSearchNetwork::Deliver(*f.network->started[1].search, "b late.mp3");

  // Closing the last tab selects the one before it.
  view.Panel(1)->OnCommand(CSearchView_Panel::kClose);
  // Index 1 was the last position, so nothing moves in and the selection falls back to 0.
  ASSERT_EQ(view.TabCount(), 1);
  EXPECT_EQ(view.CurrentTab(), 0);
  EXPECT_EQ(view.TabLabel(0), QStringLiteral("[P2p]--1   a"));
}

// The keywords k1 to k17 are one more than the limit, so k1 drops out. Using k5 again adds no
// entry but changes the order.
TEST(SearchBarTest, HistoryKeepsTheSixteenMostRecentKeywords) {
  SearchTabFixture f;
  CSearchBar& bar = *f.view->Bar();
  for (int i = 1; i <= 17; ++i) Search(bar, QStringLiteral("k%1").arg(i));
  Search(bar, QStringLiteral("k5"), 2);  // an old keyword again moves to the top, once

  const std::string file = (f.dir / "history.tmp").string();
  // The expected list is k5 followed by k17 down to k2 without k5: 1 + 15 = 16 entries.
  std::vector<std::string> expected{"k5"};
  for (int i = 17; i >= 2; --i) {
    if (i != 5) expected.push_back("k" + std::to_string(i));
  }
  // The file is read while the first view still exists, so the history has to be saved as searches
  // start, not when the view closes.
  EXPECT_EQ(SearchHistory::Load(file), expected);

  // The file is the archive: the version text, a count and the strings.
  const std::optional<std::string> bytes = ReadFile(file);
  ASSERT_TRUE(bytes);
  // The archive is read sequentially, so the version text has to be taken before the count.
  ArchiveReader reader(*bytes);
  EXPECT_EQ(reader.ReadString(), "1.25");
  EXPECT_EQ(reader.ReadU32(), 16u);

  // A new bar starts with the history, most recent first.
  SearchTabFixture::WaitFor([] { return true; }, 1);
  // Only the loop and the history file are set. That is enough here because the second view is
  // just inspected and starts no search.
  SearchContext again;
  again.loop = &f.loop;
  again.historyFile = file;
  CViewSearch second(std::move(again));
  EXPECT_EQ(second.Bar()->KeywordBox()->currentText(), QStringLiteral("k5"));
  EXPECT_EQ(second.Bar()->KeywordBox()->count(), 16);
}

TEST(SearchListTest, RowIsHandedOverOnceThenRefusedWithItsMessage) {
  SearchTabFixture f;
  Search(*f.view->Bar(), QStringLiteral("song"));
  CSearchView_Panel& panel = *f.view->View()->CurrentPanel();
  CSearchListview& list = *panel.List();
  f.view->show();
  // The clicks below need a laid-out window, because their position is computed from the icon's
  // rectangle.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));

  const SearchHit hit = GnutellaHit("a song.mp3");
  list.Send(MakeSearchHit(&hit));
  ASSERT_TRUE(SearchTabFixture::WaitFor([&] { return list.Model()->Count() == 1; }));
  EXPECT_EQ(list.Model()->Cell(0, 0), "a song.mp3");
  EXPECT_EQ(list.Model()->Cell(0, 1), "320");
  EXPECT_EQ(list.Model()->Cell(0, 2), "3500");
  EXPECT_EQ(list.Model()->Cell(0, 4), "6346");
  EXPECT_EQ(list.Model()->Cell(0, 6), "5");

  // A click on the row's icon hands it over; the second click is refused.
  const QPoint icon = list.IconRect(0).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, icon);
  EXPECT_TRUE(list.HandedOver(0));
  EXPECT_TRUE(f.messages.empty());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, icon);
  EXPECT_EQ(f.messages,
            (std::vector<QString>{QStringLiteral("the file has added into download list.")}));
  // The menu's Highlighted has its own refusal text.
  list.DownloadHighlighted(0);
  // The refusal from the second click is already recorded, so only the newest message is compared.
  EXPECT_EQ(f.messages.back(), QStringLiteral("the file has into dowload list."));

  const SearchHitList* kept = f.view->KeptDownloads();
  // There were three attempts, two clicks and one menu command, and a single entry: a refused
  // attempt must not add a second one.
  ASSERT_EQ(kept->Hits().size(), 1u);
  const SearchHit& handed = kept->Hits()[0];
  EXPECT_EQ(handed.kind, 5);
  EXPECT_EQ(handed.name, "a song.mp3");
  EXPECT_EQ(handed.sizeKb, 3500u);
  EXPECT_EQ(handed.peerAddress, "127.0.0.9");
  EXPECT_EQ(handed.hash, hit.hash);
  EXPECT_EQ(handed.location, "320");  // column 1 of the row
  // The values return under other field names than they were sent: the speed arrives as location
  // and the peer port as detail2.
  EXPECT_EQ(handed.detail2, "6346");
  EXPECT_EQ(handed.checked, 0);
}

TEST(SearchPanelTest, CommandsCountersAndStatus) {
  SearchTabFixture f;
  Search(*f.view->Bar(), QStringLiteral("song"), 5);
  CSearchView_Panel& panel = *f.view->View()->CurrentPanel();
  CSearchListview& list = *panel.List();
  EXPECT_EQ(panel.StatusText(), QStringLiteral("Scanning ..."));
  EXPECT_TRUE(panel.AnimationPlaying());
  EXPECT_EQ(panel.Button(CSearchView_Panel::kStop)->toolTip(), QStringLiteral("Stop"));
  EXPECT_FALSE(panel.Button(CSearchView_Panel::kCheckAll)->isEnabled());  // no rows yet
  EXPECT_TRUE(panel.Button(CSearchView_Panel::kSearchMore)->isEnabled());

  for (const char* name : {"Love Song.mp3", "other.mp3", "lovely.wav"}) {
    const SearchHit hit = GnutellaHit(name);
    list.Send(MakeSearchHit(&hit));
  }
  ASSERT_TRUE(SearchTabFixture::WaitFor([&] { return list.Model()->Count() == 3; }));
  EXPECT_EQ(panel.FoundText(), QStringLiteral("Found 3 "));
  EXPECT_TRUE(panel.Button(CSearchView_Panel::kCheckAll)->isEnabled());

  panel.FindByName(QStringLiteral("LOVE"));
  // The match ignores case and accepts part of a name: "LOVE" finds "Love Song.mp3" and
  // "lovely.wav" but not "other.mp3", so two rows are checked.
  EXPECT_TRUE(list.Checked(0) && !list.Checked(1) && list.Checked(2));
  EXPECT_EQ(panel.CheckedText(), QStringLiteral("Checked 2 "));
  EXPECT_TRUE(panel.Button(CSearchView_Panel::kClearChecks)->isEnabled());
  list.DownloadChecks();
  EXPECT_EQ(f.view->KeptDownloads()->Hits().size(), 2u);

  // The check marks follow their rows through a sort.
  list.SortByColumn(0);  // descending first: other, lovely, Love Song
  EXPECT_EQ(list.Model()->Cell(0, 0), "other.mp3");
  EXPECT_FALSE(list.Checked(0));
  // "lovely.wav" moved from row 2 to row 1 and "Love Song.mp3" from row 0 to row 2. The
  // handed-over mark has to travel with the row just as the check does, or a file could be handed
  // over twice after a sort.
  EXPECT_TRUE(list.Checked(1) && list.Checked(2) && list.HandedOver(2));

  panel.OnCommand(CSearchView_Panel::kCheckAll);
  EXPECT_EQ(panel.CheckedText(), QStringLiteral("Checked 3 "));
  panel.OnCommand(CSearchView_Panel::kClearChecks);
  EXPECT_EQ(panel.CheckedText(), QStringLiteral("Checked 0 "));
  EXPECT_FALSE(panel.Button(CSearchView_Panel::kClearChecks)->isEnabled());

  panel.OnCommand(CSearchView_Panel::kSearchMore);
  ASSERT_EQ(f.network->more.size(), 1u);
  // The pointers are compared, so Search More must repeat the very same search object rather than
  // start a new one.
  EXPECT_EQ(f.network->more[0].search, f.network->started.back().search);
  EXPECT_EQ(f.network->more[0].mediaType, 5);

  panel.OnCommand(CSearchView_Panel::kPause);
  EXPECT_EQ(panel.StatusText(), QStringLiteral("Scanning Pause."));
  EXPECT_FALSE(panel.AnimationPlaying());
  // Pause and Resume replace each other, and only one of them is visible in the panel at a time.
  EXPECT_TRUE(panel.Button(CSearchView_Panel::kResume)->isVisibleTo(&panel));
  EXPECT_FALSE(panel.Button(CSearchView_Panel::kPause)->isVisibleTo(&panel));
  panel.OnCommand(CSearchView_Panel::kResume);
  EXPECT_EQ(panel.StatusText(), QStringLiteral("Scanning Resume."));
  EXPECT_TRUE(panel.AnimationPlaying());

  // "Done." from the coordinator ends the search like Stop.
  panel.Send(MakeSearchStatus("Done."));
  // There is no wait after the Send, so a status sent from the window thread has to take effect
  // before Send returns, unlike rows sent to the list.
  EXPECT_EQ(panel.StatusText(), QStringLiteral("Scanning Done."));
  EXPECT_FALSE(panel.Scanning());
  EXPECT_EQ(panel.Coordinator(), nullptr);
  EXPECT_FALSE(panel.Button(CSearchView_Panel::kStop)->isEnabled());
  EXPECT_FALSE(panel.Button(CSearchView_Panel::kPause)->isEnabled());
  // The Gnutella search is stopped, not closed: Search More still repeats it.
  const std::shared_ptr<GnuSearch> search = f.network->started.back().search;
  EXPECT_TRUE(search->Stopped());
  EXPECT_FALSE(search->Closed());
  panel.OnCommand(CSearchView_Panel::kSearchMore);
  ASSERT_EQ(f.network->more.size(), 2u);
  // Still the same object after "Done.", although the panel has already let go of its coordinator.
  EXPECT_EQ(f.network->more[1].search, search);

  panel.OnCommand(CSearchView_Panel::kClearList);
  EXPECT_EQ(list.Model()->Count(), 0);
  EXPECT_EQ(panel.FoundText(), QStringLiteral("Found 0 "));
  EXPECT_FALSE(panel.Button(CSearchView_Panel::kCheckAll)->isEnabled());
}

TEST(SearchListTest, TenThousandHitsFromAWorkerArriveInBatches) {
  SearchTabFixture f;
  Search(*f.view->Bar(), QStringLiteral("*.*"), 5);
  CSearchListview& list = *f.view->View()->CurrentPanel()->List();
  constexpr int kHits = 10000;
  // Written by the worker and read by the wait's condition on the window thread, so it must be
  // atomic.
  std::atomic<bool> sent{false};
  std::unique_ptr<QThread> source(QThread::create([&] {
    for (int i = 0; i < kHits; ++i) {
      const SearchHit hit = GnutellaHit("file " + std::to_string(i) + ".mp3", i);
      list.Send(MakeSearchHit(&hit));
    }
    sent = true;
  }));
  source->start();
  const bool all =
      SearchTabFixture::WaitFor([&] { return sent && list.Model()->Count() == kHits; }, 60000);
  ASSERT_TRUE(all) << list.Model()->Count() << " rows, " << list.PendingRows() << " waiting";
  // The flag is set inside the thread's function, so the thread may still be finishing. It has to
  // end before its QThread is destroyed.
  source->wait();
  EXPECT_EQ(list.PendingRows(), 0);
  EXPECT_EQ(list.Model()->Cell(0, 0), "file 0.mp3");
  // With the first row, this checks that batching keeps the sending order: hit 0 is in row 0 and
  // hit 9999 in row kHits - 1.
  EXPECT_EQ(list.Model()->Cell(kHits - 1, 0), "file 9999.mp3");
}

}  // namespace
}  // namespace mirelune
