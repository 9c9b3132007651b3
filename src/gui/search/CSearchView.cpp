/*
 * Creates a panel and a tab for each accepted search and shows one panel at a time. records_ and
 * the tab bar are kept in the same order, so one index addresses both, while closing and showing
 * look a panel up by its label. Panels share one grid cell, and visibility alone decides which is
 * seen. A panel asks to be closed by a message carrying its label.
 */
#include "gui/search/CSearchView.h"

#include <QGridLayout>
#include <QTabBar>
#include <QVBoxLayout>

#include "core/search/SearchSnapshot.h"
#include "gui/search/CSearchView_Panel.h"

namespace mirelune {

CSearchView::CSearchView(const SearchContext& context, MessageTarget* downloads, QWidget* parent)
    : QWidget(parent),
      MessageTarget(*context.loop),
      context_(context),
      downloads_(downloads),
      tabs_(new QTabBar(this)),
      area_(new QWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tabs_->setExpanding(false);
  layout->addWidget(tabs_);
  layout->addWidget(area_, 1);
  auto* grid = new QGridLayout(area_);
  grid->setContentsMargins(0, 0, 0, 0);
  // Both signals are needed: a click on the tab that is already current does not raise
  // currentChanged, and a change made by keyboard does not raise tabBarClicked. The index is -1
  // when no tab is meant.
  connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
    if (index >= 0) ShowOnly(tabs_->tabText(index));
  });
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (index >= 0) ShowOnly(tabs_->tabText(index));
  });
}

CSearchView::~CSearchView() {
  // Panels stop their searches while the view and its context still exist.
  for (Record& r : records_) delete r.panel;
  records_.clear();
}

// A web request of media type 2 for "abc" gives "[Engine]--2   abc". The web flag wins if both are
// set, and with neither the label starts at the dashes.
QString CSearchView::MakeLabel(const SearchRequest& request) {
  QString label;
  if (request.Web()) {
    label = QStringLiteral("[Engine]");
  } else if (request.Gnutella()) {
    label = QStringLiteral("[P2p]");
  }
  label += QStringLiteral("--") + QString::number(request.mediaType) + QStringLiteral("   ") +
           QString::fromStdString(request.keyword);
  return label;
}

// Both refusals return before any widget is made, so a refused search leaves the tabs as they
// were.
CSearchView::StartResult CSearchView::StartSearch(const SearchRequest& request) {
  if (request.keyword.empty()) {
    context_.Inform(this, QString::fromUtf8(kNoKeyword));
    return StartResult::NoKeyword;
  }
  auto snapshot = std::make_unique<SearchSnapshot>();
  if (context_.loadSettings) snapshot->settings = context_.loadSettings();
  for (const Record& r : records_) {
    // The same keyword and media type may run once on the web and once on Gnutella. Records last
    // until their tab closes, so a finished search still blocks its repeat.
    const bool sameSource =
        (r.request.Web() && request.Web()) || (r.request.Gnutella() && request.Gnutella());
    if (r.keyword == request.keyword && r.mediaType == request.mediaType && sameSource) {
      context_.Inform(this, QString::fromUtf8(kDuplicate));
      return StartResult::Duplicate;
    }
  }
  snapshot->criteria.Set(request.mediaType, request.keyword);

  for (const Record& r : records_) r.panel->hide();
  const QString label = MakeLabel(request);
  auto* panel = new CSearchView_Panel(context_, request, label, this, downloads_, area_);
  static_cast<QGridLayout*>(area_->layout())->addWidget(panel, 0, 0);
  records_.push_back(Record{panel, label, request.keyword, request.mediaType, request});
  // Adding the first tab makes it current and would call ShowOnly through the signal. Visibility
  // is set directly here, so the bar stays silent until the function returns.
  const QSignalBlocker block(tabs_);
  const int index = tabs_->addTab(label);
  tabs_->setCurrentIndex(index);
  // The record and tab exist before the search starts, so a message from the panel can already be
  // matched to them.
  panel->StartUp(std::move(snapshot));
  panel->show();
  Q_EMIT PanelsChanged();
  return StartResult::Started;
}

intptr_t CSearchView::OnMessage(Message& m) {
  if (m.id != MessageId::WM_SEARCH_CLOSE_TAB) return 0;
  CloseTab(QString::fromStdString(m.Text()));
  return 1;
}

// A label without a record is ignored, so a second request for the same tab does nothing.
void CSearchView::CloseTab(const QString& label) {
  int index = -1;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].label == label) index = static_cast<int>(i);
  }
  if (index < 0) return;
  CSearchView_Panel* panel = records_[static_cast<size_t>(index)].panel;
  // The record goes first, so calls made while the panel stops no longer reach it. Deletion is
  // deferred, hence the explicit StopSearch to end the search at once.
  records_.erase(records_.begin() + index);
  panel->StopSearch();
  panel->hide();
  // The close may come from inside one of the panel's own handlers.
  panel->deleteLater();
  {
    const QSignalBlocker block(tabs_);
    tabs_->removeTab(index);
    // The tab that moves into the gap becomes current, or the new last one: closing index 2 of
    // three selects min(2, 1) = 1.
    if (tabs_->count() > 0) tabs_->setCurrentIndex(std::min(index, tabs_->count() - 1));
  }
  if (tabs_->count() > 0) ShowOnly(tabs_->tabText(tabs_->currentIndex()));
  Q_EMIT PanelsChanged();
}

void CSearchView::ShowOnly(const QString& label) {
  for (const Record& r : records_) r.panel->setVisible(r.label == label);
}

void CSearchView::RefreshPanels() {
  for (const Record& r : records_) r.panel->RefreshButtons();
}

int CSearchView::TabCount() const { return tabs_->count(); }
int CSearchView::CurrentTab() const { return tabs_->currentIndex(); }
QString CSearchView::TabLabel(int index) const { return tabs_->tabText(index); }

// ShowOnly is called directly because selecting the current tab again raises no signal.
void CSearchView::SelectTab(int index) {
  if (index < 0 || index >= tabs_->count()) return;
  tabs_->setCurrentIndex(index);
  ShowOnly(tabs_->tabText(index));
}

// Gives null for an index out of range, which also covers the -1 of an empty tab bar in
// CurrentPanel.
CSearchView_Panel* CSearchView::Panel(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return nullptr;
  return records_[static_cast<size_t>(index)].panel;
}

CSearchView_Panel* CSearchView::CurrentPanel() const { return Panel(tabs_->currentIndex()); }

}  // namespace mirelune
