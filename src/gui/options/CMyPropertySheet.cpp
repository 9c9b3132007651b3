/*
 * Gathers the option pages in one tabbed dialog and carries their edits into the settings. Any
 * page's Changed signal enables Apply. Both Apply and OK go through ApplyPages, which checks all
 * pages before it applies one; OK then also saves to the store and closes the dialog. A refused
 * page or a failed save keeps the dialog open with the edits still in it.
 */
#include "gui/options/CMyPropertySheet.h"

#include <utility>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "gui/options/CProperty_bt.h"
#include "gui/options/CProperty_comm.h"
#include "gui/options/CProperty_hosts.h"
#include "gui/options/CProperty_mail.h"
#include "gui/options/CProperty_proxy.h"
#include "gui/options/CProperty_rpc.h"
#include "gui/options/CProperty_shared.h"
#include "gui/options/CProperty_web.h"

namespace mirelune {

CMyPropertySheet::CMyPropertySheet(AppCore& app, OptionsContext context, QWidget* parent)
    : QDialog(parent), app_(app), context_(std::move(context)), tabs_(new QTabWidget(this)) {
  setWindowTitle(QStringLiteral("Option"));
  misc_ = new CProperty_comm(app_, context_, tabs_);
  proxy_ = new CProperty_proxy(app_, context_, tabs_);
  shared_ = new CProperty_shared(app_, context_, tabs_);
  hosts_ = new CProperty_hosts(app_, context_, tabs_);
  web_ = new CProperty_web(app_, context_, tabs_);
  bt_ = new CProperty_bt(app_, context_, tabs_);
  mail_ = new CProperty_mail(app_, context_, tabs_);
  rpc_ = new CProperty_rpc(app_, context_, tabs_);
  tabs_->addTab(misc_, QStringLiteral("Misc"));
  tabs_->addTab(proxy_, QStringLiteral("Proxy"));
  tabs_->addTab(shared_, QStringLiteral("P2P Tab"));
  tabs_->addTab(hosts_, QStringLiteral("Hosts"));
  tabs_->addTab(web_, QStringLiteral("Web Server"));
  tabs_->addTab(bt_, QStringLiteral("BitTorrent"));
  tabs_->addTab(mail_, QStringLiteral("Mail"));
  tabs_->addTab(rpc_, QStringLiteral("Remote control"));

  auto* box = new QDialogButtonBox(this);
  ok_ = box->addButton(QDialogButtonBox::Ok);
  cancel_ = box->addButton(QDialogButtonBox::Cancel);
  apply_ = box->addButton(QDialogButtonBox::Apply);
  connect(ok_, &QPushButton::clicked, this, &CMyPropertySheet::accept);
  connect(cancel_, &QPushButton::clicked, this, &CMyPropertySheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    // Puts the edits into effect without writing them to disk, which only accept does. After a
    // refusal the button stays enabled for another try.
    if (ApplyPages()) SetModified(false);
  });
  SetModified(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(box);

  // Connected after the pages are built, so signals sent while they fill their fields do not count
  // as edits.
  const auto modified = [this] { SetModified(true); };
  connect(misc_, &CProperty_comm::Changed, this, modified);
  connect(proxy_, &CProperty_proxy::Changed, this, modified);
  connect(shared_, &CProperty_shared::Changed, this, modified);
  connect(hosts_, &CProperty_hosts::Changed, this, modified);
  connect(web_, &CProperty_web::Changed, this, modified);
  connect(bt_, &CProperty_bt::Changed, this, modified);
  connect(mail_, &CProperty_mail::Changed, this, modified);
  connect(rpc_, &CProperty_rpc::Changed, this, modified);
}

void CMyPropertySheet::SetModified(bool modified) { apply_->setEnabled(modified); }

void CMyPropertySheet::ShowHostsPage() {
  tabs_->setCurrentWidget(hosts_);
  hosts_->Refresh();
}

bool CMyPropertySheet::ApplyPages() {
  // Every Check runs while this array is built, before the first Apply, so a bad value on the last
  // page also keeps the first one from being applied. The entries follow the tab order, and the
  // first refusal is the one reported.
  const std::pair<QWidget*, PageProblem> checks[] = {
      {misc_, misc_->Check()},   {proxy_, proxy_->Check()}, {shared_, shared_->Check()},
      {hosts_, hosts_->Check()}, {web_, web_->Check()},     {bt_, bt_->Check()},
      {mail_, mail_->Check()},   {rpc_, rpc_->Check()},
  };
  for (const auto& [page, problem] : checks) {
    if (!problem.Refused()) continue;
    tabs_->setCurrentWidget(page);
    // The tab is switched first, because a field on a hidden page cannot take the focus. Both
    // steps precede the message, so the user returns to the field at fault.
    if (problem.field != nullptr) problem.field->setFocus();
    context_.Inform(this, problem.message);
    return false;
  }
  misc_->Apply();
  proxy_->Apply();
  shared_->Apply();
  hosts_->Apply();
  web_->Apply();
  bt_->Apply();
  mail_->Apply();
  // The one Apply whose failure is looked at. It runs last, so the other seven pages are already
  // in effect when it returns false and its tab comes forward.
  if (!rpc_->Apply()) {
    tabs_->setCurrentWidget(rpc_);
    return false;
  }
  return true;
}

void CMyPropertySheet::accept() {
  if (!ApplyPages()) return;
  // Reached only after every page was applied, so the settings in memory hold the new values
  // whether or not the save succeeds.
  if (!app_.settings.Save(app_.Store(), app_.Secrets())) {
    // The options apply now but are not on disk: say so, and let OK try again.
    context_.Inform(this,
                    QStringLiteral("The options could not be saved in %1 (is the disk full?). "
                                   "They apply until the program ends; OK tries again.")
                        .arg(QString::fromStdString(app_.Store().File().string())));
    return;
  }
  QDialog::accept();
}

}  // namespace mirelune
