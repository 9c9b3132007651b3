#include "gui/shell/FileHandover.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include "core/common/Trace.h"
#include "core/settings/UserDirectory.h"

namespace mirelune {

namespace {

// The message: this line, one line per item (percent-encoded, so a name may hold any
// character), and an empty line. Reading it needs nothing but the bytes themselves.
constexpr char kHeader[] = "MIRELUNE-OPEN 1";
constexpr char kReceipt = '1';
// More than any command line carries; a peer that sends more is cut off.
constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;
constexpr int kRetryMs = 100;

bool IsAddress(const QString& argument) {
  // "scheme:" with a scheme of two or more characters, so "C:" style names stay files; only
  // what a desktop passes on: URLs and magnet links.
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  return scheme.match(argument).hasMatch() &&
         (argument.contains(QStringLiteral("://")) ||
          argument.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive));
}

QByteArray Encode(const QStringList& items) {
  QByteArray message = QByteArray(kHeader) + '\n';
  for (const QString& item : items) message += QUrl::toPercentEncoding(item) + '\n';
  return message + '\n';
}

enum class Decoded { Partial, Complete, Invalid };

Decoded Decode(const QByteArray& buffer, QStringList& items) {
  const QByteArray header = QByteArray(kHeader) + '\n';
  if (!buffer.startsWith(header.left(buffer.size()))) return Decoded::Invalid;
  if (buffer.size() < header.size()) return Decoded::Partial;
  qsizetype at = header.size();
  for (;;) {
    const qsizetype end = buffer.indexOf('\n', at);
    if (end < 0) return Decoded::Partial;
    if (end == at) return Decoded::Complete;
    items.push_back(QUrl::fromPercentEncoding(buffer.mid(at, end - at)));
    at = end + 1;
  }
}

}  // namespace

FileHandover::FileHandover(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &FileHandover::OnConnection);
}

FileHandover::~FileHandover() {
  // The socket file goes with the server; the next start finds none.
  server_->close();
}

QString FileHandover::DefaultSocketPath() {
  return QString::fromStdString((UserDirectory() / kSocketName).string());
}

bool FileHandover::Listen(const QString& path) {
  // Whoever made a socket file here before is gone: the caller holds the lock.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    Trace("file handover: cannot listen at %s: %s", path.toUtf8().constData(),
          server_->errorString().toUtf8().constData());
    return false;
  }
  return true;
}

bool FileHandover::Listening() const { return server_->isListening(); }

void FileHandover::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    if (socket->bytesAvailable() > 0) OnReadable(socket);
  }
}

void FileHandover::OnReadable(QLocalSocket* socket) {
  // The message so far is kept on the socket until its closing empty line has come.
  QByteArray buffer = socket->property("received").toByteArray() + socket->readAll();
  QStringList items;
  switch (Decode(buffer, items)) {
    case Decoded::Partial:
      if (buffer.size() > kMaxMessageBytes) {
        socket->abort();
      } else {
        socket->setProperty("received", buffer);
      }
      return;
    case Decoded::Invalid:
      socket->abort();
      return;
    case Decoded::Complete:
      break;
  }
  socket->setProperty("received", QByteArray());
  socket->write(&kReceipt, 1);
  socket->flush();
  socket->disconnectFromServer();
  Q_EMIT Received(items);
}

bool FileHandover::Send(const QString& path, const QStringList& items, int timeoutMs) {
  // A copy that has just taken the lock may not listen yet: try again for a little while.
  QElapsedTimer waited;
  waited.start();
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(path);
    if (socket.waitForConnected(timeoutMs)) break;
    if (waited.elapsed() + kRetryMs >= timeoutMs) return false;
    QThread::msleep(kRetryMs);
  }
  socket.write(Encode(items));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  char receipt = 0;
  return socket.read(&receipt, 1) == 1 && receipt == kReceipt;
}

QStringList FileHandover::AbsoluteArguments(const QStringList& arguments,
                                            const QString& workingDirectory) {
  QStringList result;
  const QDir base(workingDirectory);
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    if (IsAddress(argument)) {
      result.push_back(argument);
    } else {
      result.push_back(QDir::cleanPath(base.absoluteFilePath(argument)));
    }
  }
  return result;
}

}  // namespace mirelune
