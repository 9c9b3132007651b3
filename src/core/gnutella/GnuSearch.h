// A Gnutella search registered with the controller: its result window, text, criteria, GUID and
// stopped mark. The router hands it every query hit with its GUID while it is not stopped; what
// is done with a hit is the handler's business.
#pragma once

#include <string>

#include "core/gnutella/Guid.h"
#include "core/gnutella/ReceivedQueryHit.h"
#include "core/search/SearchCriteria.h"

namespace mirelune {

class MessageTarget;

class GnuSearch {
 public:
  GnuSearch(MessageTarget* window, std::string text, SearchCriteria criteria)
      : window_(window), text_(std::move(text)), criteria_(std::move(criteria)) {}

  MessageTarget* Window() const { return window_; }
  void SetWindow(MessageTarget* window) { window_ = window; }
  const std::string& Text() const { return text_; }
  const SearchCriteria& Criteria() const { return criteria_; }
  void SetCriteria(const SearchCriteria& criteria) { criteria_ = criteria; }
  // All zero until the first query went out.
  Guid& SearchGuid() { return guid_; }
  bool Stopped() const { return stopped_; }
  void SetStopped(bool stopped) { stopped_ = stopped; }
  // Called on the window thread under the controller's search lock.
  void SetHitHandler(QueryHitHandler handler) { hitHandler_ = std::move(handler); }
  void DeliverHit(const ReceivedQueryHit& hit) {
    if (hitHandler_) hitHandler_(hit);
  }

 private:
  MessageTarget* window_;
  std::string text_;
  SearchCriteria criteria_;
  Guid guid_{};
  bool stopped_ = false;
  QueryHitHandler hitHandler_;
};

}  // namespace mirelune
