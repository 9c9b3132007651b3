// The Search tab's view: the search bar (40 pixels high) above the search view. It keeps the
// handed-over rows itself while no Transfers list takes them.
#pragma once

#include <memory>

#include <QWidget>

#include "gui/search/CSearchContext.h"

namespace mirelune {

class CSearchBar;
class CSearchView;
class SearchHitList;

class CViewSearch : public QWidget {
  Q_OBJECT

 public:
  // `context.loop` must be set.
  explicit CViewSearch(SearchContext context, QWidget* parent = nullptr);
  ~CViewSearch() override;

  CSearchBar* Bar() const { return bar_; }
  CSearchView* View() const { return view_; }
  // The rows handed over while no Transfers list was given (null when one was).
  const SearchHitList* KeptDownloads() const { return kept_.get(); }

 private:
  SearchContext context_;
  std::unique_ptr<SearchHitList> kept_;
  CSearchView* view_;
  CSearchBar* bar_;
};

}  // namespace mirelune
