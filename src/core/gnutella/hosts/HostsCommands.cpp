/*
 * Turns a command already split into words into calls on the host functions, and their results
 * into lines with tabs between the fields. Run picks the reply by the first word, and the longer
 * commands then go by the subcommand and the word count. An empty list and nullopt differ: the
 * first means the command ran and has nothing to print, the second that the first word is not
 * known here.
 */
#include "core/gnutella/hosts/HostsCommands.h"

#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostsControl.h"

namespace mirelune {
namespace {

using Lines = std::vector<std::string>;

Lines Error(const std::string& reason) { return {"error\t" + reason}; }

// A form matches only with the right number of words, so "hosts add" without a host falls through
// to the usage line.
Lines HostsReply(CGnuDoc& doc, const std::vector<std::string>& words) {
  const std::string sub = words.size() > 1 ? words[1] : std::string();
  if (words.size() == 1) {
    Lines lines;
    for (const KnownHost& h : KnownHosts(doc))
      lines.push_back(h.kind + "\t" + h.host + "\t" + std::to_string(h.port));
    return lines;
  }
  if (sub == "add" && words.size() == 3) {
    const std::string error = AddConnectServer(doc, words[2]);
    return error.empty() ? Lines{} : Error(error);
  }
  if (sub == "remove" && words.size() == 3) {
    const std::string error = RemoveHost(doc, words[2]);
    return error.empty() ? Lines{} : Error(error);
  }
  if (sub == "connect" && words.size() <= 3) {
    // This text comes back without the error prefix, even when it says that no host is known.
    if (words.size() == 2) return {ConnectKnownHosts(doc)};
    ConnectServer server;
    std::string error = ParseHostAndPort(words[2], &server);
    if (error.empty()) error = ConnectNow(doc, server);
    return error.empty() ? Lines{"connecting\t" + words[2]} : Error(error);
  }
  return Error("usage: hosts [add HOST:PORT | remove HOST[:PORT] | connect [HOST:PORT]]");
}

Lines BootstrapReply(CGnuDoc& doc, const std::vector<std::string>& words) {
  if (words.size() > 1) {
    BootstrapList list;
    // Both keywords count only as the sole argument; "none" skips the parser and so sets an empty
    // list.
    if (words.size() == 2 && words[1] == "default") {
      list = DefaultBootstrap();
    } else if (!(words.size() == 2 && words[1] == "none")) {
      // Each word becomes one line for the parser. A bad entry returns before SetBootstrap, so the
      // configured list stays as it was.
      std::string text;
      for (size_t i = 1; i < words.size(); ++i) text += words[i] + "\n";
      if (std::string error = ParseBootstrapText(text, &list); !error.empty()) return Error(error);
    }
    SetBootstrap(doc, list);
  }
  const BootstrapList& list = doc.Config().bootstrap;
  Lines lines;
  for (const std::string& url : list.webCaches) lines.push_back("webcache\t" + url);
  for (const std::string& entry : list.udpHostCaches) lines.push_back("udphostcache\t" + entry);
  return lines;
}

}  // namespace

std::optional<std::vector<std::string>> HostsCommands::Run(CGnuDoc& doc,
                                                           const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "hosts") return HostsReply(doc, words);
  if (words[0] == "bootstrap") return BootstrapReply(doc, words);
  if (words[0] == "servers") {
    Lines lines;
    for (const ConnectServer& s : doc.Config().connectServers)
      lines.push_back(s.host + "\t" + std::to_string(s.port));
    return lines;
  }
  return std::nullopt;
}

}  // namespace mirelune
