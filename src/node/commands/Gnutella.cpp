// The Gnutella side: links, proxy, shared files, queries, uploads and the controller's downloads.
#include <algorithm>
#include <mutex>

#include "core/app/AppCore.h"
#include "core/common/Sha1.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/GnutellaDownloads.h"
#include "core/gtransfer/UploadList.h"
#include "core/net/NetBoundary.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchCriteria.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// Answers console commands by calling the Gnutella document that c.Doc() returns and turning what
// it holds into reply records. GnutellaEntries pairs each command name with its handler, and the
// handlers that take arguments check them before they change anything, so a usage error leaves the
// node as it was. The document pointer is dereferenced without a test, so these handlers may run
// only where there is one. Query is the handler that leaves state in the context: its handle goes
// to c.searches, and its observer keeps appending to c.hits, which Hits prints.
const char* StateName(CGnuNode::State state) {
  switch (state) {
    case CGnuNode::State::kConnecting:
      return "connecting";
    case CGnuNode::State::kConnected:
      return "connected";
    case CGnuNode::State::kClosed:
      return "closed";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new state is left out.
  return "closed";
}

const char* ModeName(PeerMode mode) {
  switch (mode) {
    case PeerMode::kNormal:
      return "normal";
    case PeerMode::kUltrapeer:
      return "ultrapeer";
    case PeerMode::kLeaf:
      return "leaf";
  }
  return "normal";
}

std::string UpperHex(const uint8_t* data, size_t n) {
  std::string hex = ToHex(data, n);
  // toupper is undefined for negative values, so each char goes through unsigned char first.
  // Digits pass unchanged: "0aff" becomes "0AFF".
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

Reply Status(Context& c, const Args&) {
  CGnuDoc& doc = *c.Doc();
  NodeManager& nodes = doc.Nodes();
  Reply r;
  r.Add({"port", std::to_string(nodes.ListeningPort())});
  r.Add({"nodes", std::to_string(nodes.NodeCount())});
  r.Add({"leaf", nodes.LeafState() ? "1" : "0"});
  r.Add({"firewalled", doc.Firewalled() ? "1" : "0"});
  return r;
}

Reply Connect(Context& c, const Args& a) {
  const size_t colon = a.words.size() == 1 ? a.words[0].rfind(':') : std::string::npos;
  const long port =
      colon == std::string::npos ? -1 : ParseNumber(a.words[0].substr(colon + 1), 1, 65535);
  // A colon at 0 means an empty host, as in ":6346". Ports such as 0 or 70000 arrive here as -1.
  if (colon == std::string::npos || colon == 0 || port < 0) return Reply::Usage();
  if (!c.Doc()->Nodes().ConnectToHost(a.words[0].substr(0, colon), static_cast<unsigned>(port)))
    return Reply::Error("not connecting (already connected to that host, or refused at once)");
  return {};
}

Reply Proxy(Context& c, const Args& a) {
  const std::vector<std::string>& w = a.words;
  const size_t n = w.size();
  if (n == 1 && w[0] == "none") {
    c.Doc()->SetProxyChoice(0, "", 0, "", "");
    return {};
  }
  const bool socks = n >= 1 && w[0] == "socks5";
  const bool http = n >= 1 && w[0] == "http";
  const long port = n >= 3 ? ParseNumber(w[2], 1, 65535) : -1;
  // Three words are kind, host and port; five add user and password. Four, a user without a
  // password, are refused. This test must come before the call below, which indexes w[1] to w[4].
  if ((!socks && !http) || (n != 3 && n != 5) || port < 0) return Reply::Usage();
  const bool login = n == 5;
  // The code joins kind and login in one number: 1 is socks5, 2 socks5 with login, 3 http, 4 http
  // with login. "http h 8080 u p" has five words and gives 4.
  const int code = socks ? (login ? 2 : 1) : (login ? 4 : 3);
  c.Doc()->SetProxyChoice(code, w[1], static_cast<int>(port), login ? w[3] : "", login ? w[4] : "");
  return {};
}

Reply Nodes(Context& c, const Args&) {
  Reply r;
  for (const auto& node : c.Doc()->Nodes().Nodes()) {
    r.Add({node->Host(), std::to_string(node->Port()), StateName(node->GetState()),
           ModeName(node->Mode())});
  }
  return r;
}

Reply Traffic(Context& c, const Args&) {
  Reply r;
  for (const auto& node : c.Doc()->Nodes().Nodes()) {
    const NodeStatistics& s = node->Stats();
    // After host and port come all descriptors received and the pings among them, then two groups
    // of three, inbound and outbound: the form, the bytes on the wire and the plain bytes. Scripts
    // can rely only on position, so a new field belongs at the end.
    r.Add({node->Host(), std::to_string(node->Port()), std::to_string(s.ReceivedTotal()),
           std::to_string(s.Received(kFunctionPing)), node->InflatesIn() ? "deflate" : "plain",
           std::to_string(node->WireBytesIn()), std::to_string(node->PlainBytesIn()),
           node->CompressesOut() ? "deflate" : "plain", std::to_string(node->WireBytesOut()),
           std::to_string(node->PlainBytesOut())});
  }
  return r;
}

// share DIR [recursive]: the rest of the line is the directory (it may hold spaces).
Reply Share(Context& c, const Args& a) {
  std::string path = a.Trimmed(true);
  bool recursive = false;
  // The size test comes first so that index size - 10 exists. "/music recursive" has 16 characters
  // and a space at index 6, so the word is cut and "/music" remains. "/musicrecursive" has no
  // blank there and stays a directory name, as does "recursive" alone.
  if (path.size() > 9 && ToLower(path.substr(path.size() - 9)) == "recursive" &&
      (path[path.size() - 10] == ' ' || path[path.size() - 10] == '\t')) {
    recursive = true;
    path.erase(path.size() - 9);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  }
  // A comma is refused because the entry built below uses one to set off its "Recursive" mark.
  if (path.empty() || path.find(',') != std::string::npos)
    return Reply::Usage("(DIR without commas)");
  // A recursive share of "/music" is handed over as "/music, Recursive"; a plain one is just the
  // path.
  c.Doc()->AddSharedDirectory(recursive ? path + ", Recursive" : path);
  return {};
}

// unshare DIR: the rest of the line is a directory that share added; the index rescans.
Reply Unshare(Context& c, const Args& a) {
  // Unlike share, this does not strip a last word "recursive": it would be taken as part of the
  // directory name.
  const std::string path = a.Trimmed(true);
  if (path.empty() || path.find(',') != std::string::npos)
    return Reply::Usage("(a directory that share added)");
  // The removal has to succeed before the rescan is requested, so a mistyped directory costs no
  // rescan.
  if (!c.Doc()->RemoveSharedDirectoriesIn(path)) return Reply::Error("not shared: " + path);
  c.Doc()->Share().RequestRescan();
  return {};
}

Reply Files(Context& c, const Args&) {
  Reply r;
  for (const SharedFileInfo& f : c.Doc()->Share().Files())
    r.Add({std::to_string(f.index), std::to_string(f.size), f.sha1, f.name});
  return r;
}

Reply Hashed(Context& c, const Args&) {
  const auto [hashed, total] = c.Doc()->Share().HashedCounts();
  return Reply().Add({"hashed", std::to_string(hashed), std::to_string(total)});
}

// query WORDS: words starting with "urn:" go out as extensions; hits are kept for "hits".
Reply Query(Context& c, const Args& a) {
  std::string text;
  std::vector<std::string> extensions;
  for (const std::string& word : a.words) {
    // rfind with start 0 can match only at the beginning, which makes this a prefix test. Case is
    // ignored for the test, but the word is kept as typed. "blue urn:x sky" gives the text "blue
    // sky" and one extension, "urn:x".
    if (ToLower(word).rfind("urn:", 0) == 0) {
      extensions.push_back(word);
    } else {
      text += (text.empty() ? "" : " ") + word;
    }
  }
  if (text.empty() && extensions.empty()) return Reply::Usage();
  CGnuDoc& doc = *c.Doc();
  std::unique_ptr<SearchHandle> search = doc.StartSearch(text, SearchCriteria{}, {}, extensions);
  // The observer runs after this handler has returned, so it holds its own copy of text, which
  // marks every hit with its query. The context is held by reference and must outlive the search.
  search->Search().SetHitObserver([&c, text](const QueryHitRecord& hit, const HitContext&) {
    const std::string host = DottedAddress(hit.address) + ":" + std::to_string(hit.port);
    for (const QueryHitFile& r : hit.results) {
      std::string name;
      // The hit is stored as a finished line with tabs between its fields, so a tab or line end
      // inside the name would shift or split the record.
      for (char ch : r.name) name += (ch == '\t' || ch == '\n' || ch == '\r') ? ' ' : ch;
      c.hits.push_back("hit\t" + text + "\t" + std::to_string(r.fileIndex) + "\t" +
                       std::to_string(r.size) + "\t" + r.sha1 + "\t" + name + "\t" + host);
    }
  });
  // The guid is read before the move below, which leaves `search` null.
  const std::string guid = ToHex(search->Guid().data(), search->Guid().size());
  c.searches.push_back(std::move(search));
  return Reply().Add({"guid", guid});
}

// The list is not cleared by printing, so a second "hits" repeats the earlier lines and adds the
// new ones.
Reply Hits(Context& c, const Args&) { return Reply().AddLines(c.hits); }

Reply ClientId(Context& c, const Args&) {
  const auto& id = c.Doc()->Config().clientId;
  return Reply().Add({"clientid", UpperHex(id.data(), id.size())});
}

Reply Uploads(Context& c, const Args&) {
  Reply r;
  for (const UploadInfo& u : c.Doc()->Uploads().Snapshot()) {
    r.Add({u.host, Printable(u.name), std::to_string(u.position), std::to_string(u.size),
           UploadStatusName(u.status), u.error});
  }
  return r;
}

Reply MaxUploads(Context& c, const Args& a) {
  // Zero is a valid limit, so -1 stands for bad input and the test below is n < 0.
  const long n = a.words.size() == 1 ? ParseNumber(a.words[0], 0, 1000000) : -1;
  if (n < 0) return Reply::Usage("(0: no limit)");
  CGnuDoc& doc = *c.Doc();
  // Both limits are set in one call, so the current download limit is passed back to keep it as it
  // is.
  doc.SetTransferLimits(doc.MaximumDownloads(), static_cast<int>(n));
  return {};
}

Reply Downloads(Context& c, const Args&) {
  Reply r;
  for (const auto& shell : c.Doc()->Downloads().List()) {
    // The first test that holds decides the word: a download that is both checking the library and
    // dead shows as "checking".
    const char* state = shell->Finished()          ? "finished"
                        : shell->CheckingLibrary() ? "checking"
                        : shell->Dead()            ? "stopped"
                        : shell->Active()          ? "active"
                                                   : "pending";
    // The bytes done are capped at the file length, so 1050 of 1000 prints as 1000.
    r.Add({std::to_string(shell->Id()), shell->Name(), std::to_string(shell->FileLength()),
           std::to_string(std::min(shell->BytesDone(), shell->FileLength())),
           std::to_string(shell->Hosts().size()), state, shell->StatusText(),
           shell->FinalPath().string()});
  }
  return r;
}

Reply DownloadHosts(Context& c, const Args& a) {
  // Bad input becomes -1 and still goes to Find; the null test after it gives the usage error. The
  // upper bound of 1 << 30 keeps the cast to int exact.
  const long job = a.words.size() == 1 ? ParseNumber(a.words[0], 0, 1 << 30) : -1;
  const DownloadShell* shell = c.Doc()->Downloads().Find(static_cast<int>(job));
  if (shell == nullptr) return Reply::Usage("(a job that downloads lists)");
  Reply r;
  for (const ShellHost& h : shell->Hosts())
    r.Add({h.result.AddressText(), std::to_string(h.result.port), std::to_string(h.attempts),
           h.bad ? "bad" : "good", h.error});
  return r;
}

}  // namespace

// Each entry holds the name, the argument form, the help text and the handler. Help texts that
// list fields must follow the order in which the handler adds them.
std::vector<Command> GnutellaEntries() {
  return {
      {"status", "", "port, nodes, leaf 0|1, firewalled 0|1", Status},
      {"connect", "HOST:PORT", "opens a link to a Gnutella host", Connect},
      {"proxy", "none|socks5|http [HOST PORT [USER PASSWORD]]", "the proxy of the links", Proxy},
      {"nodes", "", "per link: host, port, state, mode", Nodes},
      {"traffic", "", "per link: descriptors and bytes in and out, compressed or plain", Traffic},
      {"share", "DIR [recursive]", "shares a folder (with the folders in it)", Share},
      {"unshare", "DIR", "stops sharing a folder that share added", Unshare},
      {"files", "", "per shared file: index, size, sha1, name", Files},
      {"hashed", "", "hashed N TOTAL: the shared files hashed so far", Hashed},
      {"query", "WORDS", "a query on every link (urn: words as extensions); see hits", Query},
      {"hits", "", "the hits of every query so far", Hits},
      {"clientid", "", "the servent identifier of this node", ClientId},
      {"uploads", "", "per upload: host, name, position, size, state, error", Uploads},
      {"maxuploads", "N", "at most N uploads at once (0: no limit)", MaxUploads},
      {"downloads", "", "per Gnutella download of the controller: job, name, size, state...",
       Downloads},
      {"downloadhosts", "JOB", "per host of a download: address, port, attempts, good|bad, error",
       DownloadHosts},
  };
}

}  // namespace mirelune::node
