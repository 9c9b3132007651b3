// A non-blocking IPv4 TCP or UDP socket whose network events arrive as virtual handler calls on
// its EventLoop's thread: listening, accepted and datagram sockets, and the base of CAsyncSocketEx.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/net/SocketEvent.h"

namespace mirelune {

class EventLoop;
class SocketTable;

// Events follow the classic asynchronous-select rules: connect is reported once; write after
// a connect, after AsyncSelect and again only after a send would block (or sent short); read
// while data waits, again only once Receive has been called; close once, when the peer has
// ended the connection and nothing is left to read (or at once on an error). A read
// notification with nothing waiting is dropped. All calls belong to the loop's thread; the
// socket must be destroyed before its loop. Failing calls set GetLastSocketError().
class CAsyncSocket {
 public:
  explicit CAsyncSocket(EventLoop& loop);
  virtual ~CAsyncSocket();
  CAsyncSocket(const CAsyncSocket&) = delete;
  CAsyncSocket& operator=(const CAsyncSocket&) = delete;

  // SOCK_STREAM or SOCK_DGRAM, bound to port on address (dotted) or, when null, on the default
  // bind address (127.0.0.1 when loopback-only, else any). Fails with 10037 when the socket
  // already has a handle, and with 10024 when the loop holds SocketTable::SocketCap() sockets.
  virtual bool Create(unsigned port = 0, int type = SOCK_STREAM, long events = kFdAllEvents,
                      const char* address = nullptr);
  bool Bind(unsigned port, const char* address = nullptr);
  // Takes over an open socket handle (for instance an accepted connection).
  bool Attach(int handle, long events = kFdAllEvents);
  // Gives the handle away unwatched; the socket is then without one. -1 when it had none.
  int Detach();
  // Sets the events delivered to the handlers (and enables read and write notices again).
  bool AsyncSelect(long events = kFdAllEvents);
  virtual bool Listen(int backlog = 5);
  // Accepts a waiting connection into `connected`, which must be without a handle. When the
  // process or the system is out of descriptors (10024) or memory, the socket stops reporting
  // accepts for kAcceptPause, so that the waiting connection does not call the handler over and
  // over until descriptors are free again.
  static constexpr std::chrono::milliseconds kAcceptPause{200};
  virtual bool Accept(CAsyncSocket& connected, sockaddr* address = nullptr,
                      socklen_t* length = nullptr);

  // A dotted host connects at once; any other name is looked up off the thread and this
  // returns true with the last error 10035 (the outcome arrives as OnConnect). A connect in
  // progress returns false with 10035. Addresses and names pass the network boundary first.
  virtual bool Connect(const char* host, unsigned port);
  virtual bool Connect(const sockaddr* address, socklen_t length);

  // Byte count, or -1 with the last error set (10035: try again at the next OnSend/OnReceive).
  // Receive returns 0 when the peer has closed.
  virtual int Send(const void* data, int length, int flags = 0);
  virtual int Receive(void* buffer, int size, int flags = 0);
  // Datagrams. The destination passes the network boundary.
  int SendTo(const void* data, int length, unsigned port, const char* address, int flags = 0);
  int ReceiveFrom(void* buffer, int size, std::string* address, unsigned* port, int flags = 0);

  bool SetSockOpt(int option, const void* value, socklen_t length, int level = SOL_SOCKET);
  bool GetPeerName(std::string* address, unsigned* port) const;
  bool GetSockName(std::string* address, unsigned* port) const;
  bool ShutDown(int how = SHUT_WR);
  // Closes the handle and cancels a running name lookup; events not yet delivered are dropped.
  // Safe to call again.
  virtual void Close();

  int GetSocketHandle() const { return handle_; }
  long GetEventMask() const { return eventMask_; }
  EventLoop& Loop() const { return loop_; }
  // The socket's slot in its loop's table (-1 without a handle); slots are reused by later
  // sockets, which never receive an earlier socket's notifications.
  int SlotIndex() const { return slot_; }

  // Handlers; the argument is the event's error (0 on success). They do nothing by default.
  virtual void OnAccept(int error);
  virtual void OnClose(int error);
  virtual void OnConnect(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);

 protected:
  // Where a network event of this socket goes; by default to the handler of the event, when
  // the event mask holds it. CAsyncSocketEx sends it through its layers.
  virtual void DeliverEvent(long event, int error);
  // Calls the owner's handler for event when the mask holds it (a forced read counts as read).
  void CallHandler(long event, int error);
  // Runs fn on the loop after the current handler; dropped when the socket is closed (or was
  // closed and made again) or destroyed before.
  void PostToSelf(std::function<void(CAsyncSocket&)> fn);

  // The operations on the handle itself, without layers.
  bool CreateHandle(unsigned port, int type, long events, const char* address);
  bool ListenOnHandle(int backlog);
  bool AcceptOnHandle(CAsyncSocket& connected, sockaddr* address, socklen_t* length);
  bool ConnectHandle(const char* host, unsigned port);
  bool ConnectHandle(const sockaddr* address, socklen_t length);
  int SendOnHandle(const void* data, int length, int flags);
  int ReceiveOnHandle(void* buffer, int size, int flags);
  bool ShutDownHandle(int how);
  void CloseHandle();

 private:
  enum class Mode { kNone, kCreated, kResolving, kConnecting, kConnected, kListening, kDatagram };

  bool Register(int handle);
  void OnIo(uint32_t epollEvents);
  void OnStreamIo(uint32_t epollEvents);
  void OnDatagramIo(uint32_t epollEvents);
  void OnLookupDone(int error, uint32_t address, unsigned port);
  // Delivers a read (or accept) event; disarms it when the handler did not read.
  bool DeliverReadLike(long event, int error);
  bool Alive(const std::shared_ptr<SocketTable>& table, int slot, uint32_t serial) const;
  // Turns the read / write notice back on (one-shot notices, re-armed by Receive or a short Send).
  void ArmRead();
  void ArmWrite();
  // Stops accept notices until a timer re-arms them after kAcceptPause.
  void PauseAccepting();
  void CancelAcceptPause();
  void UpdateWatch();
  int TakeSocketError() const;

  EventLoop& loop_;
  std::shared_ptr<SocketTable> table_;
  int handle_ = -1;
  int slot_ = -1;
  uint32_t serial_ = 0;
  long eventMask_ = 0;
  Mode mode_ = Mode::kNone;
  int watchId_ = -1;
  uint32_t watched_ = 0;
  bool readArmed_ = true;
  bool writeArmed_ = false;
  bool closeDelivered_ = false;
  bool watchDone_ = false;  // hung up after close was delivered: nothing more to watch
  uint64_t readCalls_ = 0;
  uint64_t lookupId_ = 0;
  int acceptPauseTimer_ = -1;
};

}  // namespace mirelune
