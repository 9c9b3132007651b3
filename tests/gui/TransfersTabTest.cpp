// The Transfers tab over a job store with a fake P2P side: the list mirrors the store's rows one
// row at a time, its menu's enabling and commands, the hover tip, the progress bar, torrents
// opened through the file chooser, the details window's hosts, the uploads pane, how finished
// files are opened, and the tab inside the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QAction>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "GuiTestSupport.h"
#include "core/app/Messages.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/transfers/DownloadListFile.h"
#include "core/transfers/TransferController.h"
#include "gui/SearchTestSupport.h"
#include "gui/library/CShared_listview.h"
#include "gui/search/CViewSearch.h"
#include "gui/shell/CommandIds.h"
#include "gui/transfers/CDownloadBottom.h"
#include "gui/transfers/CDownloadHostInfo.h"
#include "gui/transfers/CDownloadListview.h"
#include "gui/transfers/CFrameTransfers.h"
#include "gui/transfers/CViewTransfers.h"
#include "gui/transfers/MagnetLinkDialog.h"
#include "gui/transfers/TorrentFilesDialog.h"
#include "gui/transfers/TransferIcons.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs Qt's loop (and the engine loop inside it) until `done` holds or the time is up.
template <class Pred>
bool WaitFor(Pred done) {
  // Returns whether the condition came true in time, so callers wrap it in ASSERT_TRUE and a
  // timeout fails the test.
  return test::SearchTabFixture::WaitFor(std::move(done), test::kGuiWaitMs);
}

// The P2P side as the list sees it: downloads always start and never finish, torrents are
// accepted by file name, hosts are whatever the test puts in.
class FakeTransferController : public TransferController {
 public:
  bool PrepareDownload(const std::string&, const std::string&, uint32_t, int) override {
    return true;
  }
  bool StartDownload(MessageTarget*, const std::string& name, const std::string&, uint32_t,
                     int) override {
    // The name is noted when the store's worker calls in, so a test can wait for this list to fill
    // and know that the job got as far as the P2P side.
    started.push_back(name);
    return true;
  }
  std::optional<std::string> FinishedFileOf(int) override { return std::nullopt; }
  std::string PartialPathOf(int) override { return {}; }
  bool PauseDownload(int) override { return true; }
  bool CancelDownload(int job) override {
    // Kept by job number, not by row: rows move up when others are removed, while the job number
    // stays with its job.
    cancelled.push_back(job);
    return true;
  }
  bool ReSearchDownload(int) override { return true; }
  int ConnectedNodeCount() override { return nodes; }
  OpenedTorrent OpenTorrent(const std::string& file) override {
    // Only the last part of the path is looked up, so "/x/good.torrent" finds the entry
    // "good.torrent" without any such file on disk. An unknown name gives a default OpenedTorrent,
    // which stands for a file that cannot be opened.
    auto found = torrents.find(fs::path(file).filename().string());
    if (found == torrents.end()) return {};
    return found->second;
  }
  bool ResumeTorrent(const TorrentKey&, MessageTarget*) override { return true; }
  bool StopTorrent(const TorrentKey&) override { return true; }
  bool RemoveTorrent(const TorrentKey& key) override {
    removed.push_back(key.name);
    return true;
  }
  bool FinishTorrent(const TorrentKey& key) override {
    finished.push_back(key.name);
    return true;
  }
  // Every well-formed link is taken, under the name the test gives.
  OpenedMagnet OpenMagnet(const std::string&) override { return {true, magnetName, {}}; }
  bool StartMagnet(int job, const std::string&, const std::string& uri, MessageTarget*) override {
    magnets[job] = uri;
    return true;
  }
  std::optional<TorrentFigures> TorrentFiguresOf(int job) override {
    // No entry means that the P2P side has nothing to say about the job, which is different from
    // figures that are all zero. Tests add and erase entries to move between the two.
    auto found = figures.find(job);
    if (found == figures.end()) return std::nullopt;
    return found->second;
  }
  // The subscript adds an empty list for a job not seen before, so an unknown job simply has no
  // hosts. TorrentFilesOf works the same way.
  std::vector<HostRecord> GetTransferHosts(int job) override { return hosts[job]; }
  ProxyConfig WebProxy() override { return {}; }
  std::vector<TorrentFileInfo> TorrentFilesOf(int job) override { return files[job]; }
  bool SetTorrentFileWanted(int job, size_t file, bool wanted) override {
    // An unknown job has an empty file list here, so every index is refused for it. A refused call
    // changes nothing and is not noted.
    if (file >= files[job].size()) return false;
    files[job][file].wanted = wanted;
    // Accepted choices are kept in the order of the calls, because the order is part of what the
    // Choose Files test compares.
    fileChoices.push_back({job, file, wanted});
    return true;
  }

  int nodes = 0;
  std::string magnetName = "Magnet Film";
  std::map<int, std::string> magnets;  // started, by job
  std::map<int, TorrentFigures> figures;
  std::vector<std::string> removed;
  std::vector<std::string> finished;
  std::map<std::string, OpenedTorrent> torrents;
  std::map<int, std::vector<HostRecord>> hosts;
  std::map<int, std::vector<TorrentFileInfo>> files;
  struct FileChoice {
    int job;
    size_t file;
    bool wanted;
    // Needed so that EXPECT_EQ can compare whole vectors of choices.
    bool operator==(const FileChoice&) const = default;
  };
  std::vector<FileChoice> fileChoices;
  std::vector<std::string> started;
  std::vector<int> cancelled;
};

// Builds a search result as the Search tab would hand it over. Only the Gnutella kind gets a hash,
// made from the name so that rows with different names also differ in hash.
SearchHit Hit(int kind, const std::string& name, uint32_t sizeKb = 2048) {
  SearchHit hit;
  hit.kind = kind;
  hit.name = name;
  hit.sizeKb = sizeKb;
  if (kind == TransferRow::kGnutella) hit.hash = "HASH" + name;
  return hit;
}

// A store that is not started (no scheduler starts rows on its own) and the list over it.
class TransfersList : public ::testing::Test {
 protected:
  // The list is built over the store and keeps working with it, so the store comes first. It is
  // made the store's observer only once it exists; without that step the messages sent by the
  // tests would change the store but not the list.
  TransfersList()
      : jobs(std::make_unique<TransferJobList>(loop, &controller,
                                               TransferPaths{temp.path(), library.path()}, 5)),
        view(std::make_unique<CDownloadListview>(*jobs)) {
    jobs->SetObserver(view.get());
    view->resize(1000, 400);
  }
  // Members go in reverse order, so the view is destroyed before the store. The store has to
  // forget its observer first, or it would be left pointing at a view that is gone.
  ~TransfersList() override { jobs->SetObserver(nullptr); }

  // Gives back the new row's index, which relies on the store appending at the end. The index
  // holds only until a row above it is removed.
  int Add(int kind, const std::string& name, uint32_t sizeKb = 2048) {
    jobs->Add(Hit(kind, name, sizeKb));
    return jobs->Count() - 1;
  }
  // Messages name the job, not the row, so the job number is read from the row at the moment of
  // sending.
  void State(int row, const std::string& state) {
    jobs->Send(MakeDownloadState(jobs->Row(row).job, state));
  }
  void Status(int row, const std::string& text) {
    jobs->Send(MakeDownloadStatus(jobs->Row(row).job, text));
  }
  // This store has no scheduler running, so the "start" message that a worker would send is sent
  // by hand. The fake's StartDownload is not what makes the row run here.
  int Running(int kind, const std::string& name) {
    const int row = Add(kind, name);
    State(row, "start");
    return row;
  }
  // Names as the list's model holds them. Compared with StoreNames, they show whether the list has
  // drifted from the store after rows were removed.
  std::vector<std::string> ViewNames() const {
    std::vector<std::string> names;
    for (int r = 0; r < view->Model()->Count(); ++r) names.push_back(view->Model()->Cell(r, 0));
    return names;
  }
  std::vector<std::string> StoreNames() const {
    std::vector<std::string> names;
    for (const TransferRow& r : jobs->Rows()) names.push_back(r.name);
    return names;
  }
  // Clears first, so that rows selected by an earlier step do not join the new selection. The Rows
  // flag extends each selected cell to its whole row.
  void Select(std::vector<int> rows) {
    view->clearSelection();
    for (int r : rows)
      view->selectionModel()->select(view->Model()->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Runs menu item `position` of the menu for `selected`.
  void Trigger(int selected, bool onRow, int position) {
    // Builds a new menu on each call, so the enabling reflects the store as it is now. Positions
    // count separators too: Cancel is 3 because a separator sits at 2. The ASSERT leaves only this
    // helper, so a test carries on after a disabled item has been reported.
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(selected, onRow));
    QAction* action = menu->actions().at(position);
    ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
    action->trigger();
  }
  // Separators are left out by hand because a QAction is enabled by default, separators included,
  // and would otherwise turn up in the set.
  static std::set<int> EnabledPositions(QMenu& menu) {
    std::set<int> enabled;
    const QList<QAction*> actions = menu.actions();
    for (int i = 0; i < actions.size(); ++i)
      if (!actions[i]->isSeparator() && actions[i]->isEnabled()) enabled.insert(i);
    return enabled;
  }

  // The order of these members matters: the bridge needs the loop, the store needs the loop, the
  // controller and both directories, and the view needs the store. Destruction runs the other way
  // round.
  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  test::TempDir temp{"transfers-temp"};
  test::TempDir library{"transfers-lib"};
  FakeTransferController controller;
  std::unique_ptr<TransferJobList> jobs;
  std::unique_ptr<CDownloadListview> view;
};

TEST_F(TransfersList, MenuItemsTheirCommandsAndEnabling) {
  {
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(-1, false));
    const QList<QAction*> actions = menu->actions();
    // Twelve items and nine separators. The check is fatal because the positions used below, and
    // in the other tests of this fixture, mean nothing if the menu has another length.
    ASSERT_EQ(actions.size(), 21);
    const std::map<int, std::pair<const char*, int>> items = {
        {0, {"Pause", cmd::kDownloadPause}},
        {1, {"Resume", cmd::kDownloadResume}},
        {3, {"&Cancel", cmd::kDownloadCancel}},
        {5, {"&Pause All", cmd::kDownloadPauseAll}},
        {6, {"&Resume All", cmd::kDownloadResumeAll}},
        {8, {"&Clear Completed", cmd::kDownloadClearCompleted}},
        {10, {"&Preview", cmd::kDownloadPreview}},
        {12, {"Find More Resource...", cmd::kDownloadFindMore}},
        {14, {"Download From Bit Torrent file", cmd::kDownloadOpenTorrent}},
        {16, {"Download Details", cmd::kDownloadDetails}},
        {18, {"Open Magnet Link...", cmd::kDownloadOpenMagnet}},
        {20, {"Choose Files...", cmd::kDownloadChooseFiles}}};
    for (int i = 0; i < actions.size(); ++i) {
      SCOPED_TRACE(i);
      // A position missing from the table has to be a separator, so an item added to the menu
      // without an entry here fails the test.
      auto item = items.find(i);
      if (item == items.end()) {
        EXPECT_TRUE(actions[i]->isSeparator());
        continue;
      }
      EXPECT_EQ(actions[i]->text(), QString::fromLatin1(item->second.first));
      EXPECT_EQ(actions[i]->data().toInt(), item->second.second);
    }
    // An empty list offers only torrents and magnet links.
    EXPECT_EQ(EnabledPositions(*menu), (std::set<int>{14, 18}));
  }

  // The setup runs after the loop below has put in a new store and view; it reaches them through
  // the fixture, so it works on the new ones and not on those of the case before.
  struct Case {
    const char* what;
    std::function<int()> setup;  // the selected row
    bool onRow;
    std::set<int> enabled;
  };
  // The numbers are menu positions from the table above. Find More (12) appears only in the case
  // with two nodes. Preview (10) drops out for notes.txt and for the torrent. Details (16) is
  // there for the Gnutella rows that were started, running or paused. Pause All (5) gives way to
  // Resume All (6) once everything is paused.
  const Case cases[] = {
      {"running Gnutella row, no node",
       [&] { return Running(5, "song.mp3"); },
       true,
       {0, 3, 5, 8, 10, 14, 16, 18}},
      {"paused Gnutella row",
       [&] {
         const int row = Running(5, "song.mp3");
         jobs->Pause(row);
         return row;
       },
       true,
       {1, 3, 5, 8, 10, 14, 16, 18}},
      {"running Gnutella row with nodes",
       [&] {
         // Has to be set here: the loop puts the count back to 0 before each setup, so the two
         // nodes do not carry over to the next case.
         controller.nodes = 2;
         return Running(5, "song.mp3");
       },
       true,
       {0, 3, 5, 8, 10, 12, 14, 16, 18}},
      {"running Gnutella row, not a media name",
       [&] { return Running(5, "notes.txt"); },
       true,
       {0, 3, 5, 8, 14, 16, 18}},
      {"running torrent", [&] { return Running(6, "film.avi"); }, true, {0, 3, 5, 8, 14, 18}},
      {"waiting row, none under the cursor",
       [&] { return Add(5, "song.mp3"); },
       false,
       {5, 8, 14, 18}},
      {"all paused",
       [&] {
         const int row = Add(5, "song.mp3");
         jobs->PauseAll();
         return row;
       },
       true,
       {3, 6, 8, 14, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old store lets go of the old view before either is replaced. Then the store is made
    // before the view, as in the fixture's constructor, and the two are joined again.
    jobs->SetObserver(nullptr);
    jobs = std::make_unique<TransferJobList>(loop, &controller,
                                             TransferPaths{temp.path(), library.path()}, 5);
    view = std::make_unique<CDownloadListview>(*jobs);
    jobs->SetObserver(view.get());
    controller.nodes = 0;
    const int selected = c.setup();
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(selected, c.onRow));
    EXPECT_EQ(EnabledPositions(*menu), c.enabled);
  }
}

TEST_F(TransfersList, RowsMirrorTheStoreAndAChangeRepaintsOnlyItsRow) {
  Add(4, "page.zip", 0);
  Add(5, "song.mp3", 3500);
  Add(6, "film.avi", 700000);
  ASSERT_EQ(view->Model()->Count(), 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < TransferRow::kColumnCount; ++c)
      EXPECT_EQ(view->Model()->Cell(r, c), jobs->Row(r).Cell(c)) << r << "," << c;
    EXPECT_EQ(view->StateImageOf(r), TransferRow::kWaiting);
  }
  // The image number is not the kind number: kind 4 shows image 6, kind 5 image 5 and kind 6 image
  // 8.
  EXPECT_EQ(view->KindImageOf(0), 6);
  EXPECT_EQ(view->KindImageOf(1), 5);
  EXPECT_EQ(view->KindImageOf(2), 8);
  // The visible columns and their titles; the others hidden.
  const std::vector<std::pair<QString, int>> columns = {{QStringLiteral("FileName"), 500},
                                                        {QString(), 0},
                                                        {QStringLiteral("Size"), 100},
                                                        {QStringLiteral("Hash"), 100},
                                                        {QStringLiteral("Progress"), 150},
                                                        {QStringLiteral("Host "), 150},
                                                        {QString(), 0},
                                                        {QString(), 0},
                                                        {QString(), 0},
                                                        {QString(), 0},
                                                        {QStringLiteral("Uploaded"), 100},
                                                        {QStringLiteral("Ratio"), 60},
                                                        {QStringLiteral("Speed"), 90},
                                                        {QStringLiteral("Up Speed"), 90},
                                                        {QStringLiteral("ETA"), 80}};
  // A width of 0 in the table marks a hidden column. The table is indexed by column number, so a
  // new column needs an entry at its own place, hidden or not.
  for (int c = 0; c < TransferRow::kColumnCount; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(view->Model()->headerData(c, Qt::Horizontal).toString(), columns[c].first);
    EXPECT_EQ(view->isColumnHidden(c), columns[c].second == 0);
    if (columns[c].second > 0) {
      EXPECT_EQ(view->columnWidth(c), columns[c].second);
    }
  }

  // Set up only after the rows were added, so it counts nothing but the two updates that follow.
  QSignalSpy changed(view->Model(), &QAbstractItemModel::dataChanged);
  Status(1, "1200 kBytes (34%)");
  jobs->Send(MakeDownloadHosts(jobs->Row(1).job, 3));
  ASSERT_EQ(changed.count(), 2);
  // Arguments 0 and 1 are the top left and bottom right of the changed area. Both lying in row 1
  // proves that neither neighbour was touched.
  for (const QList<QVariant>& signal : changed) {
    EXPECT_EQ(signal.at(0).toModelIndex().row(), 1);
    EXPECT_EQ(signal.at(1).toModelIndex().row(), 1);
  }
  EXPECT_EQ(view->Model()->Cell(1, TransferRow::kColProgress), "1200 kBytes (34%)");
  EXPECT_EQ(view->Model()->Cell(1, TransferRow::kColHosts), "3");

  // A running row shows its state image.
  State(1, "start");
  EXPECT_EQ(view->StateImageOf(1), TransferRow::kRunning);
}

TEST_F(TransfersList, ThousandRowsUpdatedEverySecondStayInStep) {
  // Shown before the updates so that the view really paints while 1000 rows change five times
  // over.
  for (int i = 0; i < 1000; ++i) jobs->Add(Hit(5, "file" + std::to_string(i) + ".mp3"));
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // A model reset would give right cells too, but it makes a view drop its selection, so the rows
  // have to be updated in place.
  QSignalSpy reset(view->Model(), &QAbstractItemModel::modelReset);
  for (int round = 1; round <= 5; ++round) {
    // The text depends on round and row, so a missed or misdirected update shows. In the last
    // round row 97 gets 50 + 97 % 7 = 56, that is "56%".
    for (int r = 0; r < 1000; ++r) Status(r, std::to_string(round * 10 + r % 7) + "%");
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(view->Model()->Count(), 1000);
  // A sample of eleven rows, 0 to 970. The step of 97 is no multiple of 7, so the expected texts
  // vary from one sampled row to the next.
  for (int r = 0; r < 1000; r += 97)
    EXPECT_EQ(view->Model()->Cell(r, TransferRow::kColProgress), std::to_string(50 + r % 7) + "%");
}

TEST_F(TransfersList, CancelRemovesEverySelectedRow) {
  Running(5, "a.mp3");
  Add(5, "b.mp3");
  Add(6, "c.avi");
  Add(5, "d.mp3");
  Select({0, 2});
  std::vector<QString> asked;
  bool answer = false;
  // The answer is captured by reference: setting it to true further down changes the reply without
  // installing a new asker.
  view->SetAsker([&](QWidget*, const QString& text) {
    asked.push_back(text);
    return answer;
  });
  // No: nothing is cancelled and nothing deleted.
  Trigger(0, true, 3);
  EXPECT_EQ(asked, std::vector<QString>{
                       QStringLiteral("Cancel 2 transfers and delete their partial data?")});
  EXPECT_EQ(StoreNames(), (std::vector<std::string>{"a.mp3", "b.mp3", "c.avi", "d.mp3"}));
  EXPECT_TRUE(controller.cancelled.empty());
  // Nobody to answer (MIRELUNE_NONINTERACTIVE): the message box keeps everything too.
  {
    // A second list over the same store that is given no asker, so its own way of asking is used.
    // The fixture's view remains the store's observer.
    CDownloadListview unattended(*jobs);
    unattended.selectionModel()->select(unattended.Model()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::unique_ptr<QMenu> menu(unattended.CreateContextMenu(0, true));
    menu->actions().at(3)->trigger();
    EXPECT_EQ(jobs->Count(), 4);
  }
  answer = true;
  Trigger(0, true, 3);
  // Rows 0 and 2 have to go by identity, not by an index gone stale. Once a.mp3 is out, index 2 is
  // d.mp3, so a plain loop over the old indices would remove the wrong row and leave c.avi.
  EXPECT_EQ(StoreNames(), (std::vector<std::string>{"b.mp3", "d.mp3"}));
  EXPECT_EQ(ViewNames(), StoreNames());
  // The running row's download was stopped with its files.
  EXPECT_EQ(controller.cancelled.size(), 1u);
}

TEST_F(TransfersList, CancelAsksByNameAndNotForAFinishedJob) {
  Running(5, "a.mp3");
  const int done = Running(5, "done.mp3");
  State(done, "done");
  EXPECT_EQ(view->CancelQuestion({0}),
            QStringLiteral("Cancel \"a.mp3\" and delete its partial data?"));
  // In a mixed selection the finished job is not counted: the text is the one for a.mp3 alone, not
  // one about 2 transfers.
  EXPECT_EQ(view->CancelQuestion({0, done}), view->CancelQuestion({0}));
  // A finished job only leaves the list: no question.
  EXPECT_TRUE(view->CancelQuestion({done}).isEmpty());
  int asked = 0;
  // The comma expression counts the call and then answers no. If the question did come up, the row
  // would stay and the name check below would fail as well.
  view->SetAsker([&](QWidget*, const QString&) { return ++asked, false; });
  Select({done});
  Trigger(done, true, 3);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"a.mp3"});
}

TEST_F(TransfersList, APausedJobLooksPausedAndShowsNoSpeed) {
  const int row = Running(5, "a.mp3");
  Status(row, "1200 kBytes (34%)");
  const auto t0 = std::chrono::steady_clock::now();
  // The times are passed in, so two looks one second apart need no real wait.
  jobs->SampleRates(t0);
  jobs->SampleRates(t0 + 1s);
  EXPECT_EQ(view->Model()->Cell(row, TransferRow::kColSpeed), "");  // the fake holds nothing
  ASSERT_TRUE(jobs->Pause(row));
  EXPECT_EQ(view->StateImageOf(row), TransferRow::kPaused);
  // The last status text is kept inside the paused text rather than replaced. That lets the
  // progress bar still find its percentage and lets Resume put the text back unchanged.
  EXPECT_EQ(view->Model()->Cell(row, TransferRow::kColProgress), "paused (1200 kBytes (34%))");
  // The bar still shows how far it got.
  EXPECT_NE(view->Model()->Cell(row, TransferRow::kColProgress).find("34%"), std::string::npos);
  // Its icon differs from a running row's.
  const QImage pausedIcon =
      TransferRowIcon(5, TransferRow::kPaused).pixmap(TransferRowIconSize()).toImage();
  // Compared as rendered images, since QIcon has no comparison of its own.
  const QImage runningIcon =
      TransferRowIcon(5, TransferRow::kRunning).pixmap(TransferRowIconSize()).toImage();
  EXPECT_NE(pausedIcon, runningIcon);
  ASSERT_TRUE(jobs->Resume(row));
  EXPECT_EQ(view->StateImageOf(row), TransferRow::kRunning);
  EXPECT_EQ(view->Model()->Cell(row, TransferRow::kColProgress), "1200 kBytes (34%)");
}

TEST_F(TransfersList, PauseAllThenResumeAllFromTheMenu) {
  Running(5, "a.mp3");
  Running(6, "b.avi");
  Add(5, "c.mp3");
  // Position 5 is Pause All. It concerns the whole store, so the row passed here only has to be
  // one for which the menu can be built.
  Trigger(0, true, 5);
  EXPECT_TRUE(jobs->AllPaused());
  EXPECT_TRUE(jobs->Row(0).paused);
  EXPECT_TRUE(jobs->Row(1).paused);
  {
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(0, true));
    EXPECT_FALSE(menu->actions()[5]->isEnabled());
    EXPECT_TRUE(menu->actions()[6]->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->isEnabled());  // Resume of the paused row
  }
  Trigger(0, true, 6);
  EXPECT_FALSE(jobs->AllPaused());
  EXPECT_FALSE(jobs->Row(0).paused);
  EXPECT_FALSE(jobs->Row(1).paused);
}

// The completed rows are the first and the last of four, so the removal has to deal with shifting
// indices at both ends while the running and the waiting row keep their order.
TEST_F(TransfersList, ClearCompletedRemovesOnlyCompletedRows) {
  const int done = Running(5, "done.mp3");
  Running(5, "running.mp3");
  Add(5, "waiting.mp3");
  const int alsoDone = Running(6, "also.avi");
  State(done, "done");
  State(alsoDone, "done");
  EXPECT_EQ(view->StateImageOf(done), TransferRow::kCompleted);
  EXPECT_EQ(view->Model()->Cell(done, TransferRow::kColProgress), "completed");
  // No row is selected or under the cursor, which shows that Clear Completed works on the whole
  // list and not on a selection.
  Trigger(-1, false, 8);
  EXPECT_EQ(StoreNames(), (std::vector<std::string>{"running.mp3", "waiting.mp3"}));
  EXPECT_EQ(ViewNames(), StoreNames());
}

TEST_F(TransfersList, RightClickSelectsTheRowUnderTheCursor) {
  Running(5, "a.mp3");
  Add(5, "b.mp3");
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // The selection starts on the other row, so the test fails if the right click leaves it where it
  // was.
  Select({1});
  // Item positions are known only once the view has been laid out, which is why it was shown and
  // exposed first.
  const QPoint at = view->visualRect(view->Model()->index(0, 0)).center();
  // The position is in viewport coordinates and the event goes to the viewport, as a real right
  // click on an item view does. The global position is where a menu would open.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(view->viewport(), &event);
  EXPECT_EQ(view->SelectedRows(), (std::vector<int>{0}));
  // The menu is found as a child of the view while it is open. It therefore has to open without
  // blocking; one that ran its own loop would keep sendEvent above from returning.
  QMenu* menu = view->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->actions()[0]->isEnabled());  // Pause: row 0 runs
  EXPECT_TRUE(menu->actions()[3]->isEnabled());  // Cancel: a row is under the cursor
  menu->close();
}

TEST_F(TransfersList, HoverTipCutsALongNameIntoLinesOfThirty) {
  const std::string longName(75, 'n');
  Add(5, longName + ".mp3");
  Add(5, "short.mp3");
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // Called directly with a viewport position, so the test does not depend on where the real mouse
  // pointer is.
  view->UpdateHoverTip(view->visualRect(view->Model()->index(0, 0)).center());
  ASSERT_TRUE(view->HoverTip()->isVisible());
  const QString name = QString::fromStdString(longName + ".mp3");
  // The name has 75 + 4 = 79 characters, so the lines hold 30, 30 and 19; the last one is fifteen
  // letters and ".mp3".
  EXPECT_EQ(view->HoverTip()->text(), name.mid(0, 30) + QLatin1Char('\n') + name.mid(30, 30) +
                                          QLatin1Char('\n') + name.mid(60));
  // A name that fits, and a column other than the name, show no tip.
  view->UpdateHoverTip(view->visualRect(view->Model()->index(1, 0)).center());
  EXPECT_FALSE(view->HoverTip()->isVisible());
  view->UpdateHoverTip(view->visualRect(view->Model()->index(0, TransferRow::kColSize)).center());
  EXPECT_FALSE(view->HoverTip()->isVisible());
}

TEST_F(TransfersList, ProgressBarCoversItsPercentOfTheCell) {
  Add(5, "half.mp3");
  Add(5, "starting.mp3");
  Add(5, "done.mp3");
  Status(0, "50%");
  Status(1, "start...");
  State(2, "done");
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  const QImage image = view->viewport()->grab().toImage();
  const QColor bar = CDownloadListview::ProgressBarColor();
  // Reads the colour at a fraction of the cell's width, at half its height. For 50% the points
  // 0.45 and 0.55 lie just on either side of the bar's end, so a bar clearly too short or too long
  // is caught.
  auto pixel = [&](int row, double across) {
    const QRect cell = view->visualRect(view->Model()->index(row, TransferRow::kColProgress));
    return image.pixelColor(cell.left() + static_cast<int>(cell.width() * across),
                            cell.center().y());
  };
  EXPECT_EQ(pixel(0, 0.45), bar);
  EXPECT_NE(pixel(0, 0.55), bar);
  EXPECT_NE(pixel(1, 0.45), bar);  // no percentage: no bar
  EXPECT_EQ(pixel(2, 0.95), bar);  // a completed job is full

  // A percentage of -1 stands for no percentage and gives an empty rectangle, so nothing is
  // filled.
  EXPECT_TRUE(CDownloadListview::ProgressBarRect(QRect(0, 0, 100, 20), -1).isEmpty());
  EXPECT_EQ(CDownloadListview::ProgressBarRect(QRect(0, 0, 102, 20), 25).width(), 25);
}

TEST_F(TransfersList, TorrentsChosenInTheDialogBecomeWaitingRows) {
  // Name and size come from the torrent's content as the fake reports it; the rows below carry
  // "Good Film", not "good.torrent".
  controller.torrents["good.torrent"] = {true, "Good Film", 4096};
  controller.torrents["other.torrent"] = {true, "Other", 10};
  QWidget* askedWith = nullptr;
  view->SetTorrentChooser([&](QWidget* parent) {
    askedWith = parent;
    // The middle file has no entry in the fake and cannot be opened. It is skipped, and the one
    // after it is still added.
    return QStringList{QStringLiteral("/x/good.torrent"), QStringLiteral("/x/bad.torrent"),
                       QStringLiteral("/x/other.torrent")};
  });
  Trigger(-1, false, 14);
  EXPECT_EQ(askedWith, view.get());
  ASSERT_EQ(view->Model()->Count(), 2);
  EXPECT_EQ(ViewNames(), (std::vector<std::string>{"Good Film", "Other"}));
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColKind), "6");
  // 3.9 fits 4096 * 1000 bytes divided by 1048576, which is 3.906. Dividing 4096 by 1024 would
  // give 4.0, so a kB counts as 1000 bytes here and a MB as 1048576.
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColSize), "3.9 MB");  // 4096 kB
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColProgress), "");
  EXPECT_EQ(view->StateImageOf(0), TransferRow::kWaiting);
  EXPECT_EQ(view->KindImageOf(0), 8);

  // Nothing chosen: nothing added.
  view->SetTorrentChooser([](QWidget*) { return QStringList(); });
  // An empty choice, as from a cancelled dialog, gives 0 and leaves the rows alone.
  EXPECT_EQ(view->OpenTorrentFiles(), 0);
  EXPECT_EQ(view->Model()->Count(), 2);
}

TEST_F(TransfersList, TorrentRowsShowTheirFiguresAndSeedOnOnceFinished) {
  const int film = Running(6, "film.avi");
  const int clip = Running(6, "clip.avi");
  // The fake keeps its figures by job number, so the numbers are taken from the rows once, while
  // the row indices are known to be right.
  const int filmJob = static_cast<int>(jobs->Row(film).job);
  const int clipJob = static_cast<int>(jobs->Row(clip).job);
  auto cell = [&](int row, int column) { return view->Model()->Cell(row, column); };
  Status(film, "1200 kBytes (40%)");
  jobs->Send(MakeDownloadHosts(static_cast<uint32_t>(filmJob), 3));
  // Nothing heard from the P2P side beyond the reports: the columns as for any job.
  jobs->RefreshTorrents();
  EXPECT_EQ(cell(film, TransferRow::kColHosts), "3");
  EXPECT_EQ(cell(film, TransferRow::kColUploaded), "");
  EXPECT_EQ(cell(film, TransferRow::kColRatio), "");

  TransferController::TorrentFigures running;
  // Shown as "1.4 MB": 1500000 / 1048576 = 1.43.
  running.uploaded = 1500000;
  running.ratio = 0.5;
  running.peersIn = 1;
  running.peersOut = 2;
  controller.figures[filmJob] = running;
  jobs->RefreshTorrents();
  EXPECT_EQ(cell(film, TransferRow::kColProgress), "1200 kBytes (40%)");
  // The 3 fits both the host count reported before and the sum of 1 in and 2 out.
  EXPECT_EQ(cell(film, TransferRow::kColHosts), "3 (1 in, 2 out)");
  EXPECT_EQ(cell(film, TransferRow::kColUploaded), "1.4 MB");
  EXPECT_EQ(cell(film, TransferRow::kColRatio), "0.50");

  // Finished, both seed on: the rows complete but their torrents stay.
  TransferController::TorrentFigures seeding = running;
  seeding.uploaded = 3000000;
  seeding.ratio = 1.0;
  seeding.state = "seeding";
  seeding.seeding = true;
  controller.figures[filmJob] = seeding;
  controller.figures[clipJob] = seeding;
  // The stored text and the shown cell part ways here: the store's row reads "completed" while the
  // progress column shows the torrent's own state, "seeding". Code that asks whether a job is done
  // must not go by the column's text.
  for (int row : {film, clip}) {
    Status(row, "over");
    State(row, "done");
    EXPECT_EQ(view->StateImageOf(row), TransferRow::kCompleted);
    EXPECT_EQ(jobs->Row(row).progress, "completed");
    EXPECT_EQ(cell(row, TransferRow::kColProgress), "seeding");
  }
  // Each torrent was finished exactly once, in the order of the rows, and not removed, because
  // removal would end the seeding.
  EXPECT_EQ(controller.finished, (std::vector<std::string>{"film.avi", "clip.avi"}));
  EXPECT_TRUE(controller.removed.empty());
  jobs->RefreshTorrents();
  EXPECT_EQ(cell(film, TransferRow::kColRatio), "1.00");

  // The film reaches its limit: the row reads "completed" with its last figures, and the
  // torrent is let go.
  TransferController::TorrentFigures stopped = seeding;
  stopped.uploaded = 3100000;
  stopped.ratio = 1.03;
  // An empty state with seeding off is how the figures say that the torrent has stopped, so the
  // column falls back to the store's own "completed".
  stopped.state.clear();
  stopped.seeding = false;
  controller.figures[filmJob] = stopped;
  jobs->RefreshTorrents();
  EXPECT_EQ(cell(film, TransferRow::kColProgress), "completed");
  EXPECT_EQ(cell(film, TransferRow::kColRatio), "1.03");
  // Two calls came from the two completions; the third is the film again, made when its seeding
  // ended.
  EXPECT_EQ(controller.finished.size(), 3u);
  // With its figures gone the row must keep the last ones it had: 3100000 / 1048576 = 2.96, shown
  // as "3.0 MB".
  controller.figures.erase(filmJob);
  jobs->RefreshTorrents();
  EXPECT_EQ(cell(film, TransferRow::kColUploaded), "3.0 MB");

  // Clearing the rows stops the clip, which still seeds.
  Trigger(-1, false, 8);
  EXPECT_EQ(jobs->Count(), 0);
  // Looks for the clip alone and does not fix what else the list of removed torrents may hold.
  EXPECT_NE(std::find(controller.removed.begin(), controller.removed.end(), "clip.avi"),
            controller.removed.end());
}

TEST_F(TransfersList, MagnetDialogRefusesAMalformedLinkAndOpensAGoodOne) {
  Trigger(-1, false, 18);
  // The dialog is a child of the view and opens without blocking: Trigger has already returned
  // while it is still on screen.
  auto* dialog = view->findChild<MagnetLinkDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open Magnet Link"));

  // In turn: not a magnet link, a link without a hash, a hash that is too short, and one with
  // characters that are not hexadecimal digits.
  for (const char* bad : {"http://127.0.0.1/film.torrent", "magnet:?dn=film",
                          "magnet:?xt=urn:btih:0123", "magnet:?xt=urn:btih:zzzz&dn=x"}) {
    SCOPED_TRACE(bad);
    std::string why;
    // The expected reason is taken from the parser itself, so the test checks that the dialog
    // passes it on and does not depend on its wording.
    ASSERT_FALSE(MagnetLink::Parse(bad, &why).has_value());
    dialog->Link()->setText(QString::fromLatin1(bad));
    dialog->OkButton()->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->Error()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->Error()->text().toStdString(), "Not a usable magnet link: " + why);
    EXPECT_EQ(jobs->Count(), 0);
  }

  const std::string link =
      "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Magnet%20Film";
  dialog->Link()->setText(QString::fromStdString(link));
  // The dialog still shows the last error at this point; a good link has to get through after
  // refused ones without opening the dialog anew.
  dialog->OkButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_EQ(jobs->Count(), 1);
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColName), "Magnet Film");
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColKind), "6");
  EXPECT_EQ(view->StateImageOf(0), TransferRow::kWaiting);
  // The same link again is refused while its row is there.
  std::string error;
  // A negative result means refused, otherwise it is a row index. The reason comes back through
  // the second argument.
  EXPECT_LT(jobs->OpenMagnet(link, &error), 0);
  EXPECT_FALSE(error.empty());

  // Its turn: the job starts with the link; the metadata phase shows in the progress column,
  // and the size once it is known.
  const int job = static_cast<int>(jobs->Row(0).job);
  State(0, "start");
  // The fake hears of the start a little later, so the test has to wait. Asking with count rather
  // than the subscript keeps the waiting from adding an empty entry of its own.
  ASSERT_TRUE(WaitFor([&] { return controller.magnets.count(job) == 1; }));
  EXPECT_EQ(controller.magnets[job], link);
  TransferController::TorrentFigures fetching;
  fetching.peersOut = 2;
  fetching.sizeKb = 4096;
  fetching.state = "fetching metadata (1/3)";
  controller.figures[job] = fetching;
  jobs->RefreshTorrents();
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColProgress), "fetching metadata (1/3)");
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColSize), "3.9 MB");  // 4096 kB
  // No host report was sent for this job; the total of 2 comes from the torrent's figures, 0 in
  // plus 2 out.
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColHosts), "2 (0 in, 2 out)");

  // Nobody gives the metadata: the job fails with the reason.
  TransferController::TorrentFigures failed = fetching;
  failed.state = "failed: no peer left to ask";
  failed.failed = true;
  controller.figures[job] = failed;
  // Seen at the list's next look at its torrents (this list is not started: the test looks).
  jobs->RefreshTorrents();
  ASSERT_TRUE(WaitFor([&] { return view->StateImageOf(0) == TransferRow::kFailed; }));
  // The phase was shown in the progress column, but the reason for a failure goes to the host
  // column.
  EXPECT_EQ(view->Model()->Cell(0, TransferRow::kColHosts), "failed: no peer left to ask");
}

// A torrent of several files: Choose Files lists them with their choice and progress; nothing
// chosen is refused, and OK hands over only what changed (files turned on first).
TEST_F(TransfersList, ChooseFilesListsATorrentsFilesAndHandsOverTheChangedChoices) {
  const int single = Running(6, "clip.avi");
  const int several = Running(6, "album");
  const int job = static_cast<int>(jobs->Row(several).job);
  // With a single file there is nothing to choose, so Choose Files (20) stays disabled for this
  // row.
  controller.files[static_cast<int>(jobs->Row(single).job)] = {{"clip.avi", 1000, true, 0}};
  // Path, size, wanted and bytes held. The first gives 1000 / 4000 = 25%. The cover is 0 bytes
  // long and must show 100%: an empty file is complete, and its share cannot be worked out by
  // dividing by its size.
  controller.files[job] = {{"album/01.ogg", 4000, true, 1000},
                           {"album/02.ogg", 2000, false, 0},
                           {"album/cover.jpg", 0, true, 0}};
  for (int row : {single, several}) {
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(row, true));
    EXPECT_EQ(EnabledPositions(*menu).count(20), row == several ? 1u : 0u) << row;
  }

  Trigger(several, true, 20);
  auto* dialog = view->findChild<TorrentFilesDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  QTreeWidget* list = dialog->Files();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  const std::vector<std::tuple<const char*, Qt::CheckState, const char*>> shown = {
      {"album/01.ogg", Qt::Checked, "25%"},
      {"album/02.ogg", Qt::Unchecked, "0%"},
      {"album/cover.jpg", Qt::Checked, "100%"}};
  for (int i = 0; i < 3; ++i) {
    const auto& [path, check, done] = shown[static_cast<size_t>(i)];
    EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), path);
    EXPECT_EQ(list->topLevelItem(i)->checkState(0), check);
    EXPECT_EQ(list->topLevelItem(i)->text(2).toStdString(), done);
  }

  // File 1 was off from the start, so taking out files 0 and 2 leaves none chosen.
  list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  dialog->OkButton()->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->Error()->text(), QStringLiteral("Choose at least one file."));
  EXPECT_TRUE(controller.fileChoices.empty());

  // Now files 1 and 2 are chosen and file 0 is not. File 2 is back where it began and counts as
  // unchanged, though it was switched twice.
  list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);
  dialog->OkButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  // File 1 comes before file 0 because files turned on go first, whatever their index. File 2 is
  // absent because its choice did not change.
  const std::vector<FakeTransferController::FileChoice> expected = {{job, 1, true},
                                                                     {job, 0, false}};
  EXPECT_EQ(controller.fileChoices, expected);
}

TEST_F(TransfersList, AMagnetRowKeepsItsLinkOverARestart) {
  const std::string link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  {
    // Both stores in this test use the same temporary directory, where the list file lies. The
    // inner scope ends the first one before the file is read and the second one starts.
    TransferJobList first(loop, &controller, TransferPaths{temp.path(), library.path()}, 0);
    first.Start();
    // Unlike the fixture's store this one is started, so its scheduler would otherwise take up the
    // new row.
    first.PauseAll();  // nothing starts
    std::string error;
    ASSERT_GE(first.OpenMagnet(link, &error), 0) << error;
    first.Shutdown();
  }
  // Read from disk between the two stores, so a link lost in saving can be told from one lost in
  // loading.
  const DownloadListContents saved = ReadDownloadList(temp.path() / kDownloadListName);
  ASSERT_EQ(saved.rows.size(), 1u);
  EXPECT_EQ(saved.rows[0].hit.kind, TransferRow::kTorrent);
  EXPECT_EQ(saved.rows[0].hit.location, link);
  TransferJobList second(loop, &controller, TransferPaths{temp.path(), library.path()}, 0);
  second.Start();
  second.PauseAll();
  ASSERT_EQ(second.Count(), 1);
  EXPECT_EQ(second.Row(0).url, link);
  // This link carries no name of its own; "Magnet Film" is what the fake's OpenMagnet answered
  // when the link was first opened.
  EXPECT_EQ(second.Row(0).name, "Magnet Film");
  second.Shutdown();
}

TEST_F(TransfersList, DetailsWindowListsTheJobsHosts) {
  const int row = Running(5, "song.mp3");
  const int job = static_cast<int>(jobs->Row(row).job);
  // Address, size in KB, bytes per second, state and the host's program. The third host has state
  // 0 and no program, which have to show as empty cells.
  controller.hosts[job] = {{"127.0.0.2:6346", 3500, 12000, HostRecord::kDownloading, "Mirelune"},
                           {"127.0.0.3:6346", 3500, 0, HostRecord::kTrying, "Other 1.0"},
                           {"127.0.0.4:6346", 3500, 0, 0, ""}};
  view->show();
  // A double click on a running Gnutella row opens its window; a second brings the same one.
  view->ActivateRow(row);
  CDownloadHostInfo* details = view->DetailsWindow(jobs->Row(row).job);
  ASSERT_NE(details, nullptr);
  // The window is looked up by job, so a second activation has to find it. The count of child
  // windows below catches one that was opened and then lost from the lookup.
  view->ActivateRow(row);
  EXPECT_EQ(view->DetailsWindow(jobs->Row(row).job), details);
  EXPECT_EQ(view->findChildren<CDownloadHostInfo*>().size(), 1);
  EXPECT_EQ(details->windowTitle(), QStringLiteral("Download Details"));
  EXPECT_EQ(details->NameLabel()->text(), QStringLiteral("song.mp3"));
  EXPECT_FALSE(details->isModal());
  EXPECT_TRUE(details->Refreshing());
  EXPECT_EQ(details->Hosts()->geometry().top(), CDownloadHostInfo::kListTop);

  CListModelEx* hosts = details->Hosts()->Model();
  ASSERT_EQ(hosts->Count(), 3);
  const std::vector<std::vector<std::string>> expected = {
      {"No 1.", "127.0.0.2:6346", "3500 KB", "12000 Bytes/s", "downloading...", "Mirelune"},
      {"No 2.", "127.0.0.3:6346", "3500 KB", "0 Bytes/s", "trying...", "Other 1.0"},
      {"No 3.", "127.0.0.4:6346", "3500 KB", "0 Bytes/s", "", ""}};
  // Hosts are numbered from 1 in the first column although the rows count from 0.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(hosts->RowAt(r).cells, expected[r]) << r;
  // The icon follows the state: 1 for downloading, 2 for trying, 0 for a host with no state.
  EXPECT_EQ(hosts->RowAt(0).icon, 1);
  EXPECT_EQ(hosts->RowAt(1).icon, 2);
  EXPECT_EQ(hosts->RowAt(2).icon, 0);

  // The next refresh follows the P2P side: no hosts, no rows.
  controller.hosts[job].clear();
  // Called by hand so that the test need not wait for the window's own refresh.
  details->Refresh();
  EXPECT_EQ(hosts->Count(), 0);

  // A waiting row opens nothing.
  const int waiting = Add(5, "other.mp3");
  view->ActivateRow(waiting);
  EXPECT_EQ(view->DetailsWindow(jobs->Row(waiting).job), nullptr);
  // Closed, it is gone; the next double click opens a new one.
  details->close();
  // The closed window is deleted later, by an event. No event loop runs between closing and the
  // check, so that event is delivered here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view->DetailsWindow(jobs->Row(row).job), nullptr);
  view->ActivateRow(row);
  EXPECT_NE(view->DetailsWindow(jobs->Row(row).job), nullptr);
}

TEST(TransfersUploadsPane, ListsOnlySendingUploads) {
  // One upload in each state, and two that are sending. The last one has sizes above 4294967295,
  // so a count cut to 32 bits on its way to the cell would show.
  std::vector<UploadInfo> uploads = {
      {"127.0.0.5:6346", "a.mp3", 1000, 5000, UploadStatus::kSending, ""},
      {"127.0.0.6:6346", "b.mp3", 0, 7000, UploadStatus::kWaiting, ""},
      {"127.0.0.7:6346", "c.mp3", 7000, 7000, UploadStatus::kClosed, "done"},
      {"127.0.0.8:6346", "d.mp3", 0, 7000, UploadStatus::kPushing, ""},
      {"127.0.0.9:6346", "e.avi", 6000000000, 8000000000, UploadStatus::kSending, ""}};
  // The pane asks this function at each refresh and gets the list as it is then, because it is
  // captured by reference. That is why clearing it further down is seen, and why the list is
  // declared before the pane.
  CDownloadBottom pane([&] { return uploads; });
  pane.resize(700, 200);
  pane.show();
  CListModelEx* list = pane.List()->Model();
  EXPECT_EQ(pane.List()->geometry().top(), CDownloadBottom::kListTop);
  EXPECT_EQ(list->headerData(2, Qt::Horizontal).toString(), QStringLiteral("BytesCompleted"));
  // The two-second refresh lists them without being asked.
  ASSERT_TRUE(WaitFor([&] { return list->Count() > 0; }));
  ASSERT_EQ(list->Count(), 2);
  // The cells give the total before the bytes sent, the reverse of the order in UploadInfo: 5000
  // is the size and 1000, under BytesCompleted, is what has gone out.
  EXPECT_EQ(list->RowAt(0).cells,
            (std::vector<std::string>{"a.mp3", "5000", "1000", "127.0.0.5:6346"}));
  EXPECT_EQ(list->RowAt(1).cells,
            (std::vector<std::string>{"e.avi", "8000000000", "6000000000", "127.0.0.9:6346"}));

  uploads.clear();
  pane.Refresh();
  EXPECT_EQ(list->Count(), 0);
}

TEST(TransfersOpener, LibraryFilesOpenInTheCinemaOrOnTheDesktop) {
  const fs::path lib = "/lib";
  struct Case {
    std::string name;
    std::vector<std::string> surface;
    QString desktop;
    bool cinema;
  };
  // Each name goes one way only: pictures, sound and film to the surface with the cinema brought
  // up, anything else to the desktop with the surface untouched. The upper-case ending shows that
  // launchers are recognised whatever the case, and an empty name opens the library folder.
  const Case cases[] = {
      {"pic.jpg", {"rebuild", "image pic.jpg"}, QString(), true},
      {"song.mp3", {"stop all", "audio /lib/song.mp3 1073741824"}, QString(), true},
      {"clip.avi", {"stop all", "video /lib/clip.avi 1073741824"}, QString(), true},
      {"notes.txt", {}, QStringLiteral("file:///lib/notes.txt"), false},
      // A launcher is never handed to the desktop to run: its folder opens.
      {"setup.DESKTOP", {}, QStringLiteral("file:///lib"), false},
      {"", {}, QStringLiteral("file:///lib"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so that calls noted for one name do not show up under the next.
    test::RecordingSurface surface;
    QString opened;
    bool cinema = false;
    auto open = MakeLibraryOpener(
        {lib, &surface, [&](const QUrl& url) { opened = url.toString(); }, [&] { cinema = true; }});
    open(c.name);
    EXPECT_EQ(surface.calls, c.surface);
    EXPECT_EQ(opened, c.desktop);
    EXPECT_EQ(cinema, c.cinema);
  }
}

TEST(TransfersTab, MainWindowHostsTheListStartsJobsAndSavesThemAtShutdown) {
  // What the tab uses is declared before the window, so the loop, the directories and the
  // controller are still there when the window is destroyed and its jobs are saved.
  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  test::TempDir temp{"transfers-temp"};
  test::TempDir library{"transfers-lib"};
  FakeTransferController controller;
  auto frame = std::make_unique<CMainFrame>(loop, library.path().string(),
                                            std::make_unique<test::FakeTrayHost>(true),
                                            test::SilentPlayerOptions());
  TransfersSetup setup;
  setup.controller = &controller;
  setup.paths.temporaryDirectory = temp.path();
  // Short intervals make the scheduler and the polling act within the waiting time of WaitFor.
  setup.timing.idle = 50ms;
  setup.timing.poll = 50ms;
  // An upload of a shared file that sends 10000 bytes between two looks.
  auto sent = std::make_shared<uint64_t>(0);
  // The counter is shared with the callback, which moves into the window and keeps it alive. It
  // grows by 10000 at each look, so the upload rate is not zero however often the tab asks.
  setup.uploads = [sent] {
    *sent += 10000;
    return std::vector<UploadInfo>{
        {"127.0.0.5:6346", "a.mp3", *sent, 1u << 30, UploadStatus::kSending, ""}};
  };
  // No session is passed, so the tab works with a store set up from these values instead of
  // showing a session's list.
  frame->OpenTabs("", nullptr, std::move(setup));
  CViewTransfers* view = frame->TransfersView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(frame->TabFrame(CMainFrame::kTabTransfers)->widget(), view);
  // The setup named only a temporary directory; the library directory comes from the window.
  EXPECT_EQ(view->Jobs().Paths().libraryDirectory, library.path());
  // The Search tab hands its rows to the Transfers list instead of keeping them.
  EXPECT_EQ(frame->SearchView()->KeptDownloads(), nullptr);

  const SearchHit hit = Hit(5, "tune.mp3", 3000);
  // Added by message, as the Search tab's rows arrive. The row is expected at once, without
  // waiting for the loop.
  view->Jobs().Send(MakeAddDownload(&hit));
  ASSERT_EQ(view->List()->Model()->Count(), 1);
  // The start scheduler starts the waiting job and its worker asks the P2P side.
  ASSERT_TRUE(WaitFor([&] { return !controller.started.empty(); }));
  EXPECT_EQ(controller.started.front(), "tune.mp3");
  EXPECT_EQ(view->List()->StateImageOf(0), TransferRow::kRunning);
  // The status bar shows the transfers' total rates.
  auto* rates = frame->statusBar()->findChild<QLabel*>(QStringLiteral("TransferRates"));
  ASSERT_NE(rates, nullptr);
  // The job holds nothing (the fake P2P side says nothing of its bytes); the upload sends.
  QSignalSpy totals(view, &CViewTransfers::RatesChanged);
  // More than one report is awaited because a rate needs two looks at the upload's counter; the
  // first has nothing to compare with.
  ASSERT_TRUE(WaitFor([&] { return totals.count() > 1; }));
  EXPECT_EQ(rates->text(), view->RatesText());
  EXPECT_TRUE(rates->text().startsWith(QStringLiteral("Down 0 B/s  Up ")))
      << rates->text().toStdString();
  EXPECT_NE(rates->text(), QStringLiteral("Down 0 B/s  Up 0 B/s"));
  // The second argument of the signal is the upload rate.
  EXPECT_GT(totals.last().at(1).toDouble(), 0.0);

  // Destroying the window closes the tab's store, which writes the list file. It can be read only
  // after this.
  frame.reset();
  const DownloadListContents saved = ReadDownloadList(temp.path() / kDownloadListName);
  ASSERT_EQ(saved.rows.size(), 1u);
  EXPECT_EQ(saved.rows[0].hit.name, "tune.mp3");
  // The job was still running at the end and is saved that way, so the list file keeps it apart
  // from a job that was merely waiting.
  EXPECT_TRUE(saved.rows[0].running);
}

}  // namespace
}  // namespace mirelune
