// Hands the files of a second start over to the copy that already runs: the running copy listens
// on a local socket in the per-user directory (only the user may connect), a second copy sends
// its arguments there, waits for the receipt and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace mirelune {

class FileHandover : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kSocketName = "mirelune.socket";
  static constexpr int kSendTimeoutMs = 3000;

  explicit FileHandover(QObject* parent = nullptr);
  ~FileHandover() override;

  // The socket of the per-user directory.
  static QString DefaultSocketPath();
  // Listens at `path` (a full path), replacing a socket file left by a copy that died. Call only
  // while holding the single-instance lock. False (and nothing listens) when it cannot.
  bool Listen(const QString& path);
  bool Listening() const;
  // Sends `items` to the copy listening at `path` and waits until it has taken them. False when
  // nothing listened there within `timeoutMs` or it did not answer in time.
  static bool Send(const QString& path, const QStringList& items, int timeoutMs = kSendTimeoutMs);

  // The arguments of a start as the running copy needs them: local paths made absolute against
  // `workingDirectory`, addresses (a scheme followed by ':', e.g. http://, magnet:) left alone.
  static QStringList AbsoluteArguments(const QStringList& arguments,
                                       const QString& workingDirectory);

 Q_SIGNALS:
  // A second start sent these.
  void Received(const QStringList& items);

 private:
  void OnConnection();
  void OnReadable(QLocalSocket* socket);

  QLocalServer* server_;
};

}  // namespace mirelune
