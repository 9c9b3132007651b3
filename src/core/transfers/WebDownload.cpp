#include "core/transfers/WebDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/Trace.h"
#include "core/net/HttpClient.h"

namespace mirelune {
namespace {

constexpr size_t kMinChunk = 10240;
constexpr size_t kMaxChunk = 51200;

// Every run of three spaces in the path becomes "%20", scanning left to right; nothing else of
// the URL is touched.
std::string EscapeSpaceRuns(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    // Near the end compare sees fewer than three characters and does not match, so leftover spaces
    // are copied as they are: five spaces become "%20" and two spaces.
    if (path.compare(i, 3, "   ") == 0) {
      out += "%20";
      i += 3;
    } else {
      out += path[i++];
    }
  }
  return out;
}

// The partial file, held open for appending. Every write goes to its end, so what lies on disk
// is always a prefix of the file being fetched.
class PartialFile {
 public:
  // With O_APPEND the kernel places each write at the current end, so after Truncate the next one
  // lands at offset 0 without a seek.
  explicit PartialFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  std::optional<uint64_t> Size() const {
    struct stat st {};
    // Only a regular file has a length to resume from; anything else gives nullopt, which
    // WebDownload reports as a file it cannot write.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  bool Truncate() { return ::ftruncate(fd_, 0) == 0; }

  // write may take fewer bytes than offered, so the rest is offered again. When this returns
  // false, some of the bytes may already be in the file.
  bool Append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

// The first offset of a "Content-Range: bytes first-last/total" value.
std::optional<uint64_t> RangeFirst(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  // The dash's index is the number of digits before it. Nineteen digits always fit in 64 bits, so
  // the sum below cannot overflow; twenty might not.
  if (dash == 0 || dash == std::string_view::npos || dash > 19) return std::nullopt;
  uint64_t first = 0;
  for (char c : value.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    first = first * 10 + static_cast<uint64_t>(c - '0');
  }
  return first;
}

HttpRequest BaseRequest(const std::string& url, const ProxyConfig& proxy) {
  HttpRequest request;
  request.url = url;
  request.http10 = true;
  request.proxy = proxy;
  request.connectTimeout = std::chrono::seconds(30);
  request.idleTimeout = std::chrono::seconds(60);
  return request;
}

WebDownloadResult Failed(std::string error, uint64_t length = 0) {
  WebDownloadResult result;
  result.error = std::move(error);
  result.length = length;
  return result;
}

}  // namespace

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  const size_t hostStart = slashes + 2;
  const size_t pathStart = url.find('/', hostStart);
  if (pathStart == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.host = std::string(url.substr(hostStart, pathStart - hostStart));
  parts.path = std::string(url.substr(pathStart));
  // The name is the path's last segment: a query or a fragment ("?id=3", "#top") is no part of it.
  const std::string_view path =
      url.substr(pathStart, url.find_first_of("?#", pathStart) - pathStart);
  parts.fileName = std::string(path.substr(path.rfind('/') + 1));
  return parts;
}

std::string WebLinkName(std::string_view url) {
  const std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts || parts->fileName.empty()) return {};
  const std::string& text = parts->fileName;
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return SafeFileName::Sanitize(decoded);
}

size_t WebChunkSize(uint64_t length) {
  // 2000000 bytes give chunks of 20000, while 500000 bytes would give 5000 and are raised to
  // 10240.
  return static_cast<size_t>(std::clamp<uint64_t>(length / 100, kMinChunk, kMaxChunk));
}

std::string WebProgressText(uint64_t position, uint32_t sizeKb) {
  if (sizeKb == 0) return std::to_string(position / 1024) + "Bytes";
  // floor(position * 100 / (sizeKb * 1024)) without overflowing the product.
  const uint64_t whole = uint64_t{sizeKb} * 1024;
  // With sizeKb 2 and position 1536, whole is 2048 and the result is 0 + 153600 / 2048 = 75. The
  // remainder is below 2^42, so multiplying it by 100 fits.
  const uint64_t percent = position / whole * 100 + position % whole * 100 / whole;
  // sizeKb comes from the job and not from the server's answer, so position can run past it; the
  // text then stays at 100%.
  return std::to_string(std::min<uint64_t>(percent, 100)) + "%";
}

WebDownloadResult WebDownload(const WebDownloadJob& job,
                              const std::function<void(const std::string&)>& progress) {
  const std::optional<UrlParts> parts = SplitUrl(job.url);
  if (!parts) return Failed("bad URL");
  // SplitUrl has succeeded, so both searches find their slash. Scheme and host are copied
  // unchanged, and only the path is escaped.
  const size_t pathStart = job.url.find('/', job.url.find("//") + 2);
  const std::string url = job.url.substr(0, pathStart) + EscapeSpaceRuns(parts->path);

  HttpClient client;

  // The length first: it decides whether anything is to be fetched and from where.
  Trace("query file size");
  HttpRequest query = BaseRequest(url, job.proxy);
  query.headerOnly = true;
  const HttpResponse head = client.Get(query);
  if (head.stopped) return Failed("stopped");
  if (!head.ok) {
    Trace("web download %s: %s", url.c_str(), head.error.c_str());
    return Failed("server not reached");
  }
  if (head.status < 200 || head.status >= 300) return Failed("HTTP " + std::to_string(head.status));
  // Without a length there is no chunk size, no bound on the body and no way to tell that the file
  // is complete.
  if (!head.contentLength) return Failed("no Content-Length");
  const uint64_t length = *head.contentLength;
  Trace("%s", head.Header("Content-Length").c_str());

  // Opened only once the length is known, because opening creates the file: a failed query leaves
  // no empty partial file behind.
  PartialFile file(job.partialPath);
  const std::optional<uint64_t> existing = file.IsOpen() ? file.Size() : std::nullopt;
  if (!existing) return Failed("cannot write the partial file", length);
  // From here on position counts the bytes on disk, and position plus the size of pending counts
  // the bytes received, which never exceeds length.
  uint64_t position = *existing;
  if (position > length) {
    // Longer than the file now is: it cannot be a prefix of it.
    if (!file.Truncate()) return Failed("cannot write the partial file", length);
    position = 0;
  }

  const size_t chunkSize = WebChunkSize(length);
  std::string pending;  // received, not yet appended: less than one chunk
  pending.reserve(chunkSize);
  std::string failure;
  bool writeFailed = false;

  // The position moves only after a successful append, so progress never counts bytes that are
  // still in memory. An empty buffer succeeds without a progress call.
  auto flush = [&] {
    // After a failed write the file may end inside a chunk: nothing more goes after it.
    if (writeFailed) return false;
    if (pending.empty()) return true;
    if (!file.Append(pending)) {
      writeFailed = true;
      return false;
    }
    position += pending.size();
    pending.clear();
    if (progress) progress(WebProgressText(position, job.sizeKb));
    return true;
  };

  // A partial file that already has the full length skips the second request and succeeds without
  // a progress call.
  if (position < length) {
    HttpRequest get = BaseRequest(url, job.proxy);
    get.rangeStart = position;
    get.onHead = [&](const HttpResponse& answer) {
      // A partial answer has to start exactly where the file ends; any other offset would leave a
      // gap or repeat bytes, since data can only be appended.
      if (answer.status == 206 && position > 0 &&
          RangeFirst(answer.Header("Content-Range")) == position)
        return true;
      if (answer.status == 200) {
        // The whole file from its first byte: the server ignores ranges.
        if (position > 0) {
          // The old bytes must go first, or the whole file would be appended after them.
          if (!file.Truncate()) {
            writeFailed = true;
            return false;
          }
          position = 0;
        }
        return true;
      }
      failure = answer.status == 206 ? "wrong range" : "HTTP " + std::to_string(answer.status);
      return false;
    };
    get.onBody = [&](std::string_view data) {
      // The subtraction cannot wrap, because this same test keeps the bytes received within
      // length.
      if (data.size() > length - position - pending.size()) {
        failure = "more data than announced";
        return false;
      }
      while (!data.empty()) {
        const size_t take = std::min(chunkSize - pending.size(), data.size());
        pending.append(data.substr(0, take));
        data.remove_prefix(take);
        // The second condition writes the last, shorter chunk: a length of 25000 is appended as
        // 10240, 10240 and 4520 bytes.
        if ((pending.size() == chunkSize || position + pending.size() == length) && !flush())
          return false;
      }
      return true;
    };
    const HttpResponse answer = client.Get(get);
    // Whatever arrived stays on disk for the next run to resume from.
    flush();
    // The specific causes come first: a callback that returned false has recorded its reason,
    // which the general checks below would hide.
    if (writeFailed) return Failed("cannot write the partial file", length);
    if (!failure.empty()) return Failed(failure, length);
    if (answer.stopped) return Failed("stopped", length);
    // Completion is judged by the bytes on disk, not by how the connection ended. A status of 0 is
    // taken to mean that no answer came.
    if (position != length) {
      Trace("web download %s: %s", url.c_str(), answer.error.c_str());
      return Failed(answer.status == 0 ? "server not reached" : "transfer cut short", length);
    }
  }

  WebDownloadResult result;
  result.ok = true;
  result.length = length;
  return result;
}

}  // namespace mirelune
