/*
 * Walks the library tree and matches file names against one set of search criteria per category.
 * List and Count run the same ForEachFile walk with different visitors, so they apply the same
 * rules about folders, links and previews, and Accepts puts a single name to the same criteria.
 * The remaining functions turn a file's size, name and time into column texts.
 */
#include "core/media/LibraryScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "core/search/SearchCriteria.h"

namespace mirelune {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsDotEntry(const char* name) {
  // Each character is read only after the one before it matched, so the test stays inside short
  // names.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The criteria of each category with the pattern that takes every name.
const std::array<SearchCriteria, LibraryScanner::kCategories>& CategoryCriteria() {
  // Built on the first call and shared afterwards; the language guarantees that concurrent first
  // calls build it once.
  static const std::array<SearchCriteria, LibraryScanner::kCategories> criteria = [] {
    std::array<SearchCriteria, LibraryScanner::kCategories> all;
    for (int c = 0; c < LibraryScanner::kCategories; ++c) all[c].Set(c, "*.*");
    return all;
  }();
  return criteria;
}

// Sub-folders deeper than this are not looked into.
constexpr int kMaxDepth = 8;

// Calls `visit(relativeName, stat)` for every regular file (symbolic links to files followed) of
// `directory` and of its sub-folders, leaving out previews. Hidden folders and links to folders
// are not entered, so a link cannot make the walk go round in circles.
template <class Visit>
void ForEachFile(const std::filesystem::path& directory, const std::string& prefix, int depth,
                 Visit& visit) {
  DirHandle dir(::opendir(directory.c_str()));
  // A folder that cannot be opened is skipped and the rest of the walk goes on.
  if (!dir) return;
  const int fd = ::dirfd(dir.get());
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(dir.get())) {
    if (IsDotEntry(e->d_name)) continue;
    const std::string name(e->d_name);
    struct stat st {};
    // Some file systems report DT_UNKNOWN, and then the entry itself is examined without following
    // a link. A link to a folder is therefore not taken for a folder here.
    if (e->d_type == DT_DIR ||
        (e->d_type == DT_UNKNOWN && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode))) {
      // The starting directory has depth 0, so files up to eight folders below it are found.
      if (name[0] != '.' && depth < kMaxDepth) folders.push_back(name);
      continue;
    }
    if (name.find(LibraryScanner::kPreviewMark) != std::string::npos) continue;
    // This call follows links: a link to a file passes with its target's size and time, while a
    // link to a folder or a dangling one is dropped.
    if (::fstatat(fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    visit(prefix + name, st);
  }
  // Closed before descending, so only one directory is open at a time however deep the walk goes;
  // fd is invalid from here on.
  dir.reset();
  for (const std::string& folder : folders)
    ForEachFile(directory / folder, prefix + folder + "/", depth + 1, visit);
}

}  // namespace

bool LibraryScanner::Accepts(int category, std::string_view name) {
  // The category indexes an array, so it is checked first.
  if (category < 0 || category >= kCategories) return false;
  return CategoryCriteria()[category].Matches(name);
}

std::vector<LibraryFile> LibraryScanner::List(const std::filesystem::path& directory,
                                              int category) {
  std::vector<LibraryFile> files;
  if (category < 0 || category >= kCategories) return files;
  const SearchCriteria& criteria = CategoryCriteria()[category];
  auto visit = [&](const std::string& name, const struct stat& st) {
    // The category goes by the file's own name, not by the folders above it.
    const size_t slash = name.rfind('/');
    if (!criteria.Matches(slash == std::string::npos ? std::string_view(name)
                                                     : std::string_view(name).substr(slash + 1)))
      return;
    files.push_back(LibraryFile{name, static_cast<uint64_t>(st.st_size), st.st_mtime});
  };
  ForEachFile(directory, std::string(), 0, visit);
  return files;
}

std::array<uint32_t, LibraryScanner::kCategories> LibraryScanner::Count(
    const std::filesystem::path& directory) {
  std::array<uint32_t, kCategories> counts{};
  const auto& criteria = CategoryCriteria();
  auto visit = [&](const std::string& name, const struct stat&) {
    const size_t slash = name.rfind('/');
    // Matches on the last path part, "song.mp3" for "live/song.mp3"; the view points into name and
    // is used only within this call.
    const std::string_view own = slash == std::string::npos
                                     ? std::string_view(name)
                                     : std::string_view(name).substr(slash + 1);
    // There is no break: one file can count for its kind and for all files, so the counts do not
    // add up to the number of files.
    for (int c = 0; c < kCategories; ++c) {
      if (criteria[c].Matches(own)) ++counts[c];
    }
  };
  ForEachFile(directory, std::string(), 0, visit);
  return counts;
}

std::string LibraryScanner::SizeText(uint64_t bytes) {
  char text[32];
  // Whole kilobytes plus one: 0 and 1023 bytes give "1", 1024 gives "2".
  std::snprintf(text, sizeof text, "%" PRIu64, bytes / 1024 + 1);
  return text;
}

std::string LibraryScanner::TypeText(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The last dot decides: "a.tar.gz" gives "gz", and a name ending in a dot gives an empty text.
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string LibraryScanner::TimeText(time_t time) {
  struct tm local {};
  // A time that cannot be converted gives an empty text.
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return text;
}

}  // namespace mirelune
