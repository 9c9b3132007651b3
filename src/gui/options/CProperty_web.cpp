/*
 * Fills the web server page from WebPageFromApp(), gathers the edits and passes them to
 * ApplyWebPage(). Typing, the check box and the folder picker each set changed_ before emitting
 * Changed(), and Check() and Apply() return at once while it is false. The state line describes
 * the application's listener and stored folder rather than the fields, so it is written at
 * construction and again after Apply(), not while the user types.
 */
#include "gui/options/CProperty_web.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "core/web/WebListener.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CProperty_web::CProperty_web(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      root_(new QLineEdit(this)),
      chooseRoot_(new QPushButton(QStringLiteral("Set Directory"), this)),
      port_(new QLineEdit(this)),
      cgiLimit_(new QLineEdit(this)),
      allInterfaces_(new QCheckBox(QStringLiteral("Answer other computers too"), this)),
      state_(new QLabel(this)) {
  const WebPageValues page = WebPageFromApp(app_);
  root_->setText(Q(page.root));
  root_->setPlaceholderText(QStringLiteral("empty: no web server"));
  port_->setText(Q(page.port));
  port_->setToolTip(QStringLiteral("0: any free port"));
  cgiLimit_->setText(Q(page.cgiTimeLimit));
  cgiLimit_->setToolTip(QStringLiteral("A CGI script running longer is stopped"));
  allInterfaces_->setChecked(page.allInterfaces);
  allInterfaces_->setToolTip(
      QStringLiteral("Off: only programs on this computer can reach the web server"));

  auto* server = new QGroupBox(QStringLiteral("Web server"), this);
  auto* serverForm = new QFormLayout(server);
  auto* rootRow = new QHBoxLayout;
  rootRow->addWidget(root_);
  rootRow->addWidget(chooseRoot_);
  serverForm->addRow(QStringLiteral("Folder"), rootRow);
  serverForm->addRow(QStringLiteral("Port"), port_);
  serverForm->addRow(QStringLiteral("CGI time limit (s)"), cgiLimit_);
  serverForm->addRow(QString(), allInterfaces_);
  serverForm->addRow(QString(), state_);

  auto* sites = new QGroupBox(QStringLiteral("Search sites (host[:port]:/path with %s:mode)"), this);
  auto* sitesForm = new QFormLayout(sites);
  // Labels count from 1 and slots from 0: "Site 1" is sites_[0], which Check() knows as field 3.
  for (size_t i = 0; i < sites_.size(); ++i) {
    sites_[i] = new QLineEdit(this);
    sites_[i]->setText(Q(page.sites[i]));
    sitesForm->addRow(QStringLiteral("Site %1").arg(i + 1), sites_[i]);
    // textEdited does not fire for setText(), so loading the stored sites leaves the page
    // unchanged.
    connect(sites_[i], &QLineEdit::textEdited, this, [this] {
      changed_ = true;
      Q_EMIT Changed();
    });
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(server);
  layout->addWidget(sites);
  layout->addStretch();
  ShowState();

  for (QLineEdit* edit : {root_, port_, cgiLimit_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] {
      changed_ = true;
      Q_EMIT Changed();
    });
  }
  connect(allInterfaces_, &QCheckBox::clicked, this, [this] {
    changed_ = true;
    Q_EMIT Changed();
  });
  connect(chooseRoot_, &QPushButton::clicked, this, &CProperty_web::OnChooseRoot);
}

void CProperty_web::OnChooseRoot() {
  // The picker opens at the folder now in the field, which may not have been applied yet.
  const QString chosen =
      context_.ChooseDirectory(this, QStringLiteral("Web Server Folder"), root_->text());
  // A cancelled picker returns an empty text and must leave both the folder and the changed mark
  // alone.
  if (chosen.isEmpty()) return;
  // Trailing slashes are cut, so "/srv/www//" becomes "/srv/www". The size test keeps the root
  // folder "/" from shrinking to an empty text, which would mean no web server.
  QString dir = chosen;
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  root_->setText(dir);
  // setText() does not emit textEdited, so the mark and the signal have to be given by hand.
  changed_ = true;
  Q_EMIT Changed();
}

void CProperty_web::ShowState() {
  // There may be no listener, hence the null test. A running one is reported first, with the port
  // taken from the listener itself and not from the field. Otherwise an empty stored folder means
  // "Off", and a folder without a running listener "Not running".
  const WebListener* web = app_.WebServerListener();
  if (web != nullptr && web->Running()) {
    state_->setText(QStringLiteral("Serving on port %1").arg(web->Port()));
  } else if (app_.settings.web_root.empty()) {
    state_->setText(QStringLiteral("Off"));
  } else {
    state_->setText(QStringLiteral("Not running"));
  }
}

// The folder, port and time limit are trimmed; the site texts are passed on exactly as typed.
WebPageValues CProperty_web::Values() const {
  WebPageValues page;
  page.root = root_->text().trimmed().toStdString();
  page.port = port_->text().trimmed().toStdString();
  page.cgiTimeLimit = cgiLimit_->text().trimmed().toStdString();
  page.allInterfaces = allInterfaces_->isChecked();
  for (size_t i = 0; i < sites_.size(); ++i) page.sites[i] = sites_[i]->text().toStdString();
  return page;
}

PageProblem CProperty_web::Check() const {
  if (!changed_) return {};
  int field = -1;
  const std::string message = CheckWebPage(Values(), &field);
  if (message.empty()) return {};
  // Field 0 is the folder, 1 the port, and 3 to 7 the sites, which replace the widget in the next
  // step. For example, 5 gives sites_[2], labelled "Site 3". Any other number falls to the CGI
  // time limit.
  QWidget* widget = field == 0 ? static_cast<QWidget*>(root_) : field == 1 ? port_ : cgiLimit_;
  if (field >= 3 && field < 3 + static_cast<int>(sites_.size()))
    widget = sites_[static_cast<size_t>(field - 3)];
  return {Q(message), widget};
}

void CProperty_web::Apply() {
  if (!changed_) return;
  const std::string message = ApplyWebPage(app_, Values());
  if (!message.empty()) context_.Inform(this, Q(message));
  changed_ = false;
  // Comes after ApplyWebPage(), so the line shows the listener as that call left it.
  ShowState();
}

}  // namespace mirelune
