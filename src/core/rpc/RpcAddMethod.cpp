// torrent-add: a torrent given as bytes (metainfo), as a file of this computer, as a magnet
// link or as an http(s) address. Bytes from a request are only ever read: what is kept is a
// copy under the engine's own name in its temporary folder. An address whose answer is not a
// torrent becomes a web-link job.
#include "core/rpc/RpcAddMethod.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "core/app/AppCore.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/Base64.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/net/EventLoop.h"
#include "core/net/HttpClient.h"
#include "core/rpc/RpcMethods.h"
#include "core/search/SearchHit.h"
#include "core/session/EngineSession.h"
#include "core/transfers/GnuDocTransfers.h"
#include "core/transfers/TransferJobList.h"
#include "core/transfers/WebDownload.h"

namespace mirelune::rpc {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// 16 MiB, 16 << 20 = 16777216 bytes. The base64 and web paths pass this plus one as their own
// limit, so an input that is too large does not have to be shortened to a size that would pass.
constexpr size_t kMaxTorrentBytes = 16u << 20;

// The options shared by all ways of adding. It holds its values itself, so the fetch thread can
// take a copy that outlives the request.
struct AddRequest {
  // File indexes, used only when a torrent is opened from its bytes.
  std::vector<size_t> skip;
  bool paused = false;
};

// The same three members describe a new job and a duplicate; only the key around them differs.
json Added(const TransferRow& row) {
  return {{"id", row.job}, {"name", row.name}, {"hashString", HashStringOf(row)}};
}

// The row of an unfinished or finished job with this info hash, or -1.
int RowOfHash(TransferJobList& list, const std::string& hex) {
  // The hash is compared as text, letter case included, so hex must be written the way the rows
  // write theirs.
  for (int i = 0; i < list.Count(); ++i)
    if (list.Row(i).kind == TransferRow::kTorrent && list.Row(i).infoHash == hex) return i;
  return -1;
}

// The common end of each successful add. It takes the job's number and looks the row up now,
// because a row is only a position in the list.
void Finish(RpcMethods::Context& c, TransferJobList& list, int64_t job, const AddRequest& add,
            RpcDone& done) {
  const int row = list.RowOfJob(static_cast<uint32_t>(job));
  if (row < 0) {
    done(RpcAnswer{"the job was added but is gone again", json::object()});
    return;
  }
  ++c.filesAdded;
  // The job is opened first and paused afterwards; one that is not running is left as it is.
  if (add.paused && list.Row(row).Running()) list.Pause(row);
  // The row index is used once more below, so neither Pause nor Observe may move rows.
  c.Observe();
  done(RpcAnswer{"success", {{"torrent-added", Added(list.Row(row))}}});
}

// Checks the bytes, looks for a duplicate, stores the copy and then opens it. A refused or
// duplicate torrent therefore leaves nothing on the disk.
void AddTorrentBytes(RpcMethods::Context& c, const std::string& bytes, const AddRequest& add,
                     RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  TorrentMetainfo meta;
  // The size is tested first, so oversized input is not parsed, and the later questions are asked
  // only of metainfo that parsed.
  if (bytes.size() > kMaxTorrentBytes || !meta.Parse(bytes) || !meta.Usable() ||
      !meta.HasInfoHash()) {
    done(RpcAnswer{"invalid or corrupt torrent file", json::object()});
    return;
  }
  const std::string hex = ToHex(meta.InfoHash().data(), meta.InfoHash().size());
  // A duplicate is a success under another key. The options of this request are not applied to the
  // job already there.
  if (const int row = RowOfHash(list, hex); row >= 0) {
    done(RpcAnswer{"success", {{"torrent-duplicate", Added(list.Row(row))}}});
    return;
  }
  // The copy lies in the engine's own folder, one per info hash, under the torrent's name made
  // safe (the list shows a torrent by its file's name).
  std::string title = SafeFileName::Sanitize(meta.Name());
  if (title.empty()) title = hex;
  // With ".torrent" the name has at most 208 bytes, within the 255 that common file systems allow.
  // Torrents of the same title do not collide, since each hash has its own folder.
  if (title.size() > 200) title.resize(200);
  const fs::path folder = fs::path(c.session.Core().temporaryDirectory) / "remote" / hex;
  const fs::path copy = folder / (title + ".torrent");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that exists already sets no error in ec, so a torrent added again simply replaces its
  // copy. Mode 0600 lets only the owner read or write it.
  if (ec || !WriteFileAtomic(copy, bytes, 0600)) {
    done(RpcAnswer{"the torrent could not be stored", json::object()});
    return;
  }
  const TransferJobList::OpenedJob opened = list.OpenTorrent(copy.string(), add.skip);
  if (opened.job < 0) {
    done(
        RpcAnswer{opened.error.empty() ? "the torrent was refused" : opened.error, json::object()});
    return;
  }
  Finish(c, list, opened.job, add, done);
}

// The link is parsed here for its hash, which the duplicate check needs before a job exists;
// OpenMagnet is given the text as it came.
void AddMagnet(RpcMethods::Context& c, const std::string& uri, const AddRequest& add,
               RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  std::string error;
  const std::optional<MagnetLink> link = MagnetLink::Parse(uri, &error);
  if (!link) {
    done(RpcAnswer{"invalid magnet link: " + error, json::object()});
    return;
  }
  if (const int row = RowOfHash(list, link->HexHash()); row >= 0) {
    done(RpcAnswer{"success", {{"torrent-duplicate", Added(list.Row(row))}}});
    return;
  }
  const int64_t job = list.OpenMagnet(uri, &error);
  if (job < 0) {
    done(RpcAnswer{error.empty() ? "the magnet link was refused" : error, json::object()});
    return;
  }
  Finish(c, list, job, add, done);
}

// The address is wrapped as a search hit so that it enters the list through Add. There is no info
// hash to compare, so no duplicate is reported.
void AddWebLink(RpcMethods::Context& c, const std::string& url, const AddRequest& add,
                RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  const std::string name = WebLinkName(url);
  if (name.empty()) {
    done(RpcAnswer{"the address names no file", json::object()});
    return;
  }
  SearchHit hit;
  hit.kind = SearchHit::kWebLink;
  hit.name = name;
  hit.location = url;
  Finish(c, list, list.Add(hit), add, done);
}

}  // namespace

bool LooksLikeTorrentAnswer(const std::string& url, const std::string& contentType) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  for (char& ch : path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return path.ends_with(".torrent") || contentType.starts_with("application/x-bittorrent");
}

// A std::thread destroyed while still joinable ends the program. The fetches also post through a
// plain loop pointer, so the loop must exist until the last join returns.
RpcAddFetches::~RpcAddFetches() {
  for (std::thread& t : threads) t.join();
}

// Sorts the request by what it carries: metainfo wins over filename, and a filename is tried as
// magnet link, web address and local file in that order. Bad arguments are thrown as
// ArgumentError, results go to done, and for a web address done is called later from the loop.
void TorrentAdd(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  AddRequest add;
  add.paused = BoolArg(arguments, "paused").value_or(false);
  if (auto skip = IndexListArg(arguments, "files-unwanted")) add.skip = *skip;
  IndexListArg(arguments, "files-wanted");  // every file is wanted unless named unwanted
  if (auto dir = TextArg(arguments, "download-dir"); dir && !dir->empty()) {
    CGnuDoc* doc = c.session.Doc();
    const std::string allowed = doc != nullptr ? doc->DownloadPath() : std::string();
    // Two folders that each lie inside the other are the same folder; one test alone would also
    // accept a parent or a subfolder.
    if (!InsideDirectory(*dir, allowed) || !InsideDirectory(allowed, *dir))
      throw ArgumentError{"download-dir can only be the download folder " + allowed};
  }
  const std::optional<std::string> metainfo = TextArg(arguments, "metainfo");
  const std::optional<std::string> filename = TextArg(arguments, "filename");
  if (metainfo) {
    // Base64 turns 3 bytes into 4 characters, so the limit is 16777216 / 3 * 4 + 4096 = 22373716
    // characters. The extra 4096 covers the rounding, padding and some line breaks, and the test
    // comes before any decoding.
    if (metainfo->size() > kMaxTorrentBytes / 3 * 4 + 4096) {
      done(RpcAnswer{"invalid or corrupt torrent file", json::object()});
      return;
    }
    AddTorrentBytes(c, Base64DecodeSkipping(*metainfo, kMaxTorrentBytes + 1), add, done);
    return;
  }
  if (!filename || filename->empty()) throw ArgumentError{"torrent-add needs filename or metainfo"};
  const std::string& name = *filename;
  if (MagnetLink::Looks(name)) {
    AddMagnet(c, name, add, done);
    return;
  }
  std::string lower = name.substr(0, 8);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    // The answer is fetched away from the loop; its head decides between a torrent and a web
    // link, so a large file is not fetched twice.
    mirelune::HttpRequest request;
    request.url = name;
    request.connectTimeout = std::chrono::seconds(10);
    request.timeout = std::chrono::seconds(30);
    request.bodyLimit = kMaxTorrentBytes + 1;
    if (GnuDocTransfers* controller = c.session.Controller())
      request.proxy = controller->WebProxy();
    // The thread outlives this call, so it carries a weak flag beside the plain context pointer.
    // The pointer may be used only on the loop and only after the flag was checked.
    std::weak_ptr<bool> alive = c.alive;
    RpcMethods::Context* context = &c;
    EventLoop* loop = &c.loop;
    c.fetches.threads.emplace_back([request, add, alive, context, loop, done]() mutable {
      // Shared because the head callback writes it on the fetch thread and the posted function
      // reads it after that thread's function may have ended.
      auto torrent = std::make_shared<bool>(false);
      request.onHead = [torrent, url = request.url](const HttpResponse& head) {
        *torrent =
            head.status / 100 == 2 &&
            LooksLikeTorrentAnswer(head.url.empty() ? url : head.url, head.Header("Content-Type"));
        // False ends the fetch after the head. Such a response counts as stopped, which the
        // branches below tell apart from a failure.
        return *torrent;
      };
      HttpClient client;
      HttpResponse response = client.Get(request);
      // The job list and the context belong to the loop, so the thread only hands its result over.
      loop->Post([response = std::move(response), torrent, request, add, alive, context,
                  done]() mutable {
        // Either an expired pointer or a false flag means the context is gone; the answer is then
        // dropped without calling done.
        auto live = alive.lock();
        if (!live || !*live) return;
        // The order matters. A page with status 200 that is no torrent was stopped at its head,
        // passes the failure and status branches and becomes a web link, while a stopped 404 is
        // reported by its status.
        if (*torrent && response.ok && !response.truncated) {
          AddTorrentBytes(*context, response.body, add, done);
        } else if (!response.ok && !response.stopped) {
          done(RpcAnswer{"the address could not be fetched: " + response.error, json::object()});
        } else if (response.status / 100 != 2) {
          done(
              RpcAnswer{"the address answered " + std::to_string(response.status), json::object()});
        } else {
          AddWebLink(*context, request.url, add, done);
        }
      });
    });
    return;
  }
  // A file of this computer: read as a torrent and nothing else.
  const fs::path path = name;
  std::error_code ec;
  // Relative paths are refused because they would depend on the working directory. The error_code
  // forms do not throw, and file_size gives the largest value on failure, which this comparison
  // refuses too.
  if (!path.is_absolute() || !fs::is_regular_file(path, ec) ||
      fs::file_size(path, ec) > kMaxTorrentBytes) {
    done(RpcAnswer{"filename is not a torrent file, a magnet link or an http(s) address",
                   json::object()});
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AddTorrentBytes(c, bytes, add, done);
}

}  // namespace mirelune::rpc
