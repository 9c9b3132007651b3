// What a Gnutella search asks of the Gnutella downloads: a download of the same file adopts a
// new result group, and a chosen group becomes a download. The defaults do nothing.
#pragma once

namespace mirelune {

class MessageTarget;
struct DownloadHost;
struct ResultGroup;

class SearchDownloadHooks {
 public:
  virtual ~SearchDownloadHooks() = default;
  // A group was just made: a download of the same file (by SHA1, or by name and length when it
  // has none) takes it and sets its state marks.
  virtual void AdoptNewGroup(ResultGroup&) {}
  // A result for a group that is being downloaded: the download takes its host too.
  virtual void HostFound(const ResultGroup&, const DownloadHost&) {}
  // Creates the Gnutella download of `group`, reporting to `window` under `job`.
  virtual void StartDownload(ResultGroup&, MessageTarget* /*window*/, int /*job*/) {}
};

}  // namespace mirelune
