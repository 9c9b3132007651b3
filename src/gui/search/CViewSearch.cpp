/*
 * Builds the Search tab from a bar stacked on a view that takes the spare height, and settles
 * where handed-over rows go: to `context_.downloads` when set, otherwise to a list in `kept_`.
 */
#include "gui/search/CViewSearch.h"

#include <QVBoxLayout>

#include "core/search/SearchHitList.h"
#include "gui/search/CSearchBar.h"
#include "gui/search/CSearchView.h"

namespace mirelune {

CViewSearch::CViewSearch(SearchContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      kept_(context_.downloads == nullptr ? std::make_unique<SearchHitList>(*context_.loop)
                                          : nullptr),
      view_(new CSearchView(context_, context_.downloads ? context_.downloads : kept_.get(), this)),
      bar_(new CSearchBar(context_, view_, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar_);
  layout->addWidget(view_, 1);
  connect(bar_, &CSearchBar::NodeCountChanged, view_, &CSearchView::RefreshPanels);
}

CViewSearch::~CViewSearch() {
  // The searches stop before the keeper of their rows goes.
  delete view_;
  view_ = nullptr;
}

}  // namespace mirelune
