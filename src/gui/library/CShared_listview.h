// The uploads list of the Transfers tab's lower pane: the files other nodes are fetching from
// this system now, in the P2P side's order.
#pragma once

#include <vector>

#include "core/gtransfer/UploadList.h"
#include "gui/widgets/CListViewEx.h"

namespace mirelune {

class CShared_listview : public CListViewEx {
  Q_OBJECT

 public:
  explicit CShared_listview(QWidget* parent = nullptr);

  // Lists the uploads that are sending, in order; every other upload is left out.
  void ShowUploads(const std::vector<UploadInfo>& uploads);
};

}  // namespace mirelune
