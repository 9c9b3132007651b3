// What an accepted connection asks for, judged from the text it has sent so far: a node
// handshake, a file request, a push answer, a browser's page request, or not yet known.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

enum class IncomingKind { kWaiting, kNode, kFileRequest, kGiv, kPageRequest };

IncomingKind ClassifyIncoming(std::string_view text);
// The 0.4 request is answered differently from the 0.6 one.
bool IsGnutella04Request(std::string_view text);

// A complete "GET /get/" or "GET /uri-res/" request, read in lower case.
struct FileRequest {
  bool browser = false;       // "mozilla" after "user-agent": the status page answers it
  std::string sha1;           // upper case, from "get /uri-res/n2r?urn:sha1:...", or empty
  std::optional<long> index;  // from "get /get/%ld/" when there is no SHA1
};
FileRequest ReadFileRequest(std::string_view text);

}  // namespace mirelune
