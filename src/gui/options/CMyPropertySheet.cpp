/*
 * Puts five option pages into one dialog and joins their edits into the state of a single Apply
 * button. A Changed signal from a page enables the button, and applying disables it again. OK
 * applies the pages, saves and closes; Cancel just closes, so whatever an earlier Apply changed in
 * memory stays.
 */
#include "gui/options/CMyPropertySheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "gui/options/CProperty_bt.h"
#include "gui/options/CProperty_comm.h"
#include "gui/options/CProperty_proxy.h"
#include "gui/options/CProperty_shared.h"
#include "gui/options/CProperty_web.h"

namespace mirelune {

CMyPropertySheet::CMyPropertySheet(AppCore& app, OptionsContext context, QWidget* parent)
    : QDialog(parent), app_(app), context_(std::move(context)), tabs_(new QTabWidget(this)) {
  setWindowTitle(QStringLiteral("Option"));
  // The pages get the member context_, not the parameter, which has been moved from. CProperty_bt
  // keeps a reference to it, so it has to live as long as the page.
  misc_ = new CProperty_comm(app_, context_, tabs_);
  proxy_ = new CProperty_proxy(app_, context_, tabs_);
  shared_ = new CProperty_shared(app_, context_, tabs_);
  web_ = new CProperty_web(app_, context_, tabs_);
  bt_ = new CProperty_bt(app_, context_, tabs_);
  tabs_->addTab(misc_, QStringLiteral("Misc"));
  tabs_->addTab(proxy_, QStringLiteral("Proxy"));
  tabs_->addTab(shared_, QStringLiteral("P2P Tab"));
  tabs_->addTab(web_, QStringLiteral("Web Server"));
  tabs_->addTab(bt_, QStringLiteral("BitTorrent"));

  auto* box = new QDialogButtonBox(this);
  ok_ = box->addButton(QDialogButtonBox::Ok);
  cancel_ = box->addButton(QDialogButtonBox::Cancel);
  apply_ = box->addButton(QDialogButtonBox::Apply);
  connect(ok_, &QPushButton::clicked, this, &CMyPropertySheet::accept);
  connect(cancel_, &QPushButton::clicked, this, &CMyPropertySheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    ApplyPages();
    SetModified(false);
  });
  SetModified(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(box);

  // Connected after the pages have loaded their values, so the sheet opens with Apply disabled.
  const auto modified = [this] { SetModified(true); };
  connect(misc_, &CProperty_comm::Changed, this, modified);
  connect(proxy_, &CProperty_proxy::Changed, this, modified);
  connect(shared_, &CProperty_shared::Changed, this, modified);
  connect(web_, &CProperty_web::Changed, this, modified);
  connect(bt_, &CProperty_bt::Changed, this, modified);
}

void CMyPropertySheet::SetModified(bool modified) { apply_->setEnabled(modified); }

// No result is read from a page, so a value refused by one does not keep the following pages from
// being applied.
void CMyPropertySheet::ApplyPages() {
  misc_->Apply();
  proxy_->Apply();
  shared_->Apply();
  web_->Apply();
  bt_->Apply();
}

void CMyPropertySheet::accept() {
  ApplyPages();
  // Saving follows ApplyPages so that the store receives the values just applied rather than the
  // previous ones.
  app_.settings.Save(app_.Store(), app_.Secrets());
  QDialog::accept();
}

}  // namespace mirelune
