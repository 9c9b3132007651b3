// The "BitTorrent" options page: the torrents' listening port, how long a finished torrent seeds,
// the DHT (on or off, its port, its first contacts) and whether a multi-file torrent gets a
// folder of its own name.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;
struct TorrentPageValues;

class CProperty_bt : public QWidget {
  Q_OBJECT

 public:
  CProperty_bt(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // Checked and applied when the page was changed.
  PageProblem Check() const;
  void Apply();

  QLineEdit* Port() const { return port_; }
  QLineEdit* SeedRatio() const { return seedRatio_; }
  QLineEdit* SeedHours() const { return seedHours_; }
  QCheckBox* DhtEnabled() const { return dhtEnabled_; }
  QLineEdit* DhtPort() const { return dhtPort_; }
  QLineEdit* DhtBootstrap() const { return dhtBootstrap_; }
  QCheckBox* TorrentFolder() const { return torrentFolder_; }
  QLabel* State() const { return state_; }

 Q_SIGNALS:
  void Changed();

 private:
  void ShowState();
  TorrentPageValues Values() const;
  void Edited();

  AppCore& app_;
  const OptionsContext& context_;
  QLineEdit* port_;
  QLineEdit* seedRatio_;
  QLineEdit* seedHours_;
  QCheckBox* dhtEnabled_;
  QLineEdit* dhtPort_;
  QLineEdit* dhtBootstrap_;
  QCheckBox* torrentFolder_;
  QLabel* state_;
  bool changed_ = false;
};

}  // namespace mirelune
