/*
 * Forwards each call to a shared GnuSearch, which lives on after the handle if another owner holds
 * it.
 */
#include "core/search/SearchHandle.h"

#include "core/search/GnuSearch.h"

namespace mirelune {

SearchHandle::SearchHandle(std::shared_ptr<GnuSearch> search) : search_(std::move(search)) {}

// Dropping the pointer alone would leave the sink in place while another owner keeps the search.
SearchHandle::~SearchHandle() { Close(); }

const std::string& SearchHandle::Text() const { return search_->Text(); }
const SearchCriteria& SearchHandle::Criteria() const { return search_->Criteria(); }
const std::array<uint8_t, 16>& SearchHandle::Guid() const { return search_->SearchGuid(); }
bool SearchHandle::Stopped() const { return search_->Stopped(); }
void SearchHandle::Stop() { search_->SetStopped(true); }
void SearchHandle::Close() { search_->Close(); }

}  // namespace mirelune
