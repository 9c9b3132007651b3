/*
 * Translates errno values and resolver codes into the Winsock numbers that callers compare, and
 * gives a short text for each number. One table serves both directions: SocketErrorFromErrno
 * searches it by errno, SocketErrorName by the translated number. The last error is stored per
 * thread, so threads do not overwrite each other's value.
 */
#include "core/net/SocketError.h"

#include <netdb.h>

#include <cerrno>

namespace mirelune {
namespace {

thread_local int t_lastSocketError = 0;

struct ErrnoPair {
  int errnoValue;
  int socketError;
  const char* name;
};

// Several errno values may share one number, such as EACCES and EPERM. The reverse search stops at
// the first match, so rows with the same number should keep the same text.
constexpr ErrnoPair kErrnoTable[] = {
    {EINTR, kWsaEintr, "interrupted"},
    {EBADF, kWsaEbadf, "bad handle"},
    {EACCES, kWsaEacces, "access refused"},
    {EPERM, kWsaEacces, "access refused"},
    {EFAULT, kWsaEfault, "bad address"},
    {EINVAL, kWsaEinval, "invalid argument"},
    {EMFILE, kWsaEmfile, "too many open files"},
    {ENFILE, kWsaEmfile, "too many open files"},
    {EAGAIN, kWsaEwouldblock, "would block"},
    {EINPROGRESS, kWsaEinprogress, "in progress"},
    {EALREADY, kWsaEalready, "already in progress"},
    {ENOTSOCK, kWsaEnotsock, "not a socket"},
    {EDESTADDRREQ, kWsaEdestaddrreq, "destination address required"},
    {EMSGSIZE, kWsaEmsgsize, "message too long"},
    {EPROTONOSUPPORT, kWsaEprotonosupport, "protocol not supported"},
    {EOPNOTSUPP, kWsaEopnotsupp, "operation not supported"},
    {EAFNOSUPPORT, kWsaEafnosupport, "address family not supported"},
    {EADDRINUSE, kWsaEaddrinuse, "address in use"},
    {EADDRNOTAVAIL, kWsaEaddrnotavail, "address not available"},
    {ENETDOWN, kWsaEnetdown, "network down"},
    {ENETUNREACH, kWsaEnetunreach, "network unreachable"},
    {ECONNABORTED, kWsaEconnaborted, "connection aborted"},
    {ECONNRESET, kWsaEconnreset, "connection reset"},
    {ENOBUFS, kWsaEnobufs, "no buffer space"},
    {ENOMEM, kWsaEnobufs, "no buffer space"},
    {EISCONN, kWsaEisconn, "already connected"},
    {ENOTCONN, kWsaEnotconn, "not connected"},
    {EPIPE, kWsaEshutdown, "connection shut down"},
    {ESHUTDOWN, kWsaEshutdown, "connection shut down"},
    {ETIMEDOUT, kWsaEtimedout, "timed out"},
    {ECONNREFUSED, kWsaEconnrefused, "connection refused"},
    {EHOSTUNREACH, kWsaEhostunreach, "host unreachable"},
};

}  // namespace

int GetLastSocketError() { return t_lastSocketError; }

void SetLastSocketError(int error) { t_lastSocketError = error; }

int SocketErrorFromErrno(int errnoValue) {
  // EWOULDBLOCK may differ from EAGAIN on some platforms, and the table lists just EAGAIN.
  if (errnoValue == EWOULDBLOCK) return kWsaEwouldblock;
  for (const auto& p : kErrnoTable) {
    if (p.errnoValue == errnoValue) return p.socketError;
  }
  return errnoValue;
}

int SocketErrorFromResolver(int gaiCode) {
  switch (gaiCode) {
    case 0:
      return 0;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
    case EAI_MEMORY:
      return kWsaEnobufs;
    case EAI_SYSTEM:
      // For EAI_SYSTEM the cause is in errno, so this must run before another call can change it.
      // An errno of 0 would read as success, hence the fallback.
      return errno != 0 ? SocketErrorFromErrno(errno) : kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kWsaNoData;
#endif
    case EAI_ADDRFAMILY:
      return kWsaNoData;
    // EAI_NONAME and any code not listed above count as an unknown host.
    default:
      return kWsaHostNotFound;
  }
}

const char* SocketErrorName(int error) {
  // The resolver numbers have no errno row, so they are named here before the table is searched.
  switch (error) {
    case 0:
      return "no error";
    case kWsaHostNotFound:
      return "host not found";
    case kWsaTryAgain:
      return "name lookup failed for now";
    case kWsaNoRecovery:
      return "name lookup failed";
    case kWsaNoData:
      return "no address for the name";
    default:
      break;
  }
  for (const auto& p : kErrnoTable) {
    if (p.socketError == error) return p.name;
  }
  // Numbers without a row, including errno values passed through unchanged, get this text; the
  // result is never null.
  return "socket error";
}

}  // namespace mirelune
