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
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The criteria of each category with the pattern that takes every name.
const std::array<SearchCriteria, LibraryScanner::kCategories>& CategoryCriteria() {
  static const std::array<SearchCriteria, LibraryScanner::kCategories> criteria = [] {
    std::array<SearchCriteria, LibraryScanner::kCategories> all;
    for (int c = 0; c < LibraryScanner::kCategories; ++c) all[c].Set(c, "*.*");
    return all;
  }();
  return criteria;
}

// Calls `visit(name, dirfd)` for every entry but "." and ".." and the previews.
template <class Visit>
void ForEachEntry(const std::filesystem::path& directory, Visit visit) {
  DirHandle dir(::opendir(directory.c_str()));
  if (!dir) return;
  const int fd = ::dirfd(dir.get());
  while (const dirent* e = ::readdir(dir.get())) {
    if (IsDotEntry(e->d_name)) continue;
    const std::string_view name(e->d_name);
    if (name.find(LibraryScanner::kPreviewMark) != std::string_view::npos) continue;
    visit(name, fd);
  }
}

}  // namespace

bool LibraryScanner::Accepts(int category, std::string_view name) {
  if (category < 0 || category >= kCategories) return false;
  return CategoryCriteria()[category].Matches(name);
}

std::vector<LibraryFile> LibraryScanner::List(const std::filesystem::path& directory,
                                              int category) {
  std::vector<LibraryFile> files;
  if (category < 0 || category >= kCategories) return files;
  const SearchCriteria& criteria = CategoryCriteria()[category];
  ForEachEntry(directory, [&](std::string_view name, int fd) {
    if (!criteria.Matches(name)) return;
    struct stat st {};
    const std::string n(name);
    if (::fstatat(fd, n.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
    files.push_back(LibraryFile{n, static_cast<uint64_t>(st.st_size), st.st_mtime});
  });
  return files;
}

std::array<uint32_t, LibraryScanner::kCategories> LibraryScanner::Count(
    const std::filesystem::path& directory) {
  std::array<uint32_t, kCategories> counts{};
  const auto& criteria = CategoryCriteria();
  ForEachEntry(directory, [&](std::string_view name, int) {
    for (int c = 0; c < kCategories; ++c) {
      if (criteria[c].Matches(name)) ++counts[c];
    }
  });
  return counts;
}

std::string LibraryScanner::SizeText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, bytes / 1024 + 1);
  return text;
}

std::string LibraryScanner::TypeText(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string LibraryScanner::TimeText(time_t time) {
  struct tm local {};
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return text;
}

}  // namespace mirelune
