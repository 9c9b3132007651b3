// Socket error numbers as the socket layer's owners compare them (the classic Winsock values),
// the per-thread "last socket error" and the translation from errno and resolver codes.
#pragma once

namespace mirelune {

// The numbers owners compare keep their Winsock values.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEacces = 10013;  // also: refused by the network boundary
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEmfile = 10024;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEinprogress = 10036;
inline constexpr int kWsaEalready = 10037;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEdestaddrreq = 10039;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEprotonosupport = 10043;
inline constexpr int kWsaEopnotsupp = 10045;
inline constexpr int kWsaEafnosupport = 10047;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEisconn = 10056;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEshutdown = 10058;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaEhostunreach = 10065;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The calling thread's last socket error (0 at first). Every failing socket operation sets it.
int GetLastSocketError();
void SetLastSocketError(int error);

// Sets the last socket error and returns the failure value of a bool / count operation.
inline bool FailWith(int error) {
  SetLastSocketError(error);
  return false;
}
inline int FailCountWith(int error) {
  SetLastSocketError(error);
  return -1;
}

// errno of a socket call -> the number above (EAGAIN -> 10035, ECONNREFUSED -> 10061, ...).
// An errno without a counterpart is returned unchanged (all of them are below 10000).
int SocketErrorFromErrno(int errnoValue);
// A getaddrinfo result code -> 11001..11004 (or 10055 for EAI_MEMORY, errno for EAI_SYSTEM).
int SocketErrorFromResolver(int gaiCode);

// A short description for trace lines ("10061 connection refused").
const char* SocketErrorName(int error);

// Keeps the last socket error across a call that must not change it.
class LastSocketErrorKeeper {
 public:
  LastSocketErrorKeeper() : saved_(GetLastSocketError()) {}
  ~LastSocketErrorKeeper() { SetLastSocketError(saved_); }
  LastSocketErrorKeeper(const LastSocketErrorKeeper&) = delete;
  LastSocketErrorKeeper& operator=(const LastSocketErrorKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace mirelune
