// The search view: one tab per running or finished search, each showing its panel. It refuses a
// search that a tab already runs and closes a tab when its panel asks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "core/app/MessageTarget.h"
#include "core/search/SearchRequest.h"
#include "gui/search/CSearchContext.h"

class QTabBar;

namespace mirelune {

class CSearchView_Panel;

class CSearchView : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  static constexpr const char* kNoKeyword = "there is no filetype.";
  static constexpr const char* kDuplicate = "the same search is ongoing.";

  enum class StartResult { Started, NoKeyword, Duplicate };

  // `context` must outlive the view; `downloads` receives the handed-over rows.
  CSearchView(const SearchContext& context, MessageTarget* downloads, QWidget* parent = nullptr);
  ~CSearchView() override;

  StartResult StartSearch(const SearchRequest& request);
  // "[Engine]" or "[P2p]" by the flags, "--", the media type, three spaces and the keyword.
  static QString MakeLabel(const SearchRequest& request);

  int TabCount() const;
  int CurrentTab() const;
  QString TabLabel(int index) const;
  void SelectTab(int index);
  CSearchView_Panel* Panel(int index) const;
  // The panel that shows, or null.
  CSearchView_Panel* CurrentPanel() const;
  QTabBar* Tabs() const { return tabs_; }

 Q_SIGNALS:
  void PanelsChanged();

 public:
  // The node count changed: every panel re-evaluates its buttons.
  void RefreshPanels();

 protected:
  intptr_t OnMessage(Message& m) override;

 private:
  struct Record {
    CSearchView_Panel* panel;
    QString label;
    std::string keyword;
    int mediaType;
    SearchRequest request;
  };
  void CloseTab(const QString& label);
  void ShowOnly(const QString& label);

  const SearchContext& context_;
  MessageTarget* downloads_;
  QTabBar* tabs_;
  QWidget* area_;
  std::vector<Record> records_;
};

}  // namespace mirelune
