// The result list of one search: a row per reported file, with a check box and an icon that
// hands the row to the Transfers list. Rows that arrive by WM_SEARCH_HIT are appended in batches,
// one batch per event-loop turn, so a flood of results never holds up the window.
#pragma once

#include <vector>

#include <QTimer>

#include "core/app/MessageTarget.h"
#include "core/search/SearchHit.h"
#include "gui/widgets/CListViewEx.h"
#include "gui/search/CSearchContext.h"

class QMenu;

namespace mirelune {

class CSearchListProxy;

class CSearchListview : public CListViewEx, public MessageTarget {
  Q_OBJECT

 public:
  enum Column {
    kColName = 0,
    kColSpeed,
    kColSize,
    kColHash,
    kColHidden4,
    kColHidden5,
    kColKind,
    kColStored,  // hidden: the URL (kind 4) or the peer address (kind 5)
    kColNumber,  // hidden: the row's number for its marks
    kColumnCount
  };
  static constexpr int kBatchRows = 500;
  // Results arriving one by one are gathered this long, so the list redraws once per batch
  // rather than once per result.
  static constexpr int kGatherMs = 25;
  static constexpr int kTipLineLength = 30;
  static constexpr const char* kIconRefusal = "the file has added into download list.";
  static constexpr const char* kMenuRefusal = "the file has into dowload list.";

  // `context` must outlive the list. `panel` receives WM_SEARCH_CHECKED; `downloads` receives
  // WM_ADD_DOWNLOAD.
  CSearchListview(const SearchContext& context, MessageTarget* panel, MessageTarget* downloads,
                  QWidget* parent = nullptr);

  // A result to show: gathered and shown with its batch (window thread).
  void AddHit(const SearchHit& hit);
  // Results received but not yet shown.
  int PendingRows() const { return static_cast<int>(pending_.size()); }
  // Shows up to kBatchRows waiting results; another batch follows on the next turn.
  void FlushPending();

  int CheckedCount() const;
  bool Checked(int row) const;
  void SetChecked(int row, bool checked);
  bool HandedOver(int row) const;

  // Hands `row` to the Transfers list; false (and `refusal` shown) when it was handed before.
  bool HandOver(int row, const char* refusal);
  // The menu's three commands.
  void DownloadHighlighted(int row);
  void DownloadChecks();
  void DownloadAll();
  // The menu for the row under the mouse (-1 none), with its entries enabled as they apply.
  QMenu* MakeContextMenu(int row);

  void CheckAll();
  void ClearChecks();
  // Unchecks all, then checks every row whose name contains `text`, compared in capitals.
  void CheckByName(const QString& text);
  // Deletes every row, shown or waiting.
  void ClearList();

  // The rectangle of the row's hand-over icon, in viewport coordinates.
  QRect IconRect(int row) const;

 Q_SIGNALS:
  // Rows were appended (the list's insert notification) or all deleted.
  void RowsAdded();
  void RowsCleared();

 protected:
  intptr_t OnMessage(Message& m) override;
  QStringList HoverTipLines(int row, int column) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Pending {
    CListModelEx::Row row;
    bool checked;
  };
  SearchHit RowToHit(int row) const;
  void ReportChecked();

  const SearchContext& context_;
  MessageTarget* panel_;
  MessageTarget* downloads_;
  CSearchListProxy* proxy_;
  std::vector<Pending> pending_;
  QTimer flushTimer_;
};

}  // namespace mirelune
