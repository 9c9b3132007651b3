/*
 * Fills the page from the application's torrent options and carries the edited values back. The
 * constructor loads the fields through TorrentPageFromApp before it connects the edit signals;
 * from then on a user's edit sets changed_ and emits Changed. Check and Apply both return at once
 * while changed_ is false, and both read the fields through Values, so what was checked is what
 * gets applied as long as Apply follows directly. The fields travel as plain text, and it is
 * CheckTorrentPage and ApplyTorrentPage that judge them.
 */
#include "gui/options/CProperty_bt.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "core/app/TorrentOptionsApply.h"
#include "core/bittorrent/TorrentList.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CProperty_bt::CProperty_bt(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      port_(new QLineEdit(this)),
      seedRatio_(new QLineEdit(this)),
      seedHours_(new QLineEdit(this)),
      dhtEnabled_(new QCheckBox(QStringLiteral("Find peers in the DHT too"), this)),
      dhtPort_(new QLineEdit(this)),
      dhtBootstrap_(new QLineEdit(this)),
      torrentFolder_(new QCheckBox(
          QStringLiteral("Put multi-file torrents in a folder of their own name"), this)),
      state_(new QLabel(this)) {
  const TorrentPageValues page = TorrentPageFromApp(app_);
  port_->setText(Q(page.port));
  port_->setToolTip(QStringLiteral("0: any free port"));
  seedRatio_->setText(Q(page.seedRatio));
  seedRatio_->setToolTip(
      QStringLiteral("A finished torrent uploads this many times its size (0: no seeding)"));
  seedHours_->setText(Q(page.seedHours));
  seedHours_->setToolTip(QStringLiteral("...or for this many hours, whichever comes first"));
  dhtEnabled_->setChecked(page.dhtEnabled);
  dhtPort_->setText(Q(page.dhtPort));
  dhtPort_->setToolTip(QStringLiteral("UDP; 0: any free port"));
  dhtBootstrap_->setText(Q(page.dhtBootstrap));
  dhtBootstrap_->setPlaceholderText(QStringLiteral("host:port,host:port"));
  torrentFolder_->setChecked(page.torrentFolder);

  auto* peers = new QGroupBox(QStringLiteral("Peers and seeding"), this);
  auto* peersForm = new QFormLayout(peers);
  peersForm->addRow(QStringLiteral("Listening port"), port_);
  peersForm->addRow(QStringLiteral("Seed ratio"), seedRatio_);
  peersForm->addRow(QStringLiteral("Seed hours"), seedHours_);
  peersForm->addRow(QString(), torrentFolder_);

  auto* dht = new QGroupBox(QStringLiteral("DHT"), this);
  auto* dhtForm = new QFormLayout(dht);
  dhtForm->addRow(QString(), dhtEnabled_);
  dhtForm->addRow(QStringLiteral("DHT port"), dhtPort_);
  dhtForm->addRow(QStringLiteral("Bootstrap nodes"), dhtBootstrap_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(peers);
  layout->addWidget(dht);
  layout->addWidget(state_);
  layout->addStretch();
  ShowState();

  // Both textEdited and clicked come from the user's own actions, not from setText or setChecked,
  // so code that fills a field does not mark the page as changed.
  for (QLineEdit* edit : {port_, seedRatio_, seedHours_, dhtPort_, dhtBootstrap_})
    connect(edit, &QLineEdit::textEdited, this, &CProperty_bt::Edited);
  for (QCheckBox* box : {dhtEnabled_, torrentFolder_})
    connect(box, &QCheckBox::clicked, this, &CProperty_bt::Edited);
}

void CProperty_bt::Edited() {
  // Set before the signal, so that a slot calling Check directly already finds the page edited.
  changed_ = true;
  Q_EMIT Changed();
}

// Takes a snapshot, at construction and after each Apply; the label does not follow later changes
// by itself. The torrent list may be null, which reads as not listening and DHT off. Port 0 also
// counts as not listening.
void CProperty_bt::ShowState() {
  const TorrentList* torrents = context_.torrents;
  QStringList lines;
  if (torrents != nullptr && torrents->ListeningPort() != 0) {
    lines << QStringLiteral("Listening on port %1").arg(torrents->ListeningPort());
  } else {
    lines << QStringLiteral("Not listening (opens with the first torrent)");
  }
  if (torrents != nullptr && torrents->Dht() != nullptr) {
    lines << QStringLiteral("DHT running on UDP port %1").arg(torrents->Dht()->Port());
  } else {
    lines << QStringLiteral("DHT off");
  }
  state_->setText(lines.join(QLatin1Char('\n')));
}

TorrentPageValues CProperty_bt::Values() const {
  TorrentPageValues page;
  page.port = port_->text().toStdString();
  page.seedRatio = seedRatio_->text().toStdString();
  page.seedHours = seedHours_->text().toStdString();
  page.dhtEnabled = dhtEnabled_->isChecked();
  page.dhtPort = dhtPort_->text().toStdString();
  page.dhtBootstrap = dhtBootstrap_->text().toStdString();
  page.torrentFolder = torrentFolder_->isChecked();
  return page;
}

PageProblem CProperty_bt::Check() const {
  if (!changed_) return {};
  int field = -1;
  const std::string message = CheckTorrentPage(Values(), &field);
  if (message.empty()) return {};
  // The order must match the numbers CheckTorrentPage writes to field: 3 gives dhtPort_, while -1
  // or 5 gives null, a problem with no field to show.
  QLineEdit* const fields[] = {port_, seedRatio_, seedHours_, dhtPort_, dhtBootstrap_};
  return {Q(message), field >= 0 && field < 5 ? fields[field] : nullptr};
}

void CProperty_bt::Apply() {
  if (!changed_) return;
  bool applied = false;
  // The message and applied are independent: a text is shown whenever there is one, but only
  // applied decides whether the page still counts as edited.
  const std::string message = ApplyTorrentPage(app_, context_.torrents, Values(), &applied);
  if (!message.empty()) context_.Inform(this, Q(message));
  // A refused page stays as edited, to be applied again once corrected.
  if (applied) changed_ = false;
  ShowState();
}

}  // namespace mirelune
