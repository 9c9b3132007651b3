// Where accepted connections that are not node connections go: file requests to the upload side,
// push answers to the downloads, browsers to the status page. The defaults take nothing but the
// browsers, which get the node status page.
#pragma once

#include <functional>
#include <string>

namespace mirelune {

class IncomingConnection;

class IncomingHandoff {
 public:
  virtual ~IncomingHandoff() = default;

  // The share index's file index for an upper-case SHA1 text, or -1.
  virtual long FindIndexBySha1(const std::string&) { return -1; }
  // A "GET /get/" or "GET /uri-res/" request for shared file `index`; true when an upload took
  // over the connection's socket.
  virtual bool OnUploadRequest(IncomingConnection&, long /*index*/) { return false; }
  // A "GIV" push answer; true when a download took over the socket. The default hands it to
  // the downloads' handler when one is set.
  virtual bool OnGiv(IncomingConnection& connection) { return giv ? giv(connection) : false; }
  std::function<bool(IncomingConnection&)> giv;
  // A browser's request: answered with the node status page, which closes the connection.
  virtual void OnBrowserRequest(IncomingConnection& connection);
};

}  // namespace mirelune
