// The Cinema tab's playlist pane against real files: start-up and shut-down with the index, the
// buttons, the selector, the remove rules, the hover tip and playing a list through once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "core/common/FileUtil.h"
#include "core/media/PlaylistFile.h"
#include "core/media/PlaylistIndex.h"
#include "core/media/PlaylistRules.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/PlayerSurface.h"
#include "GuiTestSupport.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

using test::RecordingSurface;

class PlaylistPane : public ::testing::Test {
 protected:
  void Start() {
    pane.SetPlayerSurface(&surface);
    pane.SetAsker([this](QWidget*, const QString& text) {
      questions.push_back(text.toStdString());
      return answer;
    });
    pane.StartUp(dir.path());
  }
  std::vector<std::string> Rows() const { return pane.List()->ItemPaths(); }
  std::vector<std::string> SelectorEntries() const {
    std::vector<std::string> out;
    for (int i = 0; i < pane.Selector()->count(); ++i)
      out.push_back(pane.Selector()->itemText(i).toStdString());
    return out;
  }
  QAction* MenuAction(QMenu* menu, int command) {
    for (QAction* a : menu->actions())
      if (a->data().toInt() == command) return a;
    return nullptr;
  }
  std::string Media(const std::string& name) { return (dir / name).string(); }

  test::TempDir dir;
  RecordingSurface surface;
  CCinema_left pane;
  std::vector<std::string> questions;
  bool answer = true;
};

TEST_F(PlaylistPane, StartUpReadsTheIndexAndTheDefaultPlaylist) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("list " + std::to_string(i));
    ASSERT_TRUE(WriteFileAtomic(dir / (names.back() + ".m3u"), "/m/a.mp3\r\n"));
  }
  // An index with all 20 names, as another writer may leave it: count, then the names.
  std::string index("\x14\0\0\0", 4);
  for (const std::string& name : names) index += static_cast<char>(name.size()) + name;
  ASSERT_TRUE(WriteFileAtomic(dir / "default playlist.m3u", "#EXTM3U\r\n/m/b.avi\r\n/m/c.jpg\r\n"));
  ASSERT_TRUE(WriteFileAtomic(dir / PlaylistIndex::kFileName, index));
  Start();

  EXPECT_EQ(pane.CurrentName(), "default playlist");
  EXPECT_EQ(Rows(), std::vector<std::string>{"/m/b.avi"});
  EXPECT_EQ(pane.List()->ItemKind(0), kMediaVideo);
  EXPECT_EQ(pane.List()->ItemKind(-1), kMediaNone);
  EXPECT_EQ(SelectorEntries(), names);  // all that was read; only 16 are written back
  EXPECT_TRUE(surface.calls.empty());   // nothing plays at start-up

  // Shut-down writes the current playlist and the index; every .m3u file stays.
  pane.List()->AppendItem("/m/d.mp3", kMediaAudio);
  pane.ShutDown();
  EXPECT_EQ(ReadFile(dir / "default playlist.m3u"), "/m/b.avi\r\n/m/d.mp3\r\n");
  EXPECT_EQ(PlaylistIndex::Read(dir / PlaylistIndex::kFileName),
            std::vector<std::string>(names.begin(), names.begin() + 16));
  EXPECT_TRUE(fs::exists(dir / "list 19.m3u"));
}

TEST_F(PlaylistPane, DamagedFilesGiveWhatCanBeRead) {
  ASSERT_TRUE(WriteFileAtomic(dir / PlaylistIndex::kFileName,
                              std::string("\x09\0\0\0\x03one\x00\x05tw", 12)));
  ASSERT_TRUE(
      WriteFileAtomic(dir / "default playlist.m3u", std::string("\xff\xfe\0\x01/x/y.mp3", 13)));
  Start();
  EXPECT_EQ(SelectorEntries(), std::vector<std::string>{"one"});
  EXPECT_TRUE(Rows().empty());  // the one line is not a path
  // Its only entry deleted, the selector holds the default playlist, which keeps what is added.
  pane.SwitchTo("one");
  pane.OnDelete();
  EXPECT_EQ(SelectorEntries(), std::vector<std::string>{"default playlist"});
  pane.List()->AppendItem("/m/a.mp3", kMediaAudio);
  pane.ShutDown();
  EXPECT_EQ(ReadFile(dir / "default playlist.m3u"), "/m/a.mp3\r\n");

  // No index at all: the selector holds the default playlist alone.
  test::TempDir empty;
  CCinema_left fresh;
  fresh.StartUp(empty.path());
  EXPECT_EQ(fresh.Selector()->count(), 1);
  EXPECT_EQ(fresh.Selector()->itemText(0), QStringLiteral("default playlist"));
  EXPECT_EQ(fresh.List()->ItemCount(), 0);
}

TEST_F(PlaylistPane, SaveChooseAndDelete) {
  Start();
  pane.AddFiles({QString::fromStdString(Media("one.mp3")), QStringLiteral("/p/cover.jpg"),
                 QString::fromStdString(Media("two.AVI")), QStringLiteral("/p/readme")});
  EXPECT_EQ(surface.calls, std::vector<std::string>{"image file /p/cover.jpg"});  // shown
  surface.calls.clear();
  pane.List()->AppendItem(Media("three~PreView~.mp3"), kMediaAudio);
  EXPECT_EQ(pane.List()->ItemCount(), 3);

  // Nothing without a name.
  pane.SetCurrentName("");
  pane.OnSave();
  EXPECT_FALSE(fs::exists(dir / PlaylistIndex::kFileName));

  pane.SetCurrentName("evening");
  pane.OnSave();
  EXPECT_EQ(ReadFile(dir / "evening.m3u"), Media("one.mp3") + "\r\n" + Media("two.AVI") + "\r\n");
  EXPECT_EQ(SelectorEntries(), (std::vector<std::string>{"evening", "default playlist"}));
  EXPECT_EQ(PlaylistIndex::Read(dir / PlaylistIndex::kFileName),
            (std::vector<std::string>{"evening", "default playlist"}));

  // Choosing an entry shows it; the rows left are written back first; nothing plays by itself.
  pane.List()->ClearItems();
  pane.OnSelectorChosen(1);
  EXPECT_EQ(ReadFile(dir / "evening.m3u"), "");
  pane.OnSelectorChosen(1);  // the one shown again: nothing happens
  EXPECT_EQ(pane.CurrentName(), "default playlist");
  ASSERT_TRUE(WriteFileAtomic(dir / "evening.m3u", Media("one.mp3") + "\r\n"));
  pane.OnSelectorChosen(0);
  EXPECT_EQ(Rows(), std::vector<std::string>{Media("one.mp3")});
  EXPECT_TRUE(surface.calls.empty());

  // The default playlist cannot be deleted.
  pane.SetCurrentName("default playlist");
  pane.OnDelete();
  EXPECT_EQ(pane.Selector()->count(), 2);

  // Deleting asks first; No keeps everything.
  pane.SetCurrentName("evening");
  answer = false;
  pane.OnDelete();
  EXPECT_TRUE(fs::exists(dir / "evening.m3u"));
  EXPECT_EQ(pane.Selector()->count(), 2);
  EXPECT_EQ(questions, std::vector<std::string>{"Delete the playlist \"evening\" and its file?"});

  // Yes: reloads the first entry of the selector and rewrites the index.
  answer = true;
  pane.OnDelete();
  EXPECT_FALSE(fs::exists(dir / "evening.m3u"));
  EXPECT_EQ(SelectorEntries(), std::vector<std::string>{"default playlist"});
  EXPECT_EQ(pane.CurrentName(), "default playlist");
  EXPECT_EQ(PlaylistIndex::Read(dir / PlaylistIndex::kFileName),
            std::vector<std::string>{"default playlist"});

  // A name that cannot be a file name is neither saved nor taken in.
  pane.List()->AppendItem(Media("one.mp3"), kMediaAudio);
  pane.SetCurrentName("../outside");
  pane.OnSave();
  EXPECT_EQ(pane.Selector()->count(), 1);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.m3u"));
}

// Nothing a user put in a playlist is lost by leaving it: saving the rows under a new name,
// choosing another playlist, playing from elsewhere; and what plays goes on meanwhile.
TEST_F(PlaylistPane, LeavingAPlaylistKeepsItsRowsAndPlaybackGoesOn) {
  // Another player's file: unchanged rows never rewrite it.
  const std::string foreign = "#EXTM3U\r\n#EXTINF:1,x\r\n/m/a.mp3\r\n/m/b.mp3\r\n";
  ASSERT_TRUE(WriteFileAtomic(dir / "default playlist.m3u", foreign));
  Start();
  pane.ShutDown();
  EXPECT_EQ(ReadFile(dir / "default playlist.m3u"), foreign);

  // Rows added to the default playlist, then saved under a new name: both playlists keep them.
  pane.List()->AppendItem("/m/c.mp3", kMediaAudio);
  pane.SetCurrentName("party");
  pane.OnSave();
  const std::string three = "/m/a.mp3\r\n/m/b.mp3\r\n/m/c.mp3\r\n";
  EXPECT_EQ(ReadFile(dir / "party.m3u"), three);
  EXPECT_EQ(ReadFile(dir / "default playlist.m3u"), three);
  EXPECT_EQ(pane.ShownName(), "party");

  // While row 2 plays, "party" changes and the default playlist is chosen: "party" is written,
  // playback goes on, and the file playing is found again at its row in the new rows.
  pane.List()->PlayRow(2);
  pane.List()->AppendItem("/m/d.mp3", kMediaAudio);
  ASSERT_TRUE(WriteFileAtomic(dir / "default playlist.m3u", "/m/c.mp3\r\n"));
  surface.calls.clear();
  pane.OnSelectorChosen(pane.Selector()->findText(QStringLiteral("default playlist")));
  EXPECT_EQ(ReadFile(dir / "party.m3u"), three + "/m/d.mp3\r\n");
  EXPECT_EQ(Rows(), std::vector<std::string>{"/m/c.mp3"});
  EXPECT_EQ(surface.calls, std::vector<std::string>{"playing row 0"});
  EXPECT_EQ(pane.List()->PlayingItem(), 0);

  // A playlist without that file: it plays to its end, where no next row follows; back in one
  // with it, its row is found again.
  surface.calls.clear();
  pane.SwitchTo("other");
  EXPECT_EQ(pane.List()->PlayingItem(), -1);
  pane.SwitchTo("party");
  EXPECT_EQ(surface.calls,
            (std::vector<std::string>{
                "playing row " + std::to_string(PlayerSurface::kNotInPlaylist), "playing row 2"}));
  pane.SaveAndReset();  // the Library's old way in: the rows stay in "party"
  EXPECT_EQ(pane.CurrentName(), "default playlist");
  EXPECT_EQ(ReadFile(dir / "party.m3u"), three + "/m/d.mp3\r\n");
  pane.PlayFirst();
  EXPECT_EQ(surface.calls.back(), "audio /m/c.mp3 0");

  // Sorting moves the playing row with its file; the mark follows.
  pane.SwitchTo("party");
  pane.List()->PlayRow(3);       // d
  pane.List()->SortByColumn(0);  // descending first: d c b a
  EXPECT_EQ(surface.playing, 0);
  EXPECT_EQ(pane.List()->PlayingItem(), 0);
  EXPECT_TRUE(pane.List()->ItemOption(0, 0).font.bold());
  EXPECT_FALSE(pane.List()->ItemOption(1, 0).font.bold());
}

TEST_F(PlaylistPane, RemoveRules) {
  Start();
  CCinemaListview* list = pane.List();
  for (const char* p : {"/m/a.mp3", "/m/b.avi", "/m/c.mp3"}) list->AppendItem(p, MediaKindOf(p));

  // Removing a row that is not playing leaves playback alone; the playing row moves up.
  list->AppendItem("/m/d.mp3", kMediaAudio);
  list->PlayRow(3);
  surface.calls.clear();
  list->SelectItem(1);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/m/a.mp3", "/m/c.mp3", "/m/d.mp3"}));
  EXPECT_EQ(surface.calls, std::vector<std::string>{"playing row 2"});
  EXPECT_EQ(list->SelectedItem(), 1);
  list->ClearItems();
  for (const char* p : {"/m/a.mp3", "/m/b.avi", "/m/c.mp3"}) list->AppendItem(p, MediaKindOf(p));

  // Removing the playing last row plays the first.
  list->PlayRow(2);
  surface.calls.clear();
  std::unique_ptr<QMenu> menu(list->CreateContextMenu(2));
  EXPECT_TRUE(MenuAction(menu.get(), CCinemaListview::kCmdRemove)->isEnabled());
  EXPECT_FALSE(std::unique_ptr<QMenu>(list->CreateContextMenu(1))->actions()[1]->isEnabled());
  MenuAction(menu.get(), CCinemaListview::kCmdRemove)->trigger();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/m/a.mp3", "/m/b.avi"}));
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"close", "audio /m/a.mp3 0"}));

  // Removing the playing middle row plays the row that moved up.
  list->PlayRow(0);
  surface.calls.clear();
  list->RemoveSelected();
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"close", "video /m/b.avi 0"}));

  // Removing the only row, playing, stops everything.
  surface.calls.clear();
  list->RemoveSelected();
  EXPECT_EQ(list->ItemCount(), 0);
  EXPECT_EQ(surface.calls, std::vector<std::string>{"stop all"});
  EXPECT_FALSE(std::unique_ptr<QMenu>(list->CreateContextMenu(-1))->actions()[2]->isEnabled());

  list->AppendItem("/m/a.mp3", kMediaAudio);
  surface.calls.clear();
  list->RemoveAll();
  EXPECT_EQ(list->ItemCount(), 0);
  EXPECT_EQ(surface.calls, std::vector<std::string>{"stop all"});

  // From the menu, more than one row goes only after a Yes.
  for (const char* p : {"/m/a.mp3", "/m/b.avi"}) list->AppendItem(p, MediaKindOf(p));
  std::vector<std::string> asked;
  bool yes = false;
  list->SetAsker([&](QWidget*, const QString& text) {
    asked.push_back(text.toStdString());
    return yes;
  });
  std::unique_ptr<QMenu> all(list->CreateContextMenu(-1));
  MenuAction(all.get(), CCinemaListview::kCmdRemoveAll)->trigger();
  EXPECT_EQ(list->ItemCount(), 2);
  EXPECT_EQ(asked, std::vector<std::string>{"Remove all 2 rows from the playlist?"});
  yes = true;
  MenuAction(all.get(), CCinemaListview::kCmdRemoveAll)->trigger();
  EXPECT_EQ(list->ItemCount(), 0);
}

TEST_F(PlaylistPane, ClickSelectsDoubleClickAndEnterPlayAndTheListPlaysThroughOnce) {
  Start();
  CCinemaListview* list = pane.List();
  for (const char* p : {"/m/a.mp3", "/m/b.avi", "/m/c.mp3"}) list->AppendItem(p, MediaKindOf(p));
  pane.resize(400, 300);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));

  // One click and the arrow keys only select.
  const QPoint second = list->visualRect(list->Model()->index(1, 0)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
  EXPECT_EQ(list->SelectedItem(), 1);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->SelectedItem(), 2);
  EXPECT_TRUE(surface.calls.empty());
  // Enter plays the selected row, a double click the row under the mouse.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"close", "audio /m/c.mp3 2"}));
  surface.calls.clear();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"close", "video /m/b.avi 1"}));
  surface.calls.clear();

  // The players' advance through the rows interface: from row 0 to the last row, then it stops.
  PlaylistRows& rows = *list;
  std::vector<std::string> played;
  int index = 0;
  while (true) {
    const int next = PlaylistAdvanceRow(0, index, rows.RowCount());
    if (next < 0) break;
    MediaKind kind = kMediaNone;
    std::string path;
    ASSERT_TRUE(rows.Row(next, kind, path));
    rows.SelectRow(next);
    EXPECT_EQ(list->SelectedItem(), next);
    played.push_back(std::to_string(kind) + " " + path);
    index = next;
  }
  EXPECT_EQ(played, (std::vector<std::string>{"2 /m/b.avi", "1 /m/c.mp3"}));
  MediaKind kind = kMediaNone;
  std::string path;
  EXPECT_FALSE(rows.Row(3, kind, path));
}

TEST_F(PlaylistPane, HoverTipDescribesTheFile) {
  Start();
  ASSERT_TRUE(WriteFileAtomic(dir / "song.mp3", std::string(2048, 'x')));
  pane.List()->AppendItem(Media("song.mp3"), kMediaAudio);
  pane.List()->AppendItem("/nowhere/gone.mp3", kMediaAudio);
  pane.resize(500, 300);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  CCinemaListview* list = pane.List();
  auto tipAt = [&](int row) {
    list->UpdateHoverTip(list->visualRect(list->Model()->index(row, 0)).center());
    return list->HoverTip()->isVisible() ? list->HoverTip()->text().toStdString() : std::string();
  };
  const std::string tip = tipAt(0);
  EXPECT_EQ(tip.substr(0, tip.find("modify time: ")),
            "filelocation: " + dir.path().string() + "\nsize: 3KB\n");
  EXPECT_EQ(tip.size(), tip.find("modify time: ") + 13 + 19);  // "%Y-%m-%d %H:%M:%S"
  EXPECT_EQ(tipAt(1), "filelocation: /nowhere\nsize: \nmodify time: ");
}

}  // namespace
}  // namespace mirelune
