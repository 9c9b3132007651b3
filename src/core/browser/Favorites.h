// The favorites menu's contents: a folder of ".url" shortcut files scanned recursively, each
// folder's favorites sorted by title (ignoring case, equal titles as found) after its sub-folders
// (sorted the same way); folders without any favorite below them are left out. Every favorite
// has a running index, counted in menu order, that its command is made from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirelune {

struct Favorite {
  std::string title;  // the file name without ".url"
  std::string url;    // section "InternetShortcut", key "URL" (at most 2048 characters)
  int index = 0;
};

struct FavoriteFolder {
  std::string name;
  std::vector<FavoriteFolder> folders;  // shown first
  std::vector<Favorite> items;
};

struct FavoritesMenu {
  FavoriteFolder root;
  int count = 0;  // favorites found in all folders
};

// A missing folder gives an empty menu. Hidden entries (names starting with ".") are skipped,
// and so are names whose last four characters are not exactly ".url".
FavoritesMenu ScanFavorites(const std::filesystem::path& folder);

// The favorite with this running index, or null.
const Favorite* FindFavorite(const FavoriteFolder& folder, int index);

struct AddedFavorite {
  std::filesystem::path file;  // empty when nothing could be written
  std::string error;           // why, then
};

// Saves `url` as "<title>.url" ("[InternetShortcut]" "URL=...") in `folder`, made when missing.
// The title becomes a plain file name (no "/", "\\" or control characters, no leading ".", at
// most 200 bytes; empty: the address's host); a title already used for another address becomes
// "title (2)", "title (3)"... An address already saved under the title is not written twice.
// Addresses that are empty, longer than 2048 characters or hold a line break are refused.
AddedFavorite AddFavorite(const std::filesystem::path& folder, const std::string& title,
                          const std::string& url);

}  // namespace mirelune
