// One link of a socket's layer chain: events climb from the network to the owner's handlers,
// requests descend from the owner to the handle; by default a layer passes both on.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <string_view>

namespace mirelune {

class CAsyncSocket;
class CAsyncSocketEx;

class CSocketLayer {
 public:
  enum State {
    kNoSocket = 0,
    kUnconnected = 1,
    kConnecting = 2,
    kListening = 3,
    kConnected = 4,
    kClosed = 5,
    kAborted = 6,
  };
  // Kinds of the reports a layer makes to its owner's OnLayerCallback.
  static constexpr int kStateChange = 0;  // value: new state, param: old state
  static constexpr int kLayerSpecific = 1;

  CSocketLayer() = default;
  // A layer destroyed before its socket takes the socket's chain with it.
  virtual ~CSocketLayer();
  CSocketLayer(const CSocketLayer&) = delete;
  CSocketLayer& operator=(const CSocketLayer&) = delete;

  int GetLayerState() const { return state_; }
  // 0 until an event with an error arrived; after that every send and receive through the
  // layer fails with it.
  int GetPendingError() const { return pendingError_; }

 protected:
  friend class CAsyncSocketEx;

  // Events from below. By default each goes to the layer above or, at the first layer, to the
  // owner's handler (when its event mask holds the event).
  virtual void OnAccept(int error);
  virtual void OnClose(int error);
  virtual void OnConnect(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);

  // Requests from above. By default each goes to the layer below or, at the last layer, to the
  // handle.
  virtual bool Accept(CAsyncSocket& connected, sockaddr* address, socklen_t* length);
  virtual void Close();
  virtual bool Connect(const sockaddr* address, socklen_t length);
  virtual bool Connect(const char* host, unsigned port);
  virtual bool Create(unsigned port, int type, long events, const char* address);
  virtual bool GetPeerName(std::string* address, unsigned* port);
  virtual bool Listen(int backlog);
  virtual int Receive(void* buffer, int size, int flags);
  virtual int Send(const void* data, int length, int flags);
  virtual bool ShutDown(int how);

  bool AcceptNext(CAsyncSocket& connected, sockaddr* address, socklen_t* length);
  void CloseNext();
  bool ConnectNext(const sockaddr* address, socklen_t length);
  bool ConnectNext(const char* host, unsigned port);
  bool CreateNext(unsigned port, int type, long events, const char* address);
  bool GetPeerNameNext(std::string* address, unsigned* port);
  bool ListenNext(int backlog);
  int ReceiveNext(void* buffer, int size, int flags);
  int SendNext(const void* data, int length, int flags);
  bool ShutDownNext(int how);

  // Posts event to be delivered after the current handler, on the socket's thread: to target
  // (through its state check) or, with target null, straight to the owner's handler. The
  // layer's own state changes first: close with an error, or connect with an error, aborts it
  // (the error becomes pending); close without one closes it. Nothing is posted without a
  // handle.
  void TriggerEvent(long event, int error, CSocketLayer* target = nullptr);
  // Runs fn on the socket's thread after the current handler and after the events posted so
  // far; dropped when the socket is closed or destroyed, or the layer left its chain, first.
  void PostCall(std::function<void()> fn);
  void SetLayerState(int state);
  // Reports to the owner's OnLayerCallback; the last socket error is kept.
  bool DoLayerCallback(int kind, int value, int param, std::string_view text);

  CAsyncSocketEx* Owner() const { return owner_; }

 private:
  // The delivery of an event from below: drops it once an error is pending or when the state
  // does not fit the event, moves the state, then calls the handler.
  void CallEvent(long event, int error);
  void PassUp(long event, int error);
  // The request checks shared by Send and Receive; true when the request may go on.
  bool ReadyForData();

  CAsyncSocketEx* owner_ = nullptr;
  CSocketLayer* above_ = nullptr;  // towards the owner
  CSocketLayer* below_ = nullptr;  // towards the network
  int state_ = kNoSocket;
  int pendingError_ = 0;
};

}  // namespace mirelune
