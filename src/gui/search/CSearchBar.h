// The search bar: the keyword box with its history, the media-type box, Start Search and the
// number of connected Gnutella nodes. Its one-second timer 1001 also drives the P2P controller's
// housekeeping tick.
#pragma once

#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "gui/search/CSearchContext.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace mirelune {

class CSearchView;

class CSearchBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTimerId = 1001;
  static constexpr int kTimerMs = 1000;
  static constexpr int kHeight = 40;

  CSearchBar(const SearchContext& context, CSearchView* view, QWidget* parent = nullptr);

  // Timer 1001: the controller's tick, then the node count (shown when it changed).
  void OnTimer();
  // The Start Search command.
  void OnStartSearch();
  // The history as the keyword box lists it.
  std::vector<std::string> History() const;

  QComboBox* KeywordBox() const { return keyword_; }
  QComboBox* TypeBox() const { return type_; }
  QPushButton* StartButton() const { return start_; }
  QLabel* NodeLabel() const { return nodes_; }
  // "How to connect...": shown while no node is connected; opens the options' Hosts page.
  QPushButton* HostsHint() const { return hint_; }
  bool TimerRunning() const { return timer_.isActive(); }

 Q_SIGNALS:
  void NodeCountChanged(int count);

 private:
  void RefreshStartButton();

  const SearchContext& context_;
  CSearchView* view_;
  QComboBox* keyword_;
  QComboBox* type_;
  QPushButton* start_;
  QLabel* nodes_;
  QPushButton* hint_;
  QTimer timer_;
  int nodeCount_ = -1;
};

}  // namespace mirelune
