// The Web tab's address history (drop-down order, the 16 saved, the file across a restart) and
// the favorites menu built from a folder of ".url" files.
#include <gtest/gtest.h>

#include <map>

#include "core/browser/AddressHistory.h"
#include "core/browser/Favorites.h"
#include "core/common/FileUtil.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

std::string Page(int i) { return "http://127.0.0.1:8080/page" + std::to_string(i) + ".html"; }

// Twenty pages go in and one is revisited, so the list in memory, the recency order and the saved
// file each end up different.
TEST(AddressHistoryTest, TwentyVisitsKeepTheSixteenMostRecentAcrossARestart) {
  test::TempDir dir("history");
  const fs::path file = dir.path() / "~orrinurl~.tmp";
  AddressHistory h;
  h.Load(file);  // no file yet
  EXPECT_TRUE(h.DropDown().empty());
  for (int i = 0; i < 20; ++i) h.DocumentComplete(Page(i));
  // All twenty stay in memory; the limit of 16 shows only after the list is saved and loaded.
  EXPECT_EQ(h.DropDown().size(), 20u);
  EXPECT_EQ(h.DropDown().front(), Page(19));
  // Revisiting keeps the list's order but puts the address first in what is saved.
  h.DocumentComplete(Page(5));
  EXPECT_EQ(h.DropDown().front(), Page(19));
  EXPECT_EQ(h.History().front(), Page(5));
  // The revisited page moves instead of being listed twice: the order is now 5, 19, 18 and so on.
  EXPECT_EQ(h.History()[1], Page(19));
  ASSERT_TRUE(h.Save(file));

  AddressHistory next;
  next.Load(file);
  // After loading, the drop-down follows the saved recency order, so page 5 leads it. Pages 3 to 0
  // are the ones cut.
  ASSERT_EQ(next.DropDown().size(), 16u);
  EXPECT_EQ(next.DropDown()[0], Page(5));
  EXPECT_EQ(next.DropDown()[1], Page(19));
  EXPECT_EQ(next.DropDown()[14], Page(6));
  EXPECT_EQ(next.DropDown()[15], Page(4));  // 19..6, then 4: page 5 went first
}

TEST(AddressHistoryTest, DamagedOrStrangeFilesGiveWhatCanBeRead) {
  const std::string good = AddressHistory::Format({"a", "", "b", "c"});
  EXPECT_EQ(AddressHistory::Parse(good), (std::vector<std::string>{"a", "b", "c"}));
  // Dropping the final byte leaves the last entry one character short of its stated length. That
  // entry is lost, while the ones before it survive.
  EXPECT_EQ(AddressHistory::Parse(good.substr(0, good.size() - 1)),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(AddressHistory::Parse("").empty());
  // A count above 16 reads no more than 16.
  std::vector<std::string> many;
  for (int i = 0; i < 16; ++i) many.push_back(Page(i));
  std::string bytes = AddressHistory::Format(many);
  bytes[5] = 100;  // the count's low byte ("1.25" takes bytes 0..4)
  // Skipping nine bytes (five of version text, four of count) leaves a bare entry to append. With
  // 16 + 5 = 21 entries present, it is the cap that stops reading, not the end of the data.
  for (int i = 0; i < 5; ++i) bytes += AddressHistory::Format({"x"}).substr(9);
  EXPECT_EQ(AddressHistory::Parse(bytes).size(), 16u);
}

TEST(FavoritesTest, SortedFoldersFirstUrlFilesOnly) {
  test::TempDir dir("favorites");
  const fs::path root = dir.path();
  // An empty url writes the section header with no URL line at all, which is how the case of a
  // missing key is made.
  auto shortcut = [](const fs::path& p, const std::string& url) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(WriteFileAtomic(p, url.empty() ? "[InternetShortcut]\r\n"
                                               : "[InternetShortcut]\r\nURL=" + url + "\r\n"));
  };
  shortcut(root / "b.url", "http://b/");
  shortcut(root / "A.url", "http://a/");
  shortcut(root / "C.url", "");
  shortcut(root / "D.URL", "http://d/");
  shortcut(root / ".hidden.url", "http://h/");
  shortcut(root / "Z" / "x.url", "http://x/");
  shortcut(root / "m" / "deeper" / "y.url", "http://y/");
  // A folder holding just another empty folder has no favorites at any depth, so neither appears
  // in the menu.
  fs::create_directories(root / "empty" / "still empty");

  const FavoritesMenu menu = ScanFavorites(root);
  // The five are A, b, C, x and y. "D.URL" is left out because the extension must be lower case,
  // and ".hidden.url" because of its leading dot.
  EXPECT_EQ(menu.count, 5);
  ASSERT_EQ(menu.root.items.size(), 3u);
  // Sorting ignores case: plain byte order would put C before b, and below, Z before m.
  EXPECT_EQ(menu.root.items[0].title, "A");
  EXPECT_EQ(menu.root.items[1].title, "b");
  EXPECT_EQ(menu.root.items[2].title, "C");
  EXPECT_EQ(menu.root.items[2].url, "");  // no URL key: the empty address
  EXPECT_EQ(menu.root.items[0].index, 0);
  ASSERT_EQ(menu.root.folders.size(), 2u);  // "empty" is left out
  // "m" has no favorites directly inside it but is kept for the one in "deeper".
  EXPECT_EQ(menu.root.folders[0].name, "m");
  EXPECT_EQ(menu.root.folders[1].name, "Z");
  ASSERT_EQ(menu.root.folders[1].items.size(), 1u);
  // Indexes are unique across the whole menu, so a nested item can be found from the root by its
  // number alone.
  const Favorite* x = FindFavorite(menu.root, menu.root.folders[1].items[0].index);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->url, "http://x/");
  EXPECT_EQ(FindFavorite(menu.root, 99), nullptr);
  EXPECT_EQ(ScanFavorites(root / "missing").count, 0);
}

TEST(FavoritesTest, AddedFavoritesAreShortcutFilesTheMenuReadsBack) {
  test::TempDir dir("favorites-add");
  const fs::path root = dir.path() / "made" / "here";  // made when missing
  const struct {
    std::string title;
    std::string url;
    std::string file;  // "" when refused
  } cases[] = {
      {"Moths of the night", "http://127.0.0.1:8000/moths.html", "Moths of the night.url"},
      {"Moths of the night", "http://127.0.0.1:8000/moths.html", "Moths of the night.url"},  // once
      {"Moths of the night", "http://127.0.0.1:8000/other.html", "Moths of the night (2).url"},
      {"../a/b\\c\tEnd  ", "http://127.0.0.1/x", "a b c End.url"},  // a plain file name
      {"", "http://127.0.0.1:8000/p?q", "127.0.0.1.url"},            // no title: the host
      {".hidden", "http://127.0.0.1/h", "hidden.url"},
      {"Broken", "http://127.0.0.1/\r\nURL=http://elsewhere/", ""},
      {"Nothing", "", ""},
      {"Long", "http://127.0.0.1/" + std::string(2100, 'a'), ""},
  };
  // The cases share one folder and depend on their order: the second finds the first's file with
  // the same address and reuses it, the third finds the title taken by another address and gets
  // "(2)".
  for (const auto& c : cases) {
    const AddedFavorite added = AddFavorite(root, c.title, c.url);
    // A refusal gives an empty path plus an error text. A line break in the address is refused,
    // since it would put a second URL line in the shortcut.
    if (c.file.empty()) {
      EXPECT_TRUE(added.file.empty()) << c.title;
      EXPECT_FALSE(added.error.empty()) << c.title;
      continue;
    }
    EXPECT_EQ(added.file, root / c.file) << c.title << ": " << added.error;
  }
  const std::string longTitle(300, 'x');
  // The 300-character title is cut to 200, then ".url" adds 4.
  EXPECT_EQ(AddFavorite(root, longTitle, "http://127.0.0.1/l").file.filename().string().size(),
            200u + 4u);

  const FavoritesMenu menu = ScanFavorites(root);
  // Five distinct files from the cases plus the long title make six. ".hidden" counts because it
  // was stored without its dot, which the scan would otherwise skip.
  ASSERT_EQ(menu.count, 6);
  std::map<std::string, std::string> urls;
  for (const Favorite& f : menu.root.items) urls[f.title] = f.url;
  EXPECT_EQ(urls["Moths of the night"], "http://127.0.0.1:8000/moths.html");
  EXPECT_EQ(urls["Moths of the night (2)"], "http://127.0.0.1:8000/other.html");
  // Only the ".url" ending is removed to get the title, so the dots in the host remain.
  EXPECT_EQ(urls["127.0.0.1"], "http://127.0.0.1:8000/p?q");
}

}  // namespace
}  // namespace mirelune
