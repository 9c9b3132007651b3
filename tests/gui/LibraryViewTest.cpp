// The Library tab on a real directory: tree counts, category lists, the sort kept across a
// restart, playing and deleting highlighted rows, the hover tip and the thumbnail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "core/common/FileUtil.h"
#include "core/media/LibraryScanner.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/library/CLibraryListview.h"
#include "gui/library/CLibraryListview_Left.h"
#include "gui/library/CViewLibrary.h"
#include "gui/cinema/PlayerSurface.h"
#include "GuiTestSupport.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

using test::RecordingSurface;

// Each test gets a fresh media folder, listed by a real CViewLibrary. The player surface is a
// recorder, and files for other programs go to a recording opener, so nothing is played or
// launched. Settings store and playlists lie beside the media folder, not in it, and so stay out
// of the lists.
class LibraryView : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(library.path() / "lib");
    lib = library.path() / "lib";
    Write("a.mp3", 10);
    Write("b.WAV", 3000);
    Write("c.avi", 2048);
    Write("doc.txt", 1);
    Write("noext", 1);
    // This file is missing from the expected counts and lists, although its extension is that of
    // an audio file.
    Write("clip~PreView~.mp3", 1);
    // A folder with the name of a song, to show that the extension alone does not make a row.
    fs::create_directory(lib / "x.mp3");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((lib / "pic.png").string()), "PNG"));
    ASSERT_TRUE(picture.save(QString::fromStdString((lib / "zz.jpg").string()), "JPG"));
    fs::rename(lib / "pic.png", lib / "pic.gif");  // the loader looks at the content
    playlist.StartUp(library.path());
    playlist.SetPlayerSurface(&surface);
  }
  void Write(const std::string& name, size_t bytes) {
    std::ofstream(lib / name, std::ios::binary) << std::string(bytes, 'x');
  }
  // Called only after a test has prepared settings and store, because the view reads them when it
  // is built. Opening a second view on the same members stands for a restart.
  std::unique_ptr<CViewLibrary> Open() {
    auto view = std::make_unique<CViewLibrary>(settings, &store, lib);
    view->SetCinema(&playlist, &surface);
    view->List()->SetOpener([this](const fs::path& p) { opened.push_back(p.filename().string()); });
    view->resize(800, 500);
    return view;
  }
  static std::vector<std::string> Column(const CLibraryListview* list, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < list->Model()->Count(); ++r) out.push_back(list->Model()->Cell(r, column));
    return out;
  }
  // Replaces the selection with the whole rows of the given names. They end up in the order of the
  // table, not of `names`, and a name that is not listed is passed over silently.
  static void Select(CLibraryListview* list, const std::vector<std::string>& names) {
    list->clearSelection();
    for (int r = 0; r < list->Model()->Count(); ++r) {
      if (std::find(names.begin(), names.end(), list->Name(r)) != names.end())
        list->selectionModel()->select(list->Model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  test::TempDir library;
  fs::path lib;
  Settings settings;
  // Built from library's path, so it has to be declared after it.
  SettingsStore store{library.path() / "store"};
  RecordingSurface surface;
  CCinema_left playlist;
  std::vector<std::string> opened;
};

TEST_F(LibraryView, TreeCountsAndCategoryLists) {
  auto view = Open();
  // Items are numbered by category: 0 image, 1 audio, 3 documents, 4 application, and 5 for all
  // files.
  QTreeWidgetItem* root = view->Left()->Item(5);
  // The counts are the rows listed: not the x.mp3 folder, not noext.
  EXPECT_EQ(root->text(0), QStringLiteral("All files(Files 6)"));
  EXPECT_EQ(view->Left()->Item(1)->text(0), QStringLiteral("Audio(Files 2)"));
  EXPECT_EQ(view->Left()->Item(0)->text(0), QStringLiteral("Image(Files 2)"));
  EXPECT_EQ(view->Left()->Item(4)->text(0), QStringLiteral("Application(Files 0)"));
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(view->Left()->Tree()->currentItem(), root);

  // All files, ascending by name without stored sort; the directory is never a row.
  CLibraryListview* list = view->List();
  EXPECT_EQ(Column(list, 0),
            (std::vector<std::string>{"a.mp3", "b.WAV", "c.avi", "doc.txt", "pic.gif", "zz.jpg"}));
  EXPECT_EQ(list->Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size(KB)"));
  const int b = 1;
  EXPECT_EQ(list->Model()->Cell(b, 1), "3");
  EXPECT_EQ(list->Model()->Cell(b, 2), "WAV");
  // The date depends on when the test runs, so only the length of its text is checked.
  EXPECT_EQ(list->Model()->Cell(b, 3).size(), 19u);

  // Changing the tree's current item refills the list at once, with no wait needed.
  view->Left()->Tree()->setCurrentItem(view->Left()->Item(1));
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"a.mp3", "b.WAV"}));
  EXPECT_EQ(list->Category(), 1);

  // The category is found from the label in front of the count, so the number in brackets does not
  // matter; an unknown label gives -1.
  EXPECT_EQ(CLibraryListview_Left::CategoryOfLabel(QStringLiteral("Documents(Files 1)")), 3);
  EXPECT_EQ(CLibraryListview_Left::CategoryOfLabel(QStringLiteral("Other")), -1);
}

TEST_F(LibraryView, SortIsKeptAcrossARestartAndRefreshLeavesScanOrder) {
  {
    auto view = Open();
    CLibraryListview* list = view->List();
    list->SortByColumn(1);  // size: this column's first sort is descending
    // Sizes count whole kilobytes plus one: 3000 and 2048 bytes both show as 3, and 10 bytes as 1.
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"3", "3", "1", "1", "1", "1"}));
  }
  {
    // A second store on the same folder shows that the choice was written to disk and not just
    // remembered: column 1, with 0 for descending.
    SettingsStore reopened(library.path() / "store");
    EXPECT_EQ(reopened.Query(Settings::kOptionKey, "library_sort_item")->number, 1u);
    EXPECT_EQ(reopened.Query(Settings::kOptionKey, "library_sort_item_state")->number, 0u);
  }
  auto view = Open();
  CLibraryListview* list = view->List();
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"3", "3", "1", "1", "1", "1"}));
  view->Left()->Tree()->setCurrentItem(view->Left()->Item(1));
  // The stored order applies to each category, too: b.WAV with 3 KB stands before a.mp3 with 1.
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"b.WAV", "a.mp3"}));
  // The next plain click on that column goes the other way.
  list->SortByColumn(1);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"a.mp3", "b.WAV"}));

  // Refresh: rows in reverse scan order, unsorted; the player's image list is rebuilt.
  Write("new.mid", 1);
  view->Refresh();
  std::vector<std::string> scan;
  // Inserting each name at the front turns the scan order round. The scan itself is taken as it
  // comes, since a directory has no fixed order.
  for (const LibraryFile& f : LibraryScanner::List(lib, 1)) scan.insert(scan.begin(), f.name);
  EXPECT_EQ(Column(list, 0), scan);
  EXPECT_EQ(view->Left()->Item(1)->text(0), QStringLiteral("Audio(Files 3)"));
  EXPECT_EQ(surface.calls, std::vector<std::string>{"rebuild"});
}

// Files that arrive or go, in the folder or a sub-folder, show up without a refresh; the
// selection stays.
TEST_F(LibraryView, FollowsFilesAddedAndRemovedInSubFoldersToo) {
  auto view = Open();
  CLibraryListview* list = view->List();
  view->Left()->Tree()->setCurrentItem(view->Left()->Item(1));
  // Selected before anything changes, to see whether the refill keeps it. It has to be kept by
  // name, as row numbers may shift.
  Select(list, {"b.WAV"});
  // The folder is new as well, so the view must begin to follow it and still notice the file
  // written right after.
  fs::create_directories(lib / "live");
  Write("live/encore.ogg", 5);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->Left()->Item(1)->text(0) == QStringLiteral("Audio(Files 3)"); },
      test::kGuiWaitMs));
  std::vector<std::string> names = Column(list, 0);
  // Sorted because this test makes no claim about row order. A file in a sub-folder is listed with
  // its path relative to the library.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mp3", "b.WAV", "live/encore.ogg"}));
  ASSERT_EQ(list->SelectedRows().size(), 1u);
  EXPECT_EQ(list->Name(list->SelectedRows()[0]), "b.WAV");

  // Two removals at different depths; waiting for the final count of 1 covers both, whether they
  // are noticed together or apart.
  fs::remove(lib / "live" / "encore.ogg");
  fs::remove(lib / "a.mp3");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return view->Left()->Item(1)->text(0) == QStringLiteral("Audio(Files 1)"); },
      test::kGuiWaitMs));
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"b.WAV"});
}

TEST_F(LibraryView, HiddenColumnsAndAStoredColumnThatDoesNotExist) {
  settings.library_show_size = 0;
  settings.library_show_type = 0;
  settings.library_show_date = 0;
  store.CreateKey(Settings::kOptionKey);
  // With the three columns off only the name is left, so stored column 2 points past the end. The
  // view has to open and list all 6 files regardless.
  store.SetNumber(Settings::kOptionKey, "library_sort_item", 2);
  auto view = Open();
  EXPECT_EQ(view->List()->Model()->columnCount(), 1);
  EXPECT_EQ(view->List()->Model()->Count(), 6);

  // Columns switched on in the options come with the next refresh.
  settings.library_show_type = 1;
  view->Refresh();
  // Column numbers close up over hidden columns: Type is now column 1, while it is column 2 when
  // all are shown.
  EXPECT_EQ(view->List()->Model()->columnCount(), 2);
  EXPECT_EQ(view->List()->Model()->headerData(1, Qt::Horizontal).toString(),
            QStringLiteral("Type"));
}

// Playing from the Library adds to the playlist in front and plays from there: the rows a user
// built stay (they were lost when the Library started a fresh default playlist).
TEST_F(LibraryView, PlayingMediaAddsToThePlaylistInFrontAndOpensTheRest) {
  auto view = Open();
  CLibraryListview* list = view->List();
  QSignalSpy switched(view.get(), &CViewLibrary::SwitchToCinema);
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "/old/" + std::to_string(i) + ".mp3\r\n";
  ASSERT_TRUE(WriteFileAtomic(library.path() / "default playlist.m3u", seven));
  playlist.Load("default playlist");

  Select(list, {"a.mp3", "b.WAV", "doc.txt"});
  list->PlayHighlighted();
  EXPECT_EQ(playlist.CurrentName(), "default playlist");
  EXPECT_EQ(playlist.List()->ItemCount(), 9);
  EXPECT_EQ(playlist.List()->ItemPath(7), (lib / "a.mp3").string());
  EXPECT_EQ(playlist.List()->ItemPath(8), (lib / "b.WAV").string());
  EXPECT_EQ(surface.calls,
            (std::vector<std::string>{"close", "audio " + (lib / "a.mp3").string() + " 7"}));
  EXPECT_EQ(opened, std::vector<std::string>{"doc.txt"});
  EXPECT_EQ(switched.count(), 0);  // audio and documents stay on the Library tab
  playlist.ShutDown();
  EXPECT_EQ(ReadFile(library.path() / "default playlist.m3u"),
            seven + (lib / "a.mp3").string() + "\r\n" + (lib / "b.WAV").string() + "\r\n");

  // A file that is a row already plays from that row.
  surface.calls.clear();
  Select(list, {"b.WAV"});
  list->PlayHighlighted();
  EXPECT_EQ(playlist.List()->ItemCount(), 9);
  EXPECT_EQ(surface.calls,
            (std::vector<std::string>{"close", "audio " + (lib / "b.WAV").string() + " 8"}));

  // Images alone: the last one shows in the Cinema tab.
  surface.calls.clear();
  Select(list, {"pic.gif", "zz.jpg"});
  list->PlayHighlighted();
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"rebuild", "image zz.jpg"}));
  EXPECT_EQ(switched.count(), 1);

  // A video switches too.
  Select(list, {"c.avi"});
  list->PlayHighlighted();
  EXPECT_EQ(switched.count(), 2);
}

TEST_F(LibraryView, DeletingAsksFirst) {
  auto view = Open();
  CLibraryListview* list = view->List();
  std::vector<QString> questions;
  QMessageBox::StandardButton answer = QMessageBox::No;
  // Takes the place of the message box. It captures `answer` by reference, so setting that
  // variable changes the reply to the next question.
  list->SetAsker([&](QWidget*, const QString& text) {
    questions.push_back(text);
    return answer;
  });
  Select(list, {"a.mp3", "doc.txt"});
  // Anything but a yes leaves the files alone.
  for (auto no : {QMessageBox::No, QMessageBox::Cancel}) {
    answer = no;
    EXPECT_FALSE(list->DeleteHighlighted());
  }
  EXPECT_TRUE(fs::exists(lib / "a.mp3"));
  EXPECT_EQ(questions.back(), QStringLiteral("Are you sure you want to delete the files"));

  answer = QMessageBox::Yes;
  EXPECT_TRUE(list->DeleteHighlighted());
  EXPECT_FALSE(fs::exists(lib / "a.mp3"));
  EXPECT_FALSE(fs::exists(lib / "doc.txt"));
  // The list and the tree count follow the deletion by themselves: 6 files less 2 leaves 4.
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"b.WAV", "c.avi", "pic.gif", "zz.jpg"}));
  EXPECT_EQ(view->Left()->Item(5)->text(0), QStringLiteral("All files(Files 4)"));

  // Without a way to ask (no one at the screen) nothing is deleted.
  CLibraryListview quiet(lib, nullptr);
  quiet.ListCategory(5);
  quiet.selectAll();
  EXPECT_FALSE(quiet.DeleteHighlighted());
  EXPECT_TRUE(fs::exists(lib / "b.WAV"));
}

TEST_F(LibraryView, HoverTipAndThumbnail) {
  const std::string longName = std::string(70, 'n') + ".mp3";
  Write(longName, 1);
  auto view = Open();
  view->show();
  // The tip and the clicks below rely on row positions, which are settled only once the view has
  // been laid out on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  CLibraryListview* list = view->List();
  auto rowOf = [&](const std::string& name) {
    for (int r = 0; r < list->Model()->Count(); ++r)
      if (list->Name(r) == name) return r;
    return -1;
  };
  // Gives the tip's text for a row, or an empty string when no tip is visible, so both cases
  // compare the same way.
  auto tipAt = [&](int row) {
    list->UpdateHoverTip(list->visualRect(list->Model()->index(row, 0)).center());
    return list->HoverTip()->isVisible() ? list->HoverTip()->text().toStdString() : std::string();
  };
  // The name has 74 characters and is broken after every 30: two full lines, then the last 14,
  // made up of ten letters and ".mp3".
  EXPECT_EQ(tipAt(rowOf(longName)), std::string(30, 'n') + "\n" + std::string(30, 'n') + "\n" +
                                        std::string(10, 'n') + ".mp3");
  EXPECT_EQ(tipAt(rowOf("a.mp3")), "");  // fits its column

  // A click on an image row shows its thumbnail, fitted when it is larger than the area.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->Model()->index(rowOf("zz.jpg"), 0)).center());
  ASSERT_TRUE(view->Left()->HasThumbnail());
  // The picture is 64 wide and fits the area, so it is shown at its own size and not enlarged.
  EXPECT_EQ(view->Left()->Thumbnail().DisplayWidth(), 64);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->Model()->index(rowOf("a.mp3"), 0)).center());
  // A click on a row that is no image takes the earlier thumbnail away.
  EXPECT_FALSE(view->Left()->HasThumbnail());
  view->Left()->SetThumbnail(QString::fromStdString((lib / "b.WAV").string()));  // not a picture
  EXPECT_FALSE(view->Left()->HasThumbnail());
}

}  // namespace
}  // namespace mirelune
