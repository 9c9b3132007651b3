/*
 * Takes a keyword and a file type and starts searches through the CSearchView it is given. A timer
 * ticks the network and reads its node count, which together with the keyword decides whether the
 * start button is enabled. A change in the count also updates the label and the connection hint
 * and is announced by NodeCountChanged(). When the view accepts a search, the keyword joins the
 * combo box, and the history file is rewritten if there is one.
 */
#include "gui/search/CSearchBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/search/EngineSource.h"
#include "core/search/SearchHistory.h"
#include "core/search/SearchNetwork.h"
#include "gui/search/CSearchView.h"

namespace mirelune {

CSearchBar::CSearchBar(const SearchContext& context, CSearchView* view, QWidget* parent)
    : QWidget(parent),
      context_(context),
      view_(view),
      keyword_(new QComboBox(this)),
      type_(new QComboBox(this)),
      start_(new QPushButton(QStringLiteral("Start Search"), this)),
      nodes_(new QLabel(QStringLiteral("0"), this)),
      hint_(new QPushButton(QStringLiteral("How to connect..."), this)) {
  setFixedHeight(kHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  keyword_->setEditable(true);
  // Without this the combo box would add the text itself on Enter, even when no search starts.
  // OnStartSearch() does the adding.
  keyword_->setInsertPolicy(QComboBox::NoInsert);
  keyword_->setMinimumWidth(250);
  std::vector<std::string> history;
  // An empty path means no history file is read here or written later. The box then starts with
  // "*.*", as it does when the history has no entries.
  if (!context_.historyFile.empty()) history = SearchHistory::Load(context_.historyFile);
  for (const std::string& k : history) keyword_->addItem(QString::fromStdString(k));
  keyword_->setEditText(history.empty() ? QStringLiteral("*.*")
                                        : QString::fromStdString(history.front()));
  // The order matters beyond display: OnStartSearch() passes the index to
  // SearchRequest::Gnutella(). Index 1, the choice made below, is "Audio".
  type_->addItems({QStringLiteral("Image"), QStringLiteral("Audio"), QStringLiteral("Video"),
                   QStringLiteral("Document"), QStringLiteral("Application"),
                   QStringLiteral("Free File")});
  type_->setCurrentIndex(1);
  nodes_->setToolTip(QStringLiteral("Connected nodes"));
  layout->addWidget(keyword_);
  layout->addWidget(type_);
  layout->addWidget(start_);
  // The count alone says nothing to a new user: a caption names it.
  auto* caption = new QLabel(QStringLiteral("Connected nodes:"), this);
  caption->setToolTip(nodes_->toolTip());
  layout->addWidget(caption);
  layout->addWidget(nodes_);
  // With no node a search cannot start: the hint leads to where servers and caches are set.
  hint_->setFlat(true);
  hint_->setCursor(Qt::PointingHandCursor);
  hint_->setToolTip(
      QStringLiteral("No node is connected: the Hosts options list the servers and web caches "
                     "this program asks for the network, and connect at once"));
  hint_->setVisible(static_cast<bool>(context_.openHostsOptions));
  connect(hint_, &QPushButton::clicked, this, [this] {
    if (context_.openHostsOptions) context_.openHostsOptions();
  });
  layout->addWidget(hint_);
  layout->addStretch(1);

  connect(start_, &QPushButton::clicked, this, &CSearchBar::OnStartSearch);
  // Enter in the keyword box starts the search, as the button would.
  connect(keyword_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    // Enter reaches the line edit even while the button is disabled, so the button's state is
    // tested here to apply the same conditions.
    if (start_->isEnabled()) OnStartSearch();
  });
  connect(keyword_, &QComboBox::editTextChanged, this, [this] { RefreshStartButton(); });
  timer_.setInterval(kTimerMs);
  connect(&timer_, &QTimer::timeout, this, &CSearchBar::OnTimer);
  timer_.start();
  // The first keyword was set before editTextChanged was connected, so the button needs this
  // explicit refresh.
  RefreshStartButton();
}

void CSearchBar::OnTimer() {
  if (!context_.network) return;
  // Ticks before counting, so the count includes what this tick changed. It runs at each timeout,
  // also when nothing on the bar needs updating.
  context_.network->Tick();
  const int count = context_.network->ConnectedNodeCount();
  // Stops here for an unchanged count, so NodeCountChanged() reports changes rather than timer
  // ticks.
  if (count == nodeCount_) return;
  nodeCount_ = count;
  nodes_->setText(QString::asprintf("%d", count));
  hint_->setVisible(count <= 0 && context_.openHostsOptions);
  RefreshStartButton();
  Q_EMIT NodeCountChanged(count);
}

void CSearchBar::RefreshStartButton() {
  // Needs both a keyword and a node. A lone blank counts as a keyword, because the text is not
  // trimmed.
  start_->setEnabled(!keyword_->currentText().isEmpty() && nodeCount_ > 0);
}

// Returns the rows of the drop-down list from top to bottom; text merely typed in the box is not
// among them.
std::vector<std::string> CSearchBar::History() const {
  std::vector<std::string> entries;
  for (int i = 0; i < keyword_->count(); ++i)
    entries.push_back(keyword_->itemText(i).toStdString());
  return entries;
}

void CSearchBar::OnStartSearch() {
  const QString text = keyword_->currentText();
  SearchRequest request = SearchRequest::Gnutella(text.toStdString(), type_->currentIndex());
  // The search sites join in once the user has named at least one of them.
  if (context_.webSource && context_.loadSettings && AnyEngineSite(context_.loadSettings()))
    request.flags[SearchRequest::kWebFlag] = true;
  // If the view does not start the search, neither the list nor the history file is touched.
  if (view_->StartSearch(request) != CSearchView::StartResult::Started) return;
  // Case counts, so "Abba" and "abba" become two entries. A keyword already listed keeps its place
  // in the box.
  if (keyword_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
    keyword_->insertItem(0, text);
    // Sets the text again so that the box still shows the searched keyword after the insertion.
    keyword_->setEditText(text);
  }
  // History() is read after the insertion, so a new keyword is already in the list given to
  // Promote().
  if (!context_.historyFile.empty())
    SearchHistory::Save(context_.historyFile, SearchHistory::Promote(History(), request.keyword));
}

}  // namespace mirelune
