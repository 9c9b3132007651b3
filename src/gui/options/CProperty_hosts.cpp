/*
 * Edits the start servers and the bootstrap list, and works on the known hosts of the running
 * network document. The two kinds of action differ in time: server and bootstrap edits stay in the
 * widgets, each with its own changed flag, until Apply hands them to the document, while Connect
 * and Forget act on it at once and then call Refresh. The document may be null; the constructor
 * then disables the page, and the methods that need it return early. Rows keep host and port as
 * text, which RowServer turns back into a ConnectServer.
 */
#include "gui/options/CProperty_hosts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostsControl.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/net/NetBoundary.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QTreeWidget* HostTree(const QStringList& headers, QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setColumnCount(static_cast<int>(headers.size()));
  tree->setHeaderLabels(headers);
  tree->setRootIsDecorated(false);
  // With single selection selectedItems() holds at most one row, which is why the handlers can
  // take front() as the user's choice.
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setColumnWidth(0, 220);
  return tree;
}

// The host and port of a row: columns 0 and 1.
ConnectServer RowServer(const QTreeWidgetItem* item) {
  // The port survives the trip through text because the rows are filled with QString::number: 4000
  // is stored as "4000" and read back as 4000. Text that is no number would read as 0.
  return {item->text(0).toStdString(), item->text(1).toInt()};
}

}  // namespace

CProperty_hosts::CProperty_hosts(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      servers_(HostTree({QStringLiteral("Server"), QStringLiteral("Port")}, this)),
      newServer_(new QLineEdit(this)),
      addServer_(new QPushButton(QStringLiteral("&Add"), this)),
      removeServer_(new QPushButton(QStringLiteral("&Remove"), this)),
      known_(HostTree(
          {QStringLiteral("Host"), QStringLiteral("Port"), QStringLiteral("Learned as")}, this)),
      connect_(new QPushButton(QStringLiteral("&Connect"), this)),
      forget_(new QPushButton(QStringLiteral("&Forget"), this)),
      refresh_(new QPushButton(QStringLiteral("Re&fresh"), this)),
      bootstrap_(new QPlainTextEdit(this)),
      builtIn_(new QPushButton(QStringLiteral("&Built-in list"), this)),
      loopbackNote_(new QLabel(this)),
      state_(new QLabel(this)),
      result_(new QLabel(this)) {
  newServer_->setPlaceholderText(QStringLiteral("host:port"));
  connect_->setToolTip(
      QStringLiteral("Connects to the chosen host now; with none chosen, to the next known hosts "
                     "(asking the web caches when none is known)"));
  bootstrap_->setToolTip(
      QStringLiteral("One entry a line: a web cache (http://host/path) or a UDP host cache "
                     "(host:port). Asked when no host is known; empty: none is asked"));
  bootstrap_->setTabChangesFocus(true);
  result_->setWordWrap(true);
  loopbackNote_->setWordWrap(true);

  auto* serversBox =
      new QGroupBox(QStringLiteral("Servers (connected to first at every start)"), this);
  auto* serversLayout = new QVBoxLayout(serversBox);
  serversLayout->addWidget(servers_);
  auto* serverRow = new QHBoxLayout;
  serverRow->addWidget(newServer_);
  serverRow->addWidget(addServer_);
  serverRow->addWidget(removeServer_);
  serversLayout->addLayout(serverRow);

  auto* knownBox = new QGroupBox(QStringLiteral("Known hosts"), this);
  auto* knownLayout = new QVBoxLayout(knownBox);
  knownLayout->addWidget(known_);
  auto* knownRow = new QHBoxLayout;
  knownRow->addWidget(state_, 1);
  knownRow->addWidget(refresh_);
  knownRow->addWidget(forget_);
  knownRow->addWidget(connect_);
  knownLayout->addLayout(knownRow);
  knownLayout->addWidget(result_);

  auto* bootstrapBox =
      new QGroupBox(QStringLiteral("Bootstrap: web caches and UDP host caches"), this);
  auto* bootstrapLayout = new QVBoxLayout(bootstrapBox);
  bootstrapLayout->addWidget(bootstrap_);
  auto* bootstrapRow = new QHBoxLayout;
  bootstrapRow->addWidget(loopbackNote_, 1);
  bootstrapRow->addWidget(builtIn_);
  bootstrapLayout->addLayout(bootstrapRow);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(serversBox);
  layout->addWidget(knownBox, 1);
  layout->addWidget(bootstrapBox);

  // The servers and the bootstrap text are read here once. Refresh does not reload them, so
  // pressing it keeps edits that are not applied yet.
  if (CGnuDoc* doc = app_.GnuDoc()) {
    for (const ConnectServer& s : doc->Config().connectServers)
      new QTreeWidgetItem(servers_, {Q(s.host), QString::number(s.port)});
    bootstrap_->setPlainText(Q(BootstrapText(doc->Config().bootstrap)));
  } else {
    setEnabled(false);
  }
  if (LoopbackOnly()) {
    loopbackNote_->setText(
        QStringLiteral("MIRELUNE_LOOPBACK_ONLY is set: only entries on this computer "
                       "(127.x.x.x, localhost) are used"));
  }
  Refresh();

  connect(addServer_, &QPushButton::clicked, this, &CProperty_hosts::OnAddServer);
  connect(newServer_, &QLineEdit::returnPressed, this, &CProperty_hosts::OnAddServer);
  connect(removeServer_, &QPushButton::clicked, this, &CProperty_hosts::OnRemoveServer);
  connect(connect_, &QPushButton::clicked, this, &CProperty_hosts::OnConnect);
  connect(forget_, &QPushButton::clicked, this, &CProperty_hosts::OnForget);
  connect(refresh_, &QPushButton::clicked, this, &CProperty_hosts::Refresh);
  // Replacing the text raises textChanged, which the connection below passes to Edited, so the
  // button needs no call of its own to mark the list changed.
  connect(builtIn_, &QPushButton::clicked, this,
          [this] { bootstrap_->setPlainText(Q(BootstrapText(DefaultBootstrap()))); });
  // Connected after the list was filled above: every later change is the user's.
  connect(bootstrap_, &QPlainTextEdit::textChanged, this, &CProperty_hosts::Edited);
}

void CProperty_hosts::Edited() {
  // Stands for the bootstrap text alone; adding or removing a server sets serversChanged_ instead,
  // so Apply hands over just the part that was edited.
  bootstrapChanged_ = true;
  Q_EMIT Changed();
}

void CProperty_hosts::Refresh() {
  // Deletes the rows, and the selection with them. Pointers to items of this tree are invalid
  // afterwards, so callers must copy what they need from a row before they refresh.
  known_->clear();
  CGnuDoc* doc = app_.GnuDoc();
  if (doc == nullptr) return;
  // The namespace is spelled out because the class has a member KnownHosts, the tree's accessor,
  // which would hide the free function.
  const std::vector<KnownHost> hosts = mirelune::KnownHosts(*doc);
  for (const KnownHost& h : hosts)
    new QTreeWidgetItem(known_, {Q(h.host), QString::number(h.port), Q(h.kind)});
  state_->setText(QStringLiteral("Connected nodes: %1, known hosts: %2")
                      .arg(doc->ConnectedNodeCount())
                      .arg(hosts.size()));
}

void CProperty_hosts::ShowResult(const QString& text) { result_->setText(text); }

// An entry that does not parse is reported and left in the field for correction; an accepted one
// becomes a row and marks the servers changed, but reaches the document only in Apply.
void CProperty_hosts::OnAddServer() {
  ConnectServer server;
  const std::string error = ParseHostAndPort(newServer_->text().toStdString(), &server);
  if (!error.empty()) {
    context_.Inform(this, Q(error));
    newServer_->setFocus();
    return;
  }
  // An entry equal to a listed row just clears the field: no second row, no changed flag and no
  // signal.
  for (int i = 0; i < servers_->topLevelItemCount(); ++i) {
    if (RowServer(servers_->topLevelItem(i)) == server) {
      newServer_->clear();
      return;
    }
  }
  new QTreeWidgetItem(servers_, {Q(server.host), QString::number(server.port)});
  newServer_->clear();
  serversChanged_ = true;
  Q_EMIT Changed();
}

void CProperty_hosts::OnRemoveServer() {
  const QList<QTreeWidgetItem*> selected = servers_->selectedItems();
  if (selected.isEmpty()) {
    context_.Inform(this, QStringLiteral("Choose the server to remove first"));
    return;
  }
  // Deleting the item also takes it out of the tree, so no separate removal is needed.
  delete selected.front();
  serversChanged_ = true;
  Q_EMIT Changed();
}

void CProperty_hosts::OnConnect() {
  CGnuDoc* doc = app_.GnuDoc();
  if (doc == nullptr) return;
  QTreeWidgetItem* chosen = nullptr;
  // The later tree wins: with a row selected in both, the one in servers_ is used. With neither
  // selected, chosen stays null and the known hosts are tried.
  for (QTreeWidget* tree : {known_, servers_}) {
    if (!tree->selectedItems().isEmpty()) chosen = tree->selectedItems().front();
  }
  std::string message;
  if (chosen != nullptr) {
    const ConnectServer server = RowServer(chosen);
    // An empty message means ConnectNow had nothing to object, so a line such as "Connecting to
    // example.org:4000" is made up for the label; otherwise its own text is shown.
    message = ConnectNow(*doc, server);
    if (message.empty())
      message = "Connecting to " + server.host + ":" + std::to_string(server.port);
  } else {
    message = ConnectKnownHosts(*doc);
  }
  ShowResult(Q(message));
  // This also drops the selection among the known hosts, so pressing Connect again goes on to
  // ConnectKnownHosts unless a row is chosen anew or one in servers_ is still selected.
  Refresh();
}

void CProperty_hosts::OnForget() {
  CGnuDoc* doc = app_.GnuDoc();
  const QList<QTreeWidgetItem*> selected = known_->selectedItems();
  if (doc == nullptr || selected.isEmpty()) {
    context_.Inform(this, QStringLiteral("Choose the known host to forget first"));
    return;
  }
  // A copy, since the refresh below deletes the selected row.
  const ConnectServer host = RowServer(selected.front());
  // Only the host cache forgets it; a server of the list above stays until removed there.
  ForgetKnownHost(*doc, host);
  Refresh();
}

PageProblem CProperty_hosts::Check() const {
  if (!bootstrapChanged_) return {};
  // Parsed for the message alone, hence the null list; Apply parses the text again to get the
  // entries. The servers need no test here, because each typed one passed ParseHostAndPort before
  // it became a row.
  const std::string message = ParseBootstrapText(bootstrap_->toPlainText().toStdString(), nullptr);
  if (message.empty()) return {};
  return {QStringLiteral("Bootstrap list: ") + Q(message), bootstrap_};
}

void CProperty_hosts::Apply() {
  CGnuDoc* doc = app_.GnuDoc();
  if (doc == nullptr) return;
  if (serversChanged_) {
    std::vector<ConnectServer> servers;
    for (int i = 0; i < servers_->topLevelItemCount(); ++i)
      servers.push_back(RowServer(servers_->topLevelItem(i)));
    if (!SetConnectServers(*doc, servers))
      context_.Inform(this, QStringLiteral("GnuServers.ini cannot be written"));
    serversChanged_ = false;
  }
  if (bootstrapChanged_) {
    BootstrapList list;
    // The message is dropped at this point, so Check must have accepted the same text beforehand.
    ParseBootstrapText(bootstrap_->toPlainText().toStdString(), &list);
    SetBootstrap(*doc, list);
    bootstrapChanged_ = false;
  }
  Refresh();
}

}  // namespace mirelune
