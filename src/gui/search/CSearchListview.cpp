/*
 * Turns search-hit messages into rows of text cells, queues them, and appends them to the model in
 * batches driven by a single-shot timer. A row gets its number from the proxy only as it leaves
 * the queue, and its check and hand-over marks live in the proxy under that number. The cells are
 * the only record kept of a hit, so sending a row to the downloads target means rebuilding the hit
 * from them. The icon click and the menu commands all end in HandOver, which marks a row so that
 * it is sent once.
 */
#include "gui/search/CSearchListview.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "gui/search/CSearchListProxy.h"

namespace mirelune {
namespace {

// 24 characters hold the 20 digits of the largest 64-bit value and the terminator.
std::string Number(unsigned long v) {
  char text[24];
  std::snprintf(text, sizeof text, "%lu", v);
  return text;
}

}  // namespace

CSearchListview::CSearchListview(const SearchContext& context, MessageTarget* panel,
                                 MessageTarget* downloads, QWidget* parent)
    : CListViewEx(parent),
      MessageTarget(*context.loop),
      context_(context),
      panel_(panel),
      downloads_(downloads),
      proxy_(new CSearchListProxy(Model(), kColNumber, this)) {
  // The view reads through the proxy while the rest of the class reads Model() directly. The proxy
  // is an identity model, so one row index serves both.
  setModel(proxy_);
  proxy_->SetIcons(style()->standardIcon(QStyle::SP_ArrowDown),
                   style()->standardIcon(QStyle::SP_DialogApplyButton));
  // The entries must stay in the order of the Column enum. The five from kColHidden4 on have no
  // title and zero width: they only carry data for RowToHit and the proxy.
  SetColumns({
      {QStringLiteral("Filename"), 250, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Speed"), 250, Qt::AlignLeft, SortType::Number},
      {QStringLiteral("Size(KB)"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Hash"), 250, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Number},
      {QString(), 0, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Number},
  });
  setIconSize(QSize(12, 12));
  flushTimer_.setSingleShot(true);
  connect(&flushTimer_, &QTimer::timeout, this, &CSearchListview::FlushPending);
  connect(proxy_, &CSearchListProxy::CheckedCountChanged, this, [this] { ReportChecked(); });
  connect(Model(), &QAbstractItemModel::rowsInserted, this, [this] { Q_EMIT RowsAdded(); });
  // Only a reset that leaves the model empty counts as clearing; one that keeps rows is not
  // announced.
  connect(Model(), &QAbstractItemModel::modelReset, this, [this] {
    if (Model()->Count() == 0) Q_EMIT RowsCleared();
  });
}

intptr_t CSearchListview::OnMessage(Message& m) {
  if (m.id != MessageId::WM_SEARCH_HIT || m.Hit() == nullptr) return 0;
  AddHit(*m.Hit());
  return 1;
}

// What a column holds depends on the hit's kind, so a change here needs the matching change in
// RowToHit. A web link keeps its URL in kColStored and leaves the speed and hash columns empty,
// while the generic case shows the location in the speed column.
void CSearchListview::AddHit(const SearchHit& hit) {
  // The columns by kind: web links and Gnutella results have their own, others the generic.
  std::vector<std::string> cells(kColumnCount);
  cells[kColName] = hit.name;
  cells[kColSize] = Number(hit.sizeKb);
  cells[kColKind] = std::to_string(hit.kind);
  if (hit.kind == SearchHit::kWebLink) {
    cells[kColHidden4] = hit.detail2;
    cells[kColHidden5] = hit.detail3;
    cells[kColStored] = hit.location;
  } else if (hit.kind == SearchHit::kGnutella) {
    cells[kColSpeed] = hit.speed;
    cells[kColHash] = hit.hash;
    cells[kColHidden4] = hit.peerPort;
    cells[kColStored] = hit.peerAddress;
  } else {
    cells[kColSpeed] = hit.location;
    cells[kColHash] = hit.detail1;
    cells[kColHidden4] = hit.detail2;
    cells[kColHidden5] = hit.detail3;
  }
  // The number cell is still empty here; FlushPending fills it, so a waiting row has no marks in
  // the proxy yet and carries its check state beside it.
  pending_.push_back(Pending{CListModelEx::Row{std::move(cells), -1}, hit.checked != 0});
  // A running timer is left alone. Restarting it for each hit would put off the flush for as long
  // as hits came less than 25 ms apart; this way a hit at 0 ms and one at 20 ms are both shown at
  // about 25 ms.
  if (!flushTimer_.isActive()) flushTimer_.start(kGatherMs);
}

// With 1200 rows waiting, three runs append 500, 500 and 200. An empty queue is a plain return, so
// it may be called at any time.
void CSearchListview::FlushPending() {
  if (pending_.empty()) return;
  const size_t take = std::min(pending_.size(), static_cast<size_t>(kBatchRows));
  std::vector<CListModelEx::Row> rows;
  rows.reserve(take);
  bool anyChecked = false;
  for (size_t i = 0; i < take; ++i) {
    Pending& p = pending_[i];
    // The number must be in the cell before Append, because the proxy finds a row's marks through
    // it as soon as the view asks for the row.
    p.row.cells[kColNumber] = std::to_string(proxy_->NewRowNumber(p.checked));
    anyChecked = anyChecked || p.checked;
    rows.push_back(std::move(p.row));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  Model()->Append(std::move(rows));
  // Rows can arrive already checked, so the panel is sent the new total once for the batch.
  if (anyChecked) ReportChecked();
  // A zero delay lets waiting window events run between two batches.
  if (!pending_.empty()) flushTimer_.start(0);
}

int CSearchListview::CheckedCount() const { return proxy_->CheckedCount(); }
bool CSearchListview::Checked(int row) const { return proxy_->Checked(row); }
void CSearchListview::SetChecked(int row, bool checked) { proxy_->SetChecked(row, checked); }
bool CSearchListview::HandedOver(int row) const { return proxy_->HandedOver(row); }

// Sends the whole total, not a difference, so a repeated report does no harm to the panel's
// counter.
void CSearchListview::ReportChecked() {
  if (panel_ != nullptr) panel_->Send(MakeSearchChecked(proxy_->CheckedCount()));
}

// Reverses AddHit from the cells alone. The shared columns are copied to the generic fields for
// every kind, so for a Gnutella row the hash cell fills both detail1 and hash. The check state is
// not carried over.
SearchHit CSearchListview::RowToHit(int row) const {
  const CListModelEx& m = *Model();
  SearchHit hit;
  hit.kind = std::atoi(m.Cell(row, kColKind).c_str());
  hit.name = m.Cell(row, kColName);
  // A web link's speed cell is empty, so its location comes from the stored column; for other
  // kinds it is the speed cell.
  hit.location = hit.kind == SearchHit::kWebLink ? m.Cell(row, kColStored) : m.Cell(row, kColSpeed);
  hit.sizeKb = static_cast<uint32_t>(std::strtoul(m.Cell(row, kColSize).c_str(), nullptr, 10));
  hit.detail1 = m.Cell(row, kColHash);
  hit.detail2 = m.Cell(row, kColHidden4);
  hit.detail3 = m.Cell(row, kColHidden5);
  hit.checked = 0;
  if (hit.kind == SearchHit::kGnutella) {
    hit.peerAddress = m.Cell(row, kColStored);
    hit.hash = m.Cell(row, kColHash);
  }
  return hit;
}

// Returns true only when the row is newly marked. A row out of range gives false without a notice,
// and a null refusal keeps a repeat silent too.
bool CSearchListview::HandOver(int row, const char* refusal) {
  if (row < 0 || row >= Model()->Count()) return false;
  if (proxy_->HandedOver(row)) {
    if (refusal != nullptr) context_.Inform(this, QString::fromUtf8(refusal));
    return false;
  }
  // The mark is set before the message goes out, so a second request for the row during Send is
  // already refused. It is set even when there is no downloads target.
  proxy_->SetHandedOver(row);
  const SearchHit hit = RowToHit(row);
  if (downloads_ != nullptr) downloads_->Send(MakeAddDownload(&hit));
  return true;
}

void CSearchListview::DownloadHighlighted(int row) { HandOver(row, kMenuRefusal); }

// Goes through the rows in their present order. The null refusal skips rows handed over earlier
// without a notice for each, and the check marks stay as they are.
void CSearchListview::DownloadChecks() {
  for (int row = 0; row < Model()->Count(); ++row) {
    if (proxy_->Checked(row)) HandOver(row, nullptr);
  }
}

void CSearchListview::DownloadAll() {
  for (int row = 0; row < Model()->Count(); ++row) HandOver(row, nullptr);
}

// The row is captured by value when the menu is built; if the list has since become shorter,
// HandOver's range check rejects it. The menu is a child of the list, so the caller must arrange
// for it to go sooner.
QMenu* CSearchListview::MakeContextMenu(int row) {
  auto* menu = new QMenu(this);
  QAction* highlighted = menu->addAction(QStringLiteral("Download &Highlighted"));
  highlighted->setEnabled(row >= 0);
  connect(highlighted, &QAction::triggered, this, [this, row] { DownloadHighlighted(row); });
  QAction* checks = menu->addAction(QStringLiteral("Download &Check(s)"));
  checks->setEnabled(CheckedCount() > 0);
  connect(checks, &QAction::triggered, this, [this] { DownloadChecks(); });
  QAction* all = menu->addAction(QStringLiteral("Download &All"));
  all->setEnabled(Model()->Count() > 0);
  connect(all, &QAction::triggered, this, [this] { DownloadAll(); });
  return menu;
}

void CSearchListview::CheckAll() { proxy_->SetAllChecked(true); }

void CSearchListview::ClearChecks() { proxy_->SetAllChecked(false); }

// Both sides are put in capitals, so "song" finds "My Song.mp3". An empty text is contained in
// every name and therefore checks all rows.
void CSearchListview::CheckByName(const QString& text) {
  proxy_->SetAllChecked(false);
  const QString wanted = text.toUpper();
  for (int row = 0; row < Model()->Count(); ++row) {
    if (QString::fromStdString(Model()->Cell(row, kColName)).toUpper().contains(wanted))
      proxy_->SetChecked(row, true);
  }
}

// The queue and its timer go first, so no waiting batch can refill the list afterwards. The marks
// are dropped once the rows are gone, and the total is reported last so that it is read after
// that.
void CSearchListview::ClearList() {
  pending_.clear();
  flushTimer_.stop();
  Model()->Clear();
  proxy_->ForgetRows();
  Q_EMIT RowsCleared();
  ReportChecked();
}

// Asks the style where it would draw the icon, using an option filled in like that of a painted
// item. The check box, icon and text must all be declared, since each affects the layout. A row
// that does not exist gives an empty rectangle, which contains no point.
QRect CSearchListview::IconRect(int row) const {
  const QModelIndex index = proxy_->index(row, kColName);
  if (!index.isValid()) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                     QStyleOptionViewItem::HasDisplay;
  option.decorationSize = iconSize();
  option.text = QString::fromStdString(Model()->Cell(row, kColName));
  return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
}

QStringList CSearchListview::HoverTipLines(int row, int) const {
  const QString name = QString::fromStdString(Model()->Cell(row, kColName));
  const QRect icon = IconRect(row);
  // The room is what remains of the column to the right of the icon. In a 250-pixel column with
  // the icon ending 40 pixels in, 210 remain, so a name 205 pixels wide plus the 8 of padding gets
  // a tip.
  const int room =
      columnWidth(kColName) - (icon.right() - visualRect(proxy_->index(row, 0)).left());
  if (fontMetrics().horizontalAdvance(name) + 8 <= room) return {};
  QStringList lines;
  // A name of 70 characters gives lines of 30, 30 and 10.
  for (qsizetype at = 0; at < name.size(); at += kTipLineLength)
    lines.push_back(name.mid(at, kTipLineLength));
  return lines;
}

// A left press on the icon is used up here and never reaches the base class; any other press does.
void CSearchListview::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  if (event->button() == Qt::LeftButton && index.isValid() && index.column() == kColName &&
      IconRect(index.row()).contains(pos)) {
    HandOver(index.row(), kIconRefusal);
    event->accept();
    return;
  }
  CListViewEx::mousePressEvent(event);
}

void CSearchListview::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  // Only a row of kind 0 is opened, and only from a point right of its icon, so fast clicks on the
  // icon or check box do not open the file.
  if (index.isValid() && pos.x() > IconRect(index.row()).right() &&
      Model()->Cell(index.row(), kColKind) == "0") {
    // The two cells are joined as they stand, so the separator must already be part of them.
    const std::string path =
        Model()->Cell(index.row(), kColSpeed) + Model()->Cell(index.row(), kColName);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    return;
  }
  CListViewEx::mouseDoubleClickEvent(event);
}

void CSearchListview::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());  // viewport coordinates
  QMenu* menu = MakeContextMenu(index.isValid() ? index.row() : -1);
  // popup returns at once, so the menu has to outlive this call. Without this attribute each
  // closed menu would stay as a child until the list is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace mirelune
