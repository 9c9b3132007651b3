/*
 * Sets up a four-column list that cannot be sorted from its header and refills it from a list of
 * uploads, keeping just the ones being sent.
 */
#include "gui/library/CShared_listview.h"

#include <string>

#include <QHeaderView>

namespace mirelune {

CShared_listview::CShared_listview(QWidget* parent) : CListViewEx(parent) {
  setObjectName(QStringLiteral("UploadsList"));
  // The rows are relisted in the P2P side's order every refresh.
  horizontalHeader()->setSectionsClickable(false);
  // ShowUploads builds its cells in this same order, so a column added or moved here must be
  // changed there too.
  SetColumns({
      {QStringLiteral("FileName"), 250, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Size"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("BytesCompleted"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("RemoteHost"), 200, Qt::AlignLeft, SortType::Text},
  });
}

void CShared_listview::ShowUploads(const std::vector<UploadInfo>& uploads) {
  std::vector<CListModelEx::Row> rows;
  for (const UploadInfo& upload : uploads) {
    if (upload.status != UploadStatus::kSending) continue;
    CListModelEx::Row row;
    row.cells = {upload.name, std::to_string(upload.size), std::to_string(upload.position),
                 upload.host};
    rows.push_back(std::move(row));
  }
  // Replaces the old rows completely; with nothing being sent the list becomes empty.
  Model()->Reset(std::move(rows));
}

}  // namespace mirelune
