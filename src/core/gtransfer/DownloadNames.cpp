/*
 * Plain string functions that derive search words and file names from a result's name without
 * touching the disk. PartialFileName runs the name through BaseNameOf and SafeFileName, while the
 * others work on the text as it is given.
 */
#include "core/gtransfer/DownloadNames.h"

#include <cctype>
#include <string>

#include "core/bittorrent/meta/SafeFileName.h"

namespace mirelune {

std::string BaseNameOf(std::string_view resultName) {
  const size_t cut = resultName.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? resultName : resultName.substr(cut + 1));
}

std::string SearchWordsOf(std::string_view text) {
  const size_t dot = text.rfind('.');
  std::string words(dot == std::string_view::npos ? text : text.substr(0, dot));
  for (char& c : words) {
    if (std::string_view("\\/:*?\"<>|.,()").find(c) != std::string_view::npos) c = ' ';
  }
  return words;
}

std::string InsertBeforeExtension(std::string_view name, std::string_view text) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + std::string(text);
  return std::string(name.substr(0, dot)) + std::string(text) + std::string(name.substr(dot));
}

std::string PartialFileName(std::string_view name, int64_t fileLength, std::string_view search,
                            std::string_view sha1) {
  // "song.mp3" of 5000 bytes, searched as "blue sky" and without a hash, becomes "song (5000,blue
  // sky).mp3". The same inputs give the same name, which lets a later run find the partial file
  // again.
  std::string tag = " (" + std::to_string(fileLength) + "," + std::string(search);
  if (!sha1.empty()) tag += "," + std::string(sha1);
  tag += ")";
  const std::string base = SafeFileName::Sanitize(BaseNameOf(name));
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : base.substr(dot);
  return SafeFileName::WithExtension(stem + tag, extension);
}

std::string IncrementedName(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string stem(dot == std::string_view::npos ? name : name.substr(0, dot));
  const std::string extension(dot == std::string_view::npos ? "" : name.substr(dot));
  const size_t space = stem.rfind(' ');
  // At most nine digits, so std::stol cannot overflow even a 32-bit long and n + 1 still fits.
  // "song 9.mp3" becomes "song 10.mp3"; a longer number or a 0 gets " 1" appended, as in "song 0
  // 1.mp3".
  if (space != std::string::npos && space + 1 < stem.size() && stem.size() - space - 1 <= 9) {
    bool digits = true;
    for (size_t i = space + 1; i < stem.size(); ++i)
      digits = digits && std::isdigit(static_cast<unsigned char>(stem[i]));
    const long n = digits ? std::stol(stem.substr(space + 1)) : 0;
    if (n != 0) return stem.substr(0, space + 1) + std::to_string(n + 1) + extension;
  }
  return stem + " 1" + extension;
}

}  // namespace mirelune
