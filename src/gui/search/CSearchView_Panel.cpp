/*
 * Runs one search from first scan to close and keeps its buttons, counters and status line in step
 * with it. StartUp must come before the button commands: it makes the buttons and then the
 * coordinator, whose callbacks feed hits to the list and status texts to the panel. The list
 * answers with signals when rows come or go and with a message when the number of checked rows
 * changes, and each of these ends in RefreshButtons. Stopping destroys the coordinator but keeps
 * the rows and the Gnutella handle, so the list stays usable and Search More can still work.
 */
#include "gui/search/CSearchView_Panel.h"

#include <QInputDialog>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

#include "core/search/CSearchspy.h"
#include "core/search/SearchHandle.h"
#include "core/search/SearchHit.h"
#include "core/search/SearchNetwork.h"
#include "gui/search/CSearchAnimation.h"
#include "gui/search/CSearchListview.h"

namespace mirelune {
namespace {

// Distance from one button's left edge to the next: 24 pixels of button and a gap of 5.
constexpr int kPlace = 29;
constexpr int kButtonSize = 24;
constexpr int kMargin = 4;

}  // namespace

CSearchView_Panel::CSearchView_Panel(const SearchContext& context, SearchRequest request,
                                     QString label, MessageTarget* view, MessageTarget* downloads,
                                     QWidget* parent)
    : QWidget(parent),
      MessageTarget(*context.loop),
      context_(context),
      request_(std::move(request)),
      label_(std::move(label)),
      view_(view),
      list_(new CSearchListview(context, this, downloads, this)),
      animation_(new CSearchAnimation(this)),
      status_(new QLabel(this)),
      found_(new QLabel(this)),
      checked_(new QLabel(this)) {
  connect(list_, &CSearchListview::RowsAdded, this, [this] {
    ShowFound();
    RefreshButtons();
  });
  connect(list_, &CSearchListview::RowsCleared, this, [this] {
    ShowFound();
    RefreshButtons();
  });
}

// The coordinator goes first, because its callbacks capture this panel and write to the list. The
// list is a child widget, which QWidget deletes only after this body has run, so StopSearch can
// still read its row count.
CSearchView_Panel::~CSearchView_Panel() {
  StopSearch();
  if (search_) search_->Close();
  search_.reset();
}

QToolButton* CSearchView_Panel::AddButton(int command, int place, QStyle::StandardPixmap icon,
                                          const QString& tip) {
  auto* button = new QToolButton(this);
  button->setIcon(style()->standardIcon(icon));
  button->setToolTip(tip);
  button->setAutoRaise(true);
  // Place 3, for example, puts the left edge at 4 + 3 * 29 = 91.
  button->setGeometry(kMargin + place * kPlace, kMargin, kButtonSize, kButtonSize);
  connect(button, &QToolButton::clicked, this, [this, command] { OnCommand(command); });
  buttons_[command] = button;
  return button;
}

void CSearchView_Panel::StartUp(std::unique_ptr<SearchSnapshot> snapshot) {
  AddButton(kStop, 0, QStyle::SP_MediaStop, QStringLiteral("Stop"));
  AddButton(kClose, 1, QStyle::SP_DialogCloseButton, QStringLiteral("Close"));
  AddButton(kPause, 2, QStyle::SP_MediaPause, QStringLiteral("Pause"));
  // Resume shares place 2 with Pause, so exactly one of the two may be visible; OnCommand swaps
  // them.
  AddButton(kResume, 2, QStyle::SP_MediaPlay, QStringLiteral("Resume"))->hide();
  AddButton(kFind, 3, QStyle::SP_FileDialogContentsView, QStringLiteral("Find by filename"));
  AddButton(kClearChecks, 4, QStyle::SP_DialogResetButton, QStringLiteral("Clear all check"));
  AddButton(kClearList, 5, QStyle::SP_TrashIcon, QStringLiteral("Clear list"));
  AddButton(kCheckAll, 6, QStyle::SP_DialogYesButton, QStringLiteral("Check all"));
  AddButton(kSearchMore, 7, QStyle::SP_BrowserReload, QStringLiteral("Search More"));
  animation_->move(kMargin + 8 * kPlace, kMargin);
  // The text row starts at 4 + 24 + 4 = 32 and is 20 high, so it ends at 52, inside the 60-pixel
  // band above the list.
  const int textTop = kMargin + kButtonSize + 4;
  checked_->setToolTip(QStringLiteral("Checked number"));
  found_->setToolTip(QStringLiteral("Searched number"));
  status_->setToolTip(QStringLiteral("Search information"));
  status_->setGeometry(kMargin, textTop, 300, 20);
  found_->setGeometry(kMargin + 310, textTop, 120, 20);
  checked_->setGeometry(kMargin + 440, textTop, 120, 20);
  ShowFound();
  checked_->setText(QString::asprintf("Checked %ld ", checkedCount_));

  animation_->Play();
  SetStatus(QStringLiteral("Scanning ..."));
  scanning_ = true;
  SearchEvents events;
  events.hit = [this](const SearchHit& hit) { list_->AddHit(hit); };
  events.status = [this](const std::string& text) { OnSearchStatus(text); };
  coordinator_ =
      std::make_unique<CSearchspy>(request_, std::move(events), std::move(snapshot),
                                   context_.network.get(), *context_.loop, context_.webSource);
  coordinator_->Start();
  // Taken while the coordinator exists, since StopSearch destroys it; the shared pointer then
  // keeps the handle until the destructor closes it.
  search_ = coordinator_->GnutellaSearch();
  RefreshButtons();
}

// May be called repeatedly, and before StartUp: without a coordinator it only clears the flag and
// refreshes the buttons.
void CSearchView_Panel::StopSearch() {
  scanning_ = false;
  if (coordinator_) {
    animation_->Stop();
    coordinator_.reset();
  }
  RefreshButtons();
}

void CSearchView_Panel::OnCommand(int command) {
  switch (command) {
    case kStop:
      StopSearch();
      SetStatus(QStringLiteral("Scanning Break."));
      break;
    case kPause:
      if (coordinator_) coordinator_->PostThreadMessage(MakeSearchPause(true));
      animation_->Stop();
      SetStatus(QStringLiteral("Scanning Pause."));
      buttons_[kPause]->hide();
      buttons_[kResume]->show();
      break;
    case kResume:
      if (coordinator_) coordinator_->PostThreadMessage(MakeSearchPause(false));
      animation_->Play();
      SetStatus(QStringLiteral("Scanning Resume."));
      buttons_[kResume]->hide();
      buttons_[kPause]->show();
      break;
    case kFind: {
      bool ok = false;
      const QString text =
          QInputDialog::getText(this, QStringLiteral("Find give file"),
                                QStringLiteral("filename please:"), QLineEdit::Normal, {}, &ok);
      // A cancelled dialog must not reach FindByName, which would begin by unchecking every row.
      if (ok) FindByName(text);
      break;
    }
    case kClearChecks:
      list_->ClearChecks();
      break;
    case kClearList:
      list_->ClearList();
      break;
    case kCheckAll:
      list_->CheckAll();
      break;
    case kSearchMore:
      if (context_.network && search_) context_.network->SearchMore(*search_);
      break;
    case kClose:
      if (view_ != nullptr) view_->Send(MakeSearchCloseTab(label_.toStdString()));
      return;  // the panel may be on its way out
    default:
      break;
  }
  RefreshButtons();
}

void CSearchView_Panel::FindByName(const QString& text) { list_->CheckByName(text); }

void CSearchView_Panel::RefreshButtons() {
  // Before StartUp the map is empty, and operator[] would insert null pointers that setEnabled is
  // then called on.
  if (buttons_.empty()) return;
  const bool hasRows = list_->Model()->Count() > 0;
  buttons_[kStop]->setEnabled(scanning_);
  buttons_[kPause]->setEnabled(scanning_);
  buttons_[kResume]->setEnabled(scanning_);
  buttons_[kFind]->setEnabled(hasRows);
  buttons_[kClearList]->setEnabled(hasRows);
  buttons_[kCheckAll]->setEnabled(hasRows);
  buttons_[kClearChecks]->setEnabled(checkedCount_ > 0);
  // Does not depend on scanning_, so it stays available after Stop. It does depend on the node
  // count, which changes without any event in this panel, so the owner has to call RefreshButtons
  // then.
  buttons_[kSearchMore]->setEnabled(request_.Gnutella() && context_.network &&
                                    context_.network->ConnectedNodeCount() > 0);
}

intptr_t CSearchView_Panel::OnMessage(Message& m) {
  switch (m.id) {
    case MessageId::WM_SEARCH_STATUS:
      OnSearchStatus(m.Text());
      return 1;
    case MessageId::WM_SEARCH_CHECKED:
      checkedCount_ = static_cast<long>(m.Number());
      checked_->setText(QString::asprintf("Checked %ld ", checkedCount_));
      RefreshButtons();
      return 1;
    default:
      return 0;
  }
}

void CSearchView_Panel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The band keeps its height and the list takes the rest. In a panel 50 pixels high the list gets
  // 0 rather than -10.
  list_->setGeometry(0, kBandHeight, width(), std::max(0, height() - kBandHeight));
}

void CSearchView_Panel::SetStatus(const QString& text) { status_->setText(text); }

void CSearchView_Panel::OnSearchStatus(const std::string& text) {
  SetStatus(QStringLiteral("Scanning ") + QString::fromStdString(text));
  // Only this exact text ends the search; any other status merely changes the line, and the final
  // one stays readable as "Scanning Done."
  if (text == "Done.") StopSearch();
}

void CSearchView_Panel::ShowFound() {
  // Counts the rows in the model; results still waiting in the list's batch are added once
  // RowsAdded fires.
  found_->setText(QString::asprintf("Found %d ", list_->Model()->Count()));
}

QToolButton* CSearchView_Panel::Button(int command) const {
  // Uses find so that asking for an unknown command, or asking before StartUp, gives null and adds
  // no entry that would defeat the empty check in RefreshButtons.
  auto it = buttons_.find(command);
  return it == buttons_.end() ? nullptr : it->second;
}

QString CSearchView_Panel::StatusText() const { return status_->text(); }
QString CSearchView_Panel::FoundText() const { return found_->text(); }
QString CSearchView_Panel::CheckedText() const { return checked_->text(); }
bool CSearchView_Panel::AnimationPlaying() const { return animation_->Playing(); }

}  // namespace mirelune
