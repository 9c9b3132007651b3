/*
 * Runs one non-blocking socket as a state machine: mode_ decides which calls are allowed and, with
 * the armed flags, which epoll events UpdateWatch requests from the loop. The loop calls OnIo,
 * which turns those events into handler calls through DeliverEvent; reading or a blocked send then
 * arms the next notice. A handler may close or destroy the socket, so code that goes on after one
 * first checks the slot and serial copied beforehand. Callbacks left with the loop carry the same
 * pair instead of a bare pointer. Create or Attach has to supply a handle before the other
 * operations can work.
 */
#include "core/net/CAsyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/common/Trace.h"
#include "core/net/EventLoop.h"
#include "core/net/HostLookup.h"
#include "core/net/NetBoundary.h"
#include "core/net/SocketError.h"
#include "core/net/SocketTable.h"

namespace mirelune {
namespace {

int LastErrno() { return SocketErrorFromErrno(errno); }

// Accepts only the full four-part form, so a name or a short form such as 127.1 gives false. The
// address is in network byte order and is left untouched on failure.
bool ParseDotted(const char* text, uint32_t* address) {
  in_addr a{};
  if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1) return false;
  *address = a.s_addr;
  return true;
}

bool AddressText(const sockaddr_in& in, std::string* address, unsigned* port) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr) return FailWith(kWsaEfault);
  if (address != nullptr) *address = text;
  if (port != nullptr) *port = ntohs(in.sin_port);
  return true;
}

uint64_t g_nextLookupId = 1;  // loop threads only; a collision needs 2^64 lookups

}  // namespace

CAsyncSocket::CAsyncSocket(EventLoop& loop) : loop_(loop) {}

// Virtual calls no longer reach a derived class here, so the non-virtual CloseHandle is used
// directly.
CAsyncSocket::~CAsyncSocket() { CloseHandle(); }

bool CAsyncSocket::Create(unsigned port, int type, long events, const char* address) {
  return CreateHandle(port, type, events, address);
}

// A failure after the socket call closes the handle again and leaves the object without one, so
// Create can be repeated. The error is saved before that cleanup, whose own calls could replace
// it.
bool CAsyncSocket::CreateHandle(unsigned port, int type, long events, const char* address) {
  if (handle_ >= 0) return FailWith(kWsaEalready);
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return FailWith(kWsaEprotonosupport);
  int handle = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return FailWith(LastErrno());
  if (!Register(handle)) {
    int error = GetLastSocketError();
    ::close(handle);
    return FailWith(error);
  }
  eventMask_ = events;
  mode_ = type == SOCK_STREAM ? Mode::kCreated : Mode::kDatagram;
  if (type == SOCK_STREAM && port != 0) {
    // A listening port must be reusable at once after a restart (connections in TIME_WAIT).
    int one = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (!Bind(port, address)) {
    int error = GetLastSocketError();
    CloseHandle();
    return FailWith(error);
  }
  // A datagram socket can send and receive as soon as it is bound, so both notices start here. A
  // new stream socket has nothing to watch until Listen or Connect.
  if (mode_ == Mode::kDatagram) {
    readArmed_ = true;
    writeArmed_ = true;
    UpdateWatch();
  }
  return true;
}

// Enters the socket in the loop's table and resets the notice state of any earlier use. handle_ is
// set only on success; after a failure the descriptor still belongs to the caller.
bool CAsyncSocket::Register(int handle) {
  if (!loop_.IsLoopThread()) {
    Trace("CAsyncSocket: a socket must be made on the thread of its loop");
    return FailWith(kWsaEinval);
  }
  if (!table_) table_ = SocketTable::Acquire(loop_);
  // Sockets stop short of the descriptor limit, so files can still be opened with many peers.
  if (table_->Count() >= SocketTable::SocketCap()) {
    Trace("CAsyncSocket: %d sockets are open, the most the descriptor limit allows",
          table_->Count());
    return FailWith(kWsaEmfile);
  }
  slot_ = table_->Register(this, &serial_);
  if (slot_ < 0) {
    Trace("CAsyncSocket: no free socket slot (%d in use)", table_->Count());
    return FailWith(kWsaEmfile);
  }
  handle_ = handle;
  readArmed_ = true;
  writeArmed_ = false;
  closeDelivered_ = false;
  watchDone_ = false;
  watchId_ = -1;
  watched_ = 0;
  return true;
}

bool CAsyncSocket::Bind(unsigned port, const char* address) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  // Checked before the cast below: 65536 would narrow to 0, which asks the system to pick a port.
  if (port > 65535) return FailWith(kWsaEinval);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (address == nullptr) {
    in.sin_addr.s_addr = DefaultBindAddress();
  } else if (!ParseDotted(address, &in.sin_addr.s_addr)) {
    return FailWith(kWsaEinval);
  }
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0)
    return FailWith(LastErrno());
  return true;
}

// Derives the mode from the descriptor itself: SO_TYPE separates datagram from stream,
// SO_ACCEPTCONN finds a listener and a successful getpeername a connected stream. When this
// returns false, the caller still owns the handle, though its flags may already have changed.
bool CAsyncSocket::Attach(int handle, long events) {
  if (handle <= 0) return FailWith(kWsaEnotsock);
  if (handle_ >= 0) return FailWith(kWsaEalready);
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return FailWith(kWsaEnotsock);
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return FailWith(kWsaEprotonosupport);
  int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return FailWith(LastErrno());
  ::fcntl(handle, F_SETFD, FD_CLOEXEC);
  if (!Register(handle)) return false;
  if (type == SOCK_DGRAM) {
    mode_ = Mode::kDatagram;
  } else {
    int listening = 0;
    // The earlier getsockopt call may have changed length, so it is set again.
    length = sizeof listening;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
      mode_ = Mode::kListening;
    } else if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
      mode_ = Mode::kConnected;
    } else {
      mode_ = Mode::kCreated;
    }
  }
  // This also arms the write notice of a connected stream, so an accepted connection gets OnSend
  // without an OnConnect before it.
  return AsyncSelect(events);
}

// The watch is removed before the handle is given away, so the loop stops reporting on a
// descriptor this object no longer owns. Unregistering the slot makes callbacks still queued for
// it find nothing.
int CAsyncSocket::Detach() {
  int handle = handle_;
  if (handle < 0) return -1;
  CancelAcceptPause();
  if (watchId_ > 0) loop_.RemoveWatch(watchId_);
  watchId_ = -1;
  if (table_) table_->Unregister(slot_);
  slot_ = -1;
  serial_ = 0;
  handle_ = -1;
  mode_ = Mode::kNone;
  lookupId_ = 0;
  return handle;
}

// The mask does not narrow the epoll watch: events outside it still arrive and are dropped in
// CallHandler. Arming the read notice again offers waiting data once more to an owner that ignored
// the last notice.
bool CAsyncSocket::AsyncSelect(long events) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  eventMask_ = events;
  readArmed_ = true;
  if (mode_ == Mode::kConnected || mode_ == Mode::kDatagram) writeArmed_ = true;
  UpdateWatch();
  return true;
}

bool CAsyncSocket::Listen(int backlog) { return ListenOnHandle(backlog); }

// A socket that already listens is let through, so the backlog can be changed by a second call.
bool CAsyncSocket::ListenOnHandle(int backlog) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  if (mode_ != Mode::kCreated && mode_ != Mode::kListening) return FailWith(kWsaEinval);
  if (::listen(handle_, backlog) != 0) return FailWith(LastErrno());
  mode_ = Mode::kListening;
  readArmed_ = true;
  UpdateWatch();
  return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& connected, sockaddr* address, socklen_t* length) {
  return AcceptOnHandle(connected, address, length);
}

// The call is counted before any check, so even a failed attempt shows DeliverReadLike that the
// owner reacted, and the accept notice is not disarmed there.
bool CAsyncSocket::AcceptOnHandle(CAsyncSocket& connected, sockaddr* address, socklen_t* length) {
  ++readCalls_;
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  if (mode_ != Mode::kListening) return FailWith(kWsaEinval);
  ArmRead();
  if (connected.handle_ >= 0) return FailWith(kWsaEinval);
  int handle = ::accept4(handle_, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (handle < 0) {
    // Copied at once, because pausing makes further calls that could overwrite errno.
    const int error = errno;
    // The connection stays queued: notices would come back at once, for as long as nothing is
    // freed. Wait a moment instead.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) PauseAccepting();
    return FailWith(SocketErrorFromErrno(error));
  }
  // The new socket takes over the listener's event mask. Attach can fail only before it owns the
  // handle, so closing it here never closes a descriptor the object holds.
  if (!connected.Attach(handle, eventMask_)) {
    int error = GetLastSocketError();
    ::close(handle);
    return FailWith(error);
  }
  return true;
}

bool CAsyncSocket::Connect(const char* host, unsigned port) { return ConnectHandle(host, port); }

bool CAsyncSocket::Connect(const sockaddr* address, socklen_t length) {
  return ConnectHandle(address, length);
}

// A dotted address goes straight to the overload below; a name waits in kResolving and reaches the
// same overload from OnLookupDone. Both ways therefore meet the same mode and boundary checks, the
// second with the address that was looked up.
bool CAsyncSocket::ConnectHandle(const char* host, unsigned port) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  if (host == nullptr || *host == '\0' || port > 65535) return FailWith(kWsaEinval);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (ParseDotted(host, &in.sin_addr.s_addr))
    return ConnectHandle(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  if (mode_ == Mode::kResolving || mode_ == Mode::kConnecting) return FailWith(kWsaEalready);
  if (mode_ != Mode::kCreated)
    return FailWith(mode_ == Mode::kConnected ? kWsaEisconn : kWsaEinval);
  mode_ = Mode::kResolving;
  uint64_t id = g_nextLookupId++;
  lookupId_ = id;
  // The answer comes later, when the socket may be closed or reused. Slot and serial find it only
  // under the same registration, and the id confirms that this lookup is still the awaited one.
  HostLookup::Start(
      table_->Gate(), host,
      [table = table_, slot = slot_, serial = serial_, id, port](int error, uint32_t address) {
        CAsyncSocket* self = table->Find(slot, serial);
        if (self != nullptr && self->lookupId_ == id) self->OnLookupDone(error, address, port);
      });
  SetLastSocketError(kWsaEwouldblock);
  return true;
}

// The mode returns to kCreated first, since ConnectHandle refuses a socket in kResolving. A false
// result with kWsaEwouldblock means the connect is under way and OnIo will report its outcome. Any
// other error is delivered as the connect event, because the owner's Connect call has already
// returned true.
void CAsyncSocket::OnLookupDone(int error, uint32_t address, unsigned port) {
  lookupId_ = 0;
  mode_ = Mode::kCreated;
  if (error == 0) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    in.sin_addr.s_addr = address;
    if (ConnectHandle(reinterpret_cast<const sockaddr*>(&in), sizeof in)) return;
    error = GetLastSocketError();
    if (error == kWsaEwouldblock) return;
  }
  Trace("connect after name lookup failed: %d %s", error, SocketErrorName(error));
  DeliverEvent(kFdConnect, error);
}

bool CAsyncSocket::ConnectHandle(const sockaddr* address, socklen_t length) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in)) ||
      address->sa_family != AF_INET)
    return FailWith(kWsaEafnosupport);
  if (mode_ == Mode::kResolving || mode_ == Mode::kConnecting) return FailWith(kWsaEalready);
  if (mode_ == Mode::kConnected) return FailWith(kWsaEisconn);
  if (mode_ != Mode::kCreated) return FailWith(kWsaEinval);
  // The boundary is asked before connect, so a refused address causes no traffic and the socket
  // stays in kCreated.
  NetVerdict verdict = CheckAddress(address);
  if (!verdict.allowed) {
    Trace("connect refused: %s", verdict.error.c_str());
    return FailWith(kWsaEacces);
  }
  int rc = ::connect(handle_, address, length);
  // EINPROGRESS is the normal answer of a non-blocking connect. On other errors mode_ is still
  // kCreated, so the same handle passes the mode check of another attempt.
  if (rc != 0 && errno != EINPROGRESS) return FailWith(LastErrno());
  // Even a connect made at once is reported through OnConnect, as owners expect.
  mode_ = Mode::kConnecting;
  // Connecting mode watches EPOLLOUT, which epoll reports when the connection is ready or has
  // failed.
  UpdateWatch();
  if (rc == 0) return true;
  return FailWith(kWsaEwouldblock);
}

int CAsyncSocket::Send(const void* data, int length, int flags) {
  return SendOnHandle(data, length, flags);
}

// No unsent data is kept here. If 600 of 1000 bytes are taken, the result is 600, the write notice
// is armed and the owner sends the other 400 itself at OnSend. MSG_NOSIGNAL turns a send to a
// closed connection into an error instead of a SIGPIPE.
int CAsyncSocket::SendOnHandle(const void* data, int length, int flags) {
  if (handle_ < 0) return FailCountWith(kWsaEnotsock);
  if (mode_ != Mode::kConnected && mode_ != Mode::kDatagram) return FailCountWith(kWsaEnotconn);
  if (length < 0 || (data == nullptr && length > 0)) return FailCountWith(kWsaEfault);
  ssize_t n = ::send(handle_, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (n < 0) {
    int error = LastErrno();
    if (error == kWsaEwouldblock) ArmWrite();
    return FailCountWith(error);
  }
  if (n < length) ArmWrite();
  return static_cast<int>(n);
}

int CAsyncSocket::Receive(void* buffer, int size, int flags) {
  return ReceiveOnHandle(buffer, size, flags);
}

// Calls that fail, peek or take only part of the data count as reading too. The notice is armed
// before recv, so bytes left behind lead to another OnReceive.
int CAsyncSocket::ReceiveOnHandle(void* buffer, int size, int flags) {
  ++readCalls_;
  if (handle_ < 0) return FailCountWith(kWsaEnotsock);
  if (mode_ != Mode::kConnected && mode_ != Mode::kDatagram) return FailCountWith(kWsaEnotconn);
  if (size < 0 || (buffer == nullptr && size > 0)) return FailCountWith(kWsaEfault);
  ArmRead();
  ssize_t n = ::recv(handle_, buffer, static_cast<size_t>(size), flags);
  if (n < 0) return FailCountWith(LastErrno());
  return static_cast<int>(n);
}

int CAsyncSocket::SendTo(const void* data, int length, unsigned port, const char* address,
                         int flags) {
  if (handle_ < 0) return FailCountWith(kWsaEnotsock);
  if (length < 0 || (data == nullptr && length > 0) || port > 65535)
    return FailCountWith(kWsaEinval);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (!ParseDotted(address, &to.sin_addr.s_addr)) return FailCountWith(kWsaEinval);
  // Checked for each datagram, since every call can name another destination.
  NetVerdict verdict = CheckAddress(to.sin_addr.s_addr);
  if (!verdict.allowed) {
    Trace("datagram refused: %s", verdict.error.c_str());
    return FailCountWith(kWsaEacces);
  }
  ssize_t n = ::sendto(handle_, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A datagram is sent whole or not at all, so only a blocked send arms the write notice; there is
  // no short count to handle as in SendOnHandle.
  if (n < 0) {
    int error = LastErrno();
    if (error == kWsaEwouldblock) ArmWrite();
    return FailCountWith(error);
  }
  return static_cast<int>(n);
}

// With a datagram socket, a result of 0 is an empty datagram and not the end of a connection. A
// datagram longer than size is cut and its remainder is lost.
int CAsyncSocket::ReceiveFrom(void* buffer, int size, std::string* address, unsigned* port,
                              int flags) {
  ++readCalls_;
  if (handle_ < 0) return FailCountWith(kWsaEnotsock);
  if (size < 0 || (buffer == nullptr && size > 0)) return FailCountWith(kWsaEfault);
  ArmRead();
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = ::recvfrom(handle_, buffer, static_cast<size_t>(size), flags,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return FailCountWith(LastErrno());
  // The family stays 0 when recvfrom supplies no sender, as can happen on a stream; the outputs
  // are then emptied instead of showing 0.0.0.0.
  if (from.sin_family == AF_INET) {
    AddressText(from, address, port);
  } else {
    if (address != nullptr) address->clear();
    if (port != nullptr) *port = 0;
  }
  return static_cast<int>(n);
}

bool CAsyncSocket::SetSockOpt(int option, const void* value, socklen_t length, int level) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  if (::setsockopt(handle_, level, option, value, length) != 0) return FailWith(LastErrno());
  return true;
}

bool CAsyncSocket::GetPeerName(std::string* address, unsigned* port) const {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&in), &length) != 0)
    return FailWith(LastErrno());
  return AddressText(in, address, port);
}

// After binding to port 0 this gives the port the system chose.
bool CAsyncSocket::GetSockName(std::string* address, unsigned* port) const {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&in), &length) != 0)
    return FailWith(LastErrno());
  return AddressText(in, address, port);
}

bool CAsyncSocket::ShutDown(int how) { return ShutDownHandle(how); }

// The handle and mode_ stay as they are, so receiving can go on after the sending side is shut.
bool CAsyncSocket::ShutDownHandle(int how) {
  if (handle_ < 0) return FailWith(kWsaEnotsock);
  if (::shutdown(handle_, how) != 0) return FailWith(LastErrno());
  return true;
}

void CAsyncSocket::Close() { CloseHandle(); }

// The watch is removed before close, because the system may give the same descriptor number to the
// next file or socket opened. Unregistering then cuts off callbacks that are still queued.
void CAsyncSocket::CloseHandle() {
  lookupId_ = 0;
  if (handle_ < 0) return;
  CancelAcceptPause();
  if (watchId_ > 0) loop_.RemoveWatch(watchId_);
  watchId_ = -1;
  watched_ = 0;
  ::close(handle_);  // the handle is gone whatever close reports
  handle_ = -1;
  if (table_) table_->Unregister(slot_);
  slot_ = -1;
  serial_ = 0;
  mode_ = Mode::kNone;
}

void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnClose(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}

void CAsyncSocket::DeliverEvent(long event, int error) { CallHandler(event, error); }

void CAsyncSocket::CallHandler(long event, int error) {
  // Mapped before the mask test, so the owner's kFdRead bit also governs forced reads.
  if (event == kFdForcedRead) event = kFdRead;
  if ((eventMask_ & event) == 0) return;
  switch (event) {
    case kFdRead:
      OnReceive(error);
      break;
    case kFdWrite:
      OnSend(error);
      break;
    case kFdAccept:
      OnAccept(error);
      break;
    case kFdConnect:
      OnConnect(error);
      break;
    case kFdClose:
      OnClose(error);
      break;
    default:
      break;
  }
}

void CAsyncSocket::PostToSelf(std::function<void(CAsyncSocket&)> fn) {
  if (handle_ < 0 || !table_) return;
  loop_.Post([table = table_, slot = slot_, serial = serial_, fn = std::move(fn)] {
    if (CAsyncSocket* self = table->Find(slot, serial)) fn(*self);
  });
}

// A handler may already have destroyed the object, so this must read no member: it uses its
// arguments and compares the pointer. Callers copy table_, slot_ and serial_ before the handler
// runs, and the copied shared_ptr keeps the table alive meanwhile.
bool CAsyncSocket::Alive(const std::shared_ptr<SocketTable>& table, int slot,
                         uint32_t serial) const {
  return table->Find(slot, serial) == this;
}

// Reading SO_ERROR also clears it, so a second call would not see the same error again.
int CAsyncSocket::TakeSocketError() const {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastErrno();
  return error == 0 ? 0 : SocketErrorFromErrno(error);
}

// Compares readCalls_ around the handler to learn whether the owner read. False means the
// registration is gone and the caller must return without touching a member. The watch itself is
// not updated here; that is left to the caller.
bool CAsyncSocket::DeliverReadLike(long event, int error) {
  const auto table = table_;
  const int slot = slot_;
  const uint32_t serial = serial_;
  const uint64_t before = readCalls_;
  DeliverEvent(event, error);
  if (!Alive(table, slot, serial)) return false;
  // Like the classic rule: no new read notice until the owner has read.
  if (readCalls_ == before) readArmed_ = false;
  return true;
}

void CAsyncSocket::OnIo(uint32_t epollEvents) {
  const auto table = table_;
  const int slot = slot_;
  const uint32_t serial = serial_;
  switch (mode_) {
    case Mode::kConnecting: {
      int error = TakeSocketError();
      // A hang-up without a stored error still means that no connection was made, so it is
      // reported as refused.
      if (error == 0 && (epollEvents & (EPOLLERR | EPOLLHUP))) error = kWsaEconnrefused;
      if (error == 0 && (epollEvents & EPOLLOUT) == 0) return;
      if (error != 0) {
        // Reset before the handler runs, so the owner can call Connect again from inside
        // OnConnect.
        mode_ = Mode::kCreated;
        UpdateWatch();
        DeliverEvent(kFdConnect, error);
        return;
      }
      mode_ = Mode::kConnected;
      readArmed_ = true;
      // The first write event is delivered by hand below; an armed flag would make epoll bring a
      // second one. A Send that blocks inside OnConnect still arms it.
      writeArmed_ = false;
      DeliverEvent(kFdConnect, 0);
      if (!Alive(table, slot, serial) || mode_ != Mode::kConnected) return;
      int waiting = 0;
      // Data that arrived with the connection is offered now, so the order is connect, read,
      // write.
      if (::ioctl(handle_, FIONREAD, &waiting) == 0 && waiting > 0) {
        if (!DeliverReadLike(kFdRead, 0) || mode_ != Mode::kConnected) return;
      }
      DeliverEvent(kFdWrite, 0);
      // Replaces the EPOLLOUT watch of the connecting phase with the events of a connected socket.
      if (Alive(table, slot, serial)) UpdateWatch();
      return;
    }
    case Mode::kListening: {
      int error = (epollEvents & EPOLLERR) ? TakeSocketError() : 0;
      if ((epollEvents & EPOLLIN) || error != 0) {
        if (!DeliverReadLike(kFdAccept, error)) return;
      }
      UpdateWatch();
      return;
    }
    case Mode::kConnected:
      OnStreamIo(epollEvents);
      return;
    case Mode::kDatagram:
      OnDatagramIo(epollEvents);
      return;
    default:
      UpdateWatch();  // nothing to watch in this mode
      return;
  }
}

void CAsyncSocket::OnStreamIo(uint32_t epollEvents) {
  const auto table = table_;
  const int slot = slot_;
  const uint32_t serial = serial_;
  if (epollEvents & EPOLLERR) {
    int error = TakeSocketError();
    if (error != 0) {
      // Both flags are set before the handler, which may destroy the socket. The old value is kept
      // so that an error after a delivered close drops the watch without a second OnClose.
      const bool delivered = closeDelivered_;
      closeDelivered_ = true;
      watchDone_ = true;
      UpdateWatch();
      if (!delivered) DeliverEvent(kFdClose, error);
      return;
    }
  }
  const bool hangup = (epollEvents & (EPOLLRDHUP | EPOLLHUP)) != 0;
  if (!closeDelivered_) {
    bool closeNow = false;
    if ((epollEvents & EPOLLIN) && readArmed_) {
      // Separates data from the end of the stream. If the peer sends 10 bytes and closes, 10 wait
      // and a read is delivered; after the owner takes 4, the 6 left bring another. Once 0 wait
      // and the hang-up is set, the close follows.
      int waiting = 0;
      int error = ::ioctl(handle_, FIONREAD, &waiting) == 0 ? 0 : LastErrno();
      if (waiting > 0 || error != 0) {
        if (!DeliverReadLike(kFdRead, error)) return;
      } else if (hangup) {
        closeNow = true;
      }
      // Otherwise a spurious notice: nothing waits, nothing is delivered.
    } else if (hangup) {
      // The owner is not reading (or nothing waits): the end is reported anyway, once.
      closeNow = true;
    }
    if (closeNow) {
      closeDelivered_ = true;
      // EPOLLRDHUP alone ends only the peer's sending side, so the watch can stay for write
      // notices. EPOLLHUP means both directions are over and would be reported again and again.
      if (epollEvents & EPOLLHUP) watchDone_ = true;
      UpdateWatch();
      DeliverEvent(kFdClose, 0);
      return;
    }
  }
  if (mode_ == Mode::kConnected && (epollEvents & EPOLLOUT) && writeArmed_) {
    // Disarmed before the handler, so a Send that blocks inside OnSend can arm it again.
    writeArmed_ = false;
    DeliverEvent(kFdWrite, 0);
    if (!Alive(table, slot, serial)) return;
  }
  if (closeDelivered_ && (epollEvents & EPOLLHUP)) watchDone_ = true;
  UpdateWatch();
}

void CAsyncSocket::OnDatagramIo(uint32_t epollEvents) {
  const auto table = table_;
  const int slot = slot_;
  const uint32_t serial = serial_;
  if (epollEvents & EPOLLERR) TakeSocketError();  // clears it; datagrams carry on
  if ((epollEvents & EPOLLIN) && readArmed_) {
    char probe;
    // Peeking leaves the datagram queued for the owner. An empty one gives n = 0 and is delivered,
    // while a byte count could not tell it from an empty queue. If nothing waits, the would-block
    // error drops the notice.
    ssize_t n = ::recv(handle_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    int error = n < 0 ? LastErrno() : 0;
    if (error != kWsaEwouldblock) {
      if (!DeliverReadLike(kFdRead, error)) return;
    }
  }
  if (mode_ == Mode::kDatagram && (epollEvents & EPOLLOUT) && writeArmed_) {
    writeArmed_ = false;
    DeliverEvent(kFdWrite, 0);
    if (!Alive(table, slot, serial)) return;
  }
  UpdateWatch();
}

void CAsyncSocket::ArmRead() {
  if (readArmed_) return;
  readArmed_ = true;
  UpdateWatch();
}

void CAsyncSocket::ArmWrite() {
  if (writeArmed_) return;
  writeArmed_ = true;
  UpdateWatch();
}

// A further failure during the pause keeps the running timer and does not prolong the wait.
// Calling Accept by hand in that time arms the notice early, and another shortage disarms it
// again.
void CAsyncSocket::PauseAccepting() {
  readArmed_ = false;
  UpdateWatch();
  if (acceptPauseTimer_ > 0) return;
  acceptPauseTimer_ = loop_.AddTimer(
      kAcceptPause,
      [table = table_, slot = slot_, serial = serial_] {
        if (CAsyncSocket* self = table->Find(slot, serial)) {
          // The one-shot timer is spent, so its id is cleared before CancelAcceptPause could try
          // to remove it.
          self->acceptPauseTimer_ = -1;
          self->ArmRead();
        }
      },
      /*repeat=*/false);
}

void CAsyncSocket::CancelAcceptPause() {
  if (acceptPauseTimer_ > 0) loop_.RemoveTimer(acceptPauseTimer_);
  acceptPauseTimer_ = -1;
}

// Brings the loop's watch in line with mode_ and the flags, so it has to run after they change. A
// connected socket with neither notice armed still asks for EPOLLRDHUP, which is how a close is
// noticed while the owner is not reading.
void CAsyncSocket::UpdateWatch() {
  uint32_t want = 0;
  switch (mode_) {
    case Mode::kConnecting:
      want = EPOLLOUT;
      break;
    case Mode::kListening:
      if (readArmed_) want = EPOLLIN;
      break;
    case Mode::kConnected:
      if (!closeDelivered_) want |= EPOLLRDHUP | (readArmed_ ? EPOLLIN : 0u);
      if (writeArmed_) want |= EPOLLOUT;
      break;
    case Mode::kDatagram:
      if (readArmed_) want |= EPOLLIN;
      if (writeArmed_) want |= EPOLLOUT;
      break;
    default:
      break;
  }
  if (watchDone_ || handle_ < 0) want = 0;
  if (want == 0) {
    // An idle watch would still report hang-ups and errors, over and over: drop it.
    if (watchId_ > 0) loop_.RemoveWatch(watchId_);
    watchId_ = -1;
    watched_ = 0;
    return;
  }
  if (watchId_ > 0) {
    // watched_ changes only when the loop accepts the new set, so a failed change is tried again
    // at the next call.
    if (want != watched_ && loop_.ModifyWatch(watchId_, want)) watched_ = want;
    return;
  }
  watchId_ = loop_.AddWatch(handle_, want,
                            [table = table_, slot = slot_, serial = serial_](uint32_t events) {
                              if (CAsyncSocket* self = table->Find(slot, serial))
                                self->OnIo(events);
                            });
  // watchId_ stays negative, so the next UpdateWatch tries to add the watch again.
  if (watchId_ < 0) {
    Trace("CAsyncSocket: the loop cannot watch handle %d", handle_);
    return;
  }
  watched_ = want;
}

}  // namespace mirelune
