// The Web tab's addresses: the address box's drop-down list as it grows during a run, and the
// history file that keeps the 16 most recent across runs (marker "1.25", a count, the addresses
// most recent first, in the archive encoding of the saved lists).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

class AddressHistory {
 public:
  static constexpr size_t kSavedEntries = 16;
  static constexpr const char* kMarker = "1.25";

  // The drop-down list from the file (empty when it is missing or unreadable; a damaged file
  // gives what was read before the damage; empty texts are skipped).
  void Load(const std::filesystem::path& file);
  // The file made anew: the marker, then at most 16 entries of the history. False when it
  // cannot be written.
  bool Save(const std::filesystem::path& file) const;

  // A document finished loading: its address joins the drop-down list as its first entry unless
  // the list has it already (then the list keeps its order), and the history becomes the
  // address followed by every other entry of the list.
  void DocumentComplete(const std::string& address);

  const std::vector<std::string>& DropDown() const { return dropDown_; }
  const std::vector<std::string>& History() const { return history_; }

  static std::vector<std::string> Parse(std::string_view bytes);
  static std::string Format(const std::vector<std::string>& entries);

 private:
  std::vector<std::string> dropDown_;
  std::vector<std::string> history_;
};

}  // namespace mirelune
