// The options sheet, captioned "Option": the "Misc", "Proxy", "P2P Tab", "Web Server" and
// "BitTorrent" pages with OK, Cancel and Apply. Apply changes the application in memory; OK also
// writes the options to the store.
#pragma once

#include <QDialog>

#include "gui/options/OptionsContext.h"

class QPushButton;
class QTabWidget;

namespace mirelune {

class AppCore;
class CProperty_bt;
class CProperty_comm;
class CProperty_proxy;
class CProperty_shared;
class CProperty_web;

class CMyPropertySheet : public QDialog {
  Q_OBJECT

 public:
  CMyPropertySheet(AppCore& app, OptionsContext context = {}, QWidget* parent = nullptr);

  // Applies the pages (those never shown, except "Misc", are left as they are; "Web Server"
  // and "BitTorrent" only when edited).
  void ApplyPages();
  // OK: the pages, then the options into the store; the sheet closes.
  void accept() override;

  QTabWidget* Tabs() const { return tabs_; }
  CProperty_comm* MiscPage() const { return misc_; }
  CProperty_proxy* ProxyPage() const { return proxy_; }
  CProperty_shared* SharedPage() const { return shared_; }
  CProperty_web* WebPage() const { return web_; }
  CProperty_bt* TorrentPage() const { return bt_; }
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
  CProperty_web* web_;
  CProperty_bt* bt_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* apply_;
};

}  // namespace mirelune
