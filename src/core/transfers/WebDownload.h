// A web link's file fetched by ranged HTTP requests and appended, a chunk at a time, to a
// partial file that a later run resumes from. Runs on a Worker's thread: pause and stop take
// effect inside the transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/ProxyConfig.h"

namespace mirelune {

// "scheme://host/path": the host is the text between "//" and the next "/", the path the text
// from that "/" on, the file name the text after the path's last "/" up to a "?" or "#". nullopt
// without "//" or without a "/" after the host.
struct UrlParts {
  std::string host;
  std::string path;
  std::string fileName;
};
std::optional<UrlParts> SplitUrl(std::string_view url);
// The name a web link's job and finished file take: the address's file name with its %XX escapes
// decoded, made a safe base name ("%2F" and "%2e%2e%2f" name no other folder); "" when the
// address names no file.
std::string WebLinkName(std::string_view url);

struct WebDownloadJob {
  std::string url;
  std::filesystem::path partialPath;  // appended to; its length is where the transfer resumes
  uint32_t sizeKb = 0;                // the size the list shows; 0 when unknown
  ProxyConfig proxy;
};

struct WebDownloadResult {
  bool ok = false;
  std::string error;    // a short text for the list's host column when !ok
  uint64_t length = 0;  // the length the server announced
};

// About a hundredth of the file, at least 10240 and at most 51200 bytes.
size_t WebChunkSize(uint64_t length);
// "<percent>%" of position against sizeKb when sizeKb is known, otherwise "<kilobytes>Bytes".
std::string WebProgressText(uint64_t position, uint32_t sizeKb);

// Fetches job.url into job.partialPath from the partial file's length on; `progress` gets the
// progress text after every chunk appended. Succeeds when the file holds the announced length.
WebDownloadResult WebDownload(const WebDownloadJob& job,
                              const std::function<void(const std::string&)>& progress);

}  // namespace mirelune
