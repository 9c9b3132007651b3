/*
 * Turns a directory tree of shortcut files into a menu tree, finds entries in it by number, and
 * writes new shortcuts. One counter is passed by reference through the whole recursive scan, so
 * numbers are unique within a menu, but a new scan may number the same favorite differently.
 * Adding a favorite changes only the disk; a menu scanned earlier doesn't show it.
 */
#include "core/browser/Favorites.h"

#include <algorithm>
#include <system_error>

#include "core/common/FileUtil.h"
#include "core/common/IniFile.h"
#include "core/search/NameText.h"

namespace mirelune {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxUrl = 2048;
constexpr int kMaxDepth = 32;

bool TitleLess(const std::string& a, const std::string& b) { return Lower(a) < Lower(b); }

// An unreadable file gives an empty address, so the scan still lists its title.
std::string ReadUrl(const fs::path& file) {
  IniFile ini(file);
  if (!ini.Load()) return {};
  std::string url = ini.GetString("InternetShortcut", "URL", "", kMaxUrl + 1);
  if (url.size() > kMaxUrl) url.resize(kMaxUrl);
  return url;
}

// Scans `dir` into `out`; false when no favorite was found below it.
bool Scan(const fs::path& dir, FavoriteFolder& out, int& index, int depth) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) entries.push_back(e);
  // Directory order is unspecified; sorting by name first makes the numbering and the order of
  // equal titles repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  // Favorites of this folder, in title order (a new title goes before the first greater one).
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.' || e.is_directory(ec)) continue;
    // Names starting with a dot are already gone, so a bare ".url" can't get here and the title is
    // never empty.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".url") != 0) continue;
    Favorite f;
    f.title = name.substr(0, name.size() - 4);
    f.url = ReadUrl(e.path());
    const auto at = std::find_if(out.items.begin(), out.items.end(),
                                 [&](const Favorite& known) { return TitleLess(f.title, known.title); });
    out.items.insert(at, std::move(f));
  }
  // Numbers are given only after all insertions, since a later file may still go in front. This
  // folder's own favorites are numbered before those of its sub-folders.
  for (Favorite& f : out.items) f.index = index++;
  // Then the sub-folders that hold any favorite, in name order, before the items.
  if (depth < kMaxDepth) {
    for (const fs::directory_entry& e : entries) {
      const std::string name = e.path().filename().string();
      // Links to directories are not followed, so a link back to a parent can't repeat the tree.
      if (name.empty() || name[0] == '.' || !e.is_directory(ec) || e.is_symlink(ec)) continue;
      FavoriteFolder sub;
      sub.name = name;
      // A sub-folder dropped here held no favorite, so it used up no numbers.
      if (!Scan(e.path(), sub, index, depth + 1)) continue;
      const auto at = std::find_if(out.folders.begin(), out.folders.end(),
                                   [&](const FavoriteFolder& known) { return TitleLess(sub.name, known.name); });
      out.folders.insert(at, std::move(sub));
    }
  }
  return !out.items.empty() || !out.folders.empty();
}

constexpr size_t kMaxTitle = 200;

std::string TitleAsFileName(const std::string& title, const std::string& url) {
  std::string name;
  for (const char c : title) {
    const auto u = static_cast<unsigned char>(c);
    name += u < 0x20 || u == 0x7F || c == '/' || c == '\\' ? ' ' : c;
  }
  const auto trim = [](std::string& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '.')) s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
  };
  trim(name);
  if (name.size() > kMaxTitle) {
    // If the first byte to be dropped continues a UTF-8 character, the cut moves back to that
    // character's start: a two-byte character at 199 and 200 is dropped whole, leaving 199 bytes.
    size_t cut = kMaxTitle;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // UTF-8
    name.resize(cut);
    // The cut may have left a space at the end.
    trim(name);
  }
  if (!name.empty()) return name;
  // No title: the host of the address ("scheme://host:port/..."), else a plain word.
  std::string host = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  host = host.substr(0, host.find_first_of("/?#:"));
  return host.empty() || host.size() > kMaxTitle || host.find_first_of("\\@[]") != std::string::npos
             ? std::string("Favorite")
             : host;
}

}  // namespace

AddedFavorite AddFavorite(const fs::path& folder, const std::string& title, const std::string& url) {
  AddedFavorite result;
  // A line break would end the URL line early and put the rest into the file as lines of its own.
  if (url.empty() || url.size() > kMaxUrl || url.find_first_of("\r\n") != std::string::npos) {
    result.error = url.empty() ? "there is no address to save" : "this address cannot be saved";
    return result;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  // This check decides, not the result of the creation, so a folder that already exists is fine.
  if (!fs::is_directory(folder, ec)) {
    result.error = "the favorites folder " + folder.string() + " cannot be made";
    return result;
  }
  const std::string base = TitleAsFileName(title, url);
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? base : base + " (" + std::to_string(n) + ")";
    const fs::path file = folder / (name + ".url");
    // Looks at the entry itself, so a dangling link counts as a taken name and isn't replaced by
    // the write below.
    if (fs::exists(fs::symlink_status(file, ec))) {
      // The same address under this name counts as success and returns the existing file. An
      // unreadable file reads as empty, never equals the address, and so leads to the next number.
      if (ReadUrl(file) == url) {
        result.file = file;
        return result;
      }
      continue;
    }
    if (!WriteFileAtomic(file, "[InternetShortcut]\r\nURL=" + url + "\r\n")) {
      result.error = "the favorite cannot be written in " + folder.string();
      return result;
    }
    result.file = file;
    return result;
  }
  result.error = "too many favorites named " + base;
  return result;
}

FavoritesMenu ScanFavorites(const fs::path& folder) {
  FavoritesMenu menu;
  int index = 0;
  Scan(folder, menu.root, index, 0);
  // Numbering starts at 0, so the next free number is also the count.
  menu.count = index;
  return menu;
}

// Searches depth first. The pointer leads into the given tree and is valid only while that tree
// lives unchanged.
const Favorite* FindFavorite(const FavoriteFolder& folder, int index) {
  for (const Favorite& f : folder.items) {
    if (f.index == index) return &f;
  }
  for (const FavoriteFolder& sub : folder.folders) {
    if (const Favorite* f = FindFavorite(sub, index)) return f;
  }
  return nullptr;
}

}  // namespace mirelune
