// The result list's check boxes and hand-over icons over its rows. The marks belong to a row's
// number (a hidden cell), so they follow the row through sorting.
#pragma once

#include <cstdint>
#include <vector>

#include <QIcon>
#include <QIdentityProxyModel>

namespace mirelune {

class CListModelEx;

class CSearchListProxy : public QIdentityProxyModel {
  Q_OBJECT

 public:
  // `idColumn` is the hidden column that holds each row's number.
  CSearchListProxy(CListModelEx* rows, int idColumn, QObject* parent = nullptr);

  // A number for a row about to be added, with its first check state.
  int NewRowNumber(bool checked);
  // Forgets every row's marks (the rows are gone).
  void ForgetRows();

  bool Checked(int row) const;
  // True when the mark changed.
  bool SetChecked(int row, bool checked);
  // Sets every row's check box; returns how many changed.
  int SetAllChecked(bool checked);
  int CheckedCount() const { return checkedCount_; }
  bool HandedOver(int row) const;
  void SetHandedOver(int row);

  void SetIcons(QIcon normal, QIcon handedOver);

  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 Q_SIGNALS:
  // The number of checked rows changed (by the user or by a call).
  void CheckedCountChanged(int count);

 private:
  enum Mark : uint8_t { kChecked = 1, kHanded = 2 };
  // The row's number, or -1.
  int NumberOf(int row) const;
  uint8_t MarksOf(int row) const;
  bool SetMark(int row, uint8_t mark, bool on);

  CListModelEx* rows_;
  int idColumn_;
  std::vector<uint8_t> marks_;
  int checkedCount_ = 0;
  QIcon normal_;
  QIcon handed_;
};

}  // namespace mirelune
