// The panel of one search: its buttons, counters, status line and scanning animation above the
// result list, and the coordinator that runs the search's sources.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <QString>
#include <QStyle>
#include <QWidget>

#include "core/app/MessageTarget.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchRequest.h"
#include "gui/search/CSearchContext.h"

class QLabel;
class QToolButton;

namespace mirelune {

class CSearchAnimation;
class CSearchListview;
class CSearchspy;
class SearchHandle;
struct SearchSnapshot;

class CSearchView_Panel : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  // The buttons by their command numbers.
  enum Command {
    kStop = 1015,
    kClearList = 1017,
    kClearChecks = 1019,
    kCheckAll = 1021,
    kFind = 1022,
    kClose = 1023,
    kPause = 1024,
    kResume = 1025,
    kSearchMore = 1027,
  };
  static constexpr int kBandHeight = 60;

  // `view` receives WM_SEARCH_CLOSE_TAB; `downloads` the handed-over rows.
  CSearchView_Panel(const SearchContext& context, SearchRequest request, QString label,
                    MessageTarget* view, MessageTarget* downloads, QWidget* parent = nullptr);
  // Stops and closes the search: no result reaches the list afterwards.
  ~CSearchView_Panel() override;

  // Tooltips, layout, animation, "Scanning ..." and the coordinator over `snapshot`.
  void StartUp(std::unique_ptr<SearchSnapshot> snapshot);
  // Runs a button's command, then refreshes the enabling.
  void OnCommand(int command);
  // Destroys the coordinator (and so the sources); the rows stay.
  void StopSearch();
  void RefreshButtons();

  // The Find dialog's work: uncheck all, then check the rows whose name contains `text`.
  void FindByName(const QString& text);

  const QString& Label() const { return label_; }
  const SearchRequest& Request() const { return request_; }
  CSearchListview* List() const { return list_; }
  QToolButton* Button(int command) const;
  QString StatusText() const;
  QString FoundText() const;
  QString CheckedText() const;
  bool Scanning() const { return scanning_; }
  bool AnimationPlaying() const;
  CSearchspy* Coordinator() const { return coordinator_.get(); }

 protected:
  intptr_t OnMessage(Message& m) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* AddButton(int command, int place, QStyle::StandardPixmap icon, const QString& tip);
  void SetStatus(const QString& text);
  void OnSearchStatus(const std::string& text);
  void ShowFound();

  const SearchContext& context_;
  const SearchRequest request_;
  const QString label_;
  MessageTarget* view_;
  CSearchListview* list_;
  CSearchAnimation* animation_;
  QLabel* status_;
  QLabel* found_;
  QLabel* checked_;
  std::map<int, QToolButton*> buttons_;
  std::unique_ptr<CSearchspy> coordinator_;
  // The Gnutella search, kept past Stop for Search More; closed with the panel.
  std::shared_ptr<SearchHandle> search_;
  bool scanning_ = false;
  long checkedCount_ = 0;
};

}  // namespace mirelune
