/*
 * Keeps the shared directories as rows of text next to the announced address and port. The text in
 * the first column is the data itself: it comes from FormatShareDirectory() or OnAdd(), and
 * Apply() sends the rows back as strings to ApplyP2pPage(). The rows are read in by the first
 * showEvent(), not by the constructor. Check() and Apply() wait for that moment as well, because
 * before it the empty list does not reflect what is shared.
 */
#include "gui/options/CProperty_shared.h"

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "core/app/OptionsApply.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/settings/OptionRules.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The address and port are filled right away from the application's announced values, while the
// list stays empty until the page is shown.
CProperty_shared::CProperty_shared(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      list_(new QTreeWidget(this)),
      add_(new QPushButton(QStringLiteral("&Add"), this)),
      remove_(new QPushButton(QStringLiteral("&Remove"), this)),
      localIp_(new QLineEdit(Q(app.announcedAddress), this)),
      port_(new QLineEdit(Q(app.announcedPort), this)) {
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("FileName"), QStringLiteral("File Count")});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setColumnWidth(0, 200);
  list_->setColumnWidth(1, 200);
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);

  auto* group = new QGroupBox(QStringLiteral("P2P shared directory"), this);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  groupLayout->addLayout(buttons);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Force Local IP"), localIp_);
  form->addRow(QStringLiteral("Port"), port_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(form);

  connect(add_, &QPushButton::clicked, this, &CProperty_shared::OnAdd);
  connect(remove_, &QPushButton::clicked, this, &CProperty_shared::OnRemove);
  for (QLineEdit* edit : {localIp_, port_})
    connect(edit, &QLineEdit::textEdited, this, &CProperty_shared::Changed);
}

void CProperty_shared::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A second fill would append the same directories again and bring back rows the user has removed
  // but not yet applied.
  if (shown_) return;
  shown_ = true;
  FillList();
}

void CProperty_shared::FillList() {
  CGnuDoc* doc = app_.GnuDoc();
  if (doc == nullptr) return;
  // The files of each directory are counted here, in the GUI thread, which can take a while. Qt
  // keeps override cursors on a stack, so this call needs its matching restore below.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (const ShareDirectory& d : doc->Share().DirectoriesCopy())
    AddRow(Q(FormatShareDirectory(d)), QString::number(CountFiles(d.path)));
  QApplication::restoreOverrideCursor();
}

void CProperty_shared::AddRow(const QString& text, const QString& count) {
  // Passing the list as parent appends the row and gives the list ownership of it.
  auto* item = new QTreeWidgetItem(list_, {text, count});
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
}

void CProperty_shared::OnAdd() {
  const QString chosen =
      context_.ChooseDirectory(this, QStringLiteral("Choose a Directory to Share..."), QString());
  if (chosen.isEmpty()) return;
  std::error_code ec;
  const std::string path = chosen.toStdString();
  // With the error code argument a path that cannot be examined counts as no directory instead of
  // raising an exception.
  if (!std::filesystem::is_directory(path, ec)) {
    context_.Inform(this, QStringLiteral("Directory not found."),
                    QStringLiteral("Invalid Directory"));
    return;
  }
  // The suffix is part of the row's data, not decoration: choosing /music adds the row "/music,
  // Recursive", and Apply() hands over that whole text.
  AddRow(chosen + QStringLiteral(", Recursive"), QString::number(CountFiles(path)));
  Q_EMIT Changed();
}

void CProperty_shared::OnRemove() {
  // The list allows a single selection, so the front item is the whole selection. Deleting an item
  // also takes it out of the tree.
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) {
    context_.Inform(this, QStringLiteral("no item select"));
    return;
  }
  // Only the row goes; the controller's list follows on Apply or OK (Cancel keeps it).
  delete selected.front();
  Q_EMIT Changed();
}

PageProblem CProperty_shared::Check() const {
  if (!shown_) return {};
  int field = -1;
  // Trimmed in the same way as in Apply(), so the values checked are the values applied.
  const std::string message = CheckP2pPage(localIp_->text().trimmed().toStdString(),
                                           port_->text().trimmed().toStdString(), &field);
  if (message.empty()) return {};
  // Field 0 is the address; any other number points to the port, so a refusal carries a field in
  // either case.
  return {Q(message), field == 0 ? localIp_ : port_};
}

void CProperty_shared::Apply() {
  if (!shown_) return;
  std::vector<std::string> rows;
  // Collects the complete list rather than single additions and removals. The count in column 1 is
  // for display and is left out.
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    rows.push_back(list_->topLevelItem(i)->text(0).toStdString());
  const std::string message = ApplyP2pPage(app_, rows, localIp_->text().trimmed().toStdString(),
                                           port_->text().trimmed().toStdString());
  if (!message.empty()) context_.Inform(this, Q(message));
}

}  // namespace mirelune
