// The options sheet, captioned "Option": the "Misc", "Proxy", "P2P Tab", "Hosts", "Web Server",
// "BitTorrent", "Mail" and "Remote control" pages with OK, Cancel and Apply. Every page is checked
// before any is applied: a refused value is named, its page and field are shown, nothing is applied
// and the sheet stays open, as it does when the remote control cannot listen where it was told.
// Apply changes the application in memory; OK also writes the options to the store and closes the
// sheet.
#pragma once

#include <QDialog>

#include "gui/options/OptionsContext.h"

class QPushButton;
class QTabWidget;

namespace mirelune {

class AppCore;
class CProperty_bt;
class CProperty_comm;
class CProperty_hosts;
class CProperty_mail;
class CProperty_proxy;
class CProperty_rpc;
class CProperty_shared;
class CProperty_web;

class CMyPropertySheet : public QDialog {
  Q_OBJECT

 public:
  CMyPropertySheet(AppCore& app, OptionsContext context = {}, QWidget* parent = nullptr);

  // Checks every page, then applies them all (those never shown, except "Misc", are left as
  // they are; "Web Server", "BitTorrent", "Hosts", "Mail" and "Remote control" only when
  // edited). False, with
  // nothing applied, when a page refused a value; false too when the remote control could not
  // follow its page (that page is shown).
  bool ApplyPages();
  // OK: the pages, then the options into the store; the sheet closes unless a value was refused.
  void accept() override;

  // Shows the page that tells how the program reaches the network.
  void ShowHostsPage();

  QTabWidget* Tabs() const { return tabs_; }
  CProperty_comm* MiscPage() const { return misc_; }
  CProperty_proxy* ProxyPage() const { return proxy_; }
  CProperty_shared* SharedPage() const { return shared_; }
  CProperty_hosts* HostsPage() const { return hosts_; }
  CProperty_web* WebPage() const { return web_; }
  CProperty_bt* TorrentPage() const { return bt_; }
  CProperty_mail* MailPage() const { return mail_; }
  CProperty_rpc* RpcPage() const { return rpc_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* ApplyButton() const { return apply_; }

 private:
  void SetModified(bool modified);

  AppCore& app_;
  OptionsContext context_;
  QTabWidget* tabs_;
  CProperty_comm* misc_;
  CProperty_proxy* proxy_;
  CProperty_shared* shared_;
  CProperty_hosts* hosts_;
  CProperty_web* web_;
  CProperty_bt* bt_;
  CProperty_mail* mail_;
  CProperty_rpc* rpc_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* apply_;
};

}  // namespace mirelune
