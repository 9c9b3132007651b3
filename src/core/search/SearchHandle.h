// A running Gnutella search as its front end holds it: the search's text, criteria and latest
// GUID, and through it the sink its accepted results go to. Stopping drops the hits that arrive
// until the search is repeated; closing (also on destruction) stops it for good and lets go of
// the sink, so a hit arriving afterwards reaches no one. Window thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace mirelune {

class GnuSearch;
class SearchCriteria;

class SearchHandle {
 public:
  explicit SearchHandle(std::shared_ptr<GnuSearch> search);
  ~SearchHandle();
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;

  const std::string& Text() const;
  const SearchCriteria& Criteria() const;
  // The GUID of the latest query sent, all zero while none went out.
  const std::array<uint8_t, 16>& Guid() const;
  bool Stopped() const;
  void Stop();
  void Close();

  GnuSearch& Search() const { return *search_; }
  const std::shared_ptr<GnuSearch>& Shared() const { return search_; }

 private:
  std::shared_ptr<GnuSearch> search_;
};

}  // namespace mirelune
