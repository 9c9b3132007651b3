/*
 * Answers the torrent commands of the node's console. The first word picks a branch, the helpers
 * above check its arguments, and the work goes to the TorrentList or, for adding a torrent or
 * magnet, to the caller's Jobs callbacks when those are set. Each branch reports through reply
 * lines of tab-separated fields, with "error" as the first field when it refuses. No result at all
 * means the command is not one of these, while an empty reply means it was handled and has nothing
 * to say.
 */
#include "core/bittorrent/TorrentCommands.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentCopies.h"
#include "core/bittorrent/TorrentFileInfo.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/meta/MetadataFetcher.h"

namespace mirelune {
namespace {

// Joins everything after the command word with single spaces, so a path or name containing spaces
// needs no quoting: "torrent", "My", "Show.torrent" gives "My Show.torrent". Empty when there is
// only the command.
std::string Rest(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > 1) out += ' ';
    out += words[i];
  }
  return out;
}

// A limit of seedlimit: a plain non-negative decimal number below a million.
std::optional<double> ParseLimit(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      // Signs and exponents end here too, so "-1" and "1e5" are refused before strtod could accept
      // them.
      return std::nullopt;
    }
  }
  // A lone dot has no digits and strtod would turn it into 0, a valid limit; "5." and ".5" pass.
  if (dots > 1 || text == ".") return std::nullopt;
  double value = std::strtod(text.c_str(), nullptr);
  // Twelve characters still leave room for 999999999999, so the size is checked on the value as
  // well.
  if (value >= 1e6) return std::nullopt;
  return value;
}

// A job number or file index: plain decimal digits, below a billion.
std::optional<long> ParseCount(const std::string& text) {
  // Nine digits give at most 999999999, which fits a 32-bit int: strtol cannot overflow and
  // callers may cast the result to int.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtol(text.c_str(), nullptr, 10);
}

// "1,3,7": file indices, each plain decimal digits.
std::optional<std::vector<size_t>> ParseIndexList(const std::string& text) {
  std::vector<size_t> out;
  size_t at = 0;
  // The bound is inclusive so that an empty entry at the end is still seen: "1," comes round once
  // more with an empty string, which ParseCount refuses, as it does an empty list. For "1,3" at
  // goes 0, 2, 4 and the loop ends.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::optional<long> n = ParseCount(text.substr(at, comma - at));
    if (!n) return std::nullopt;
    out.push_back(static_cast<size_t>(*n));
    at = comma + 1;
  }
  return out;
}

// The torrent a console word means: a job number, an info hash, or a name that only one open
// torrent has (a name no open torrent has is looked for among the copies of an earlier run).
std::optional<TorrentKey> KeyOf(const TorrentList& list, const std::string& word,
                                std::string* why) {
  if (word.empty()) {
    *why = "usage: stoptorrent|resumetorrent JOB|INFOHASH|NAME";
    return std::nullopt;
  }
  // A number is tried as a job first, among torrents and then magnets. When neither has it, the
  // word goes on as a hash or name, so a torrent named "2012" can still be reached.
  if (const std::optional<long> job = ParseCount(word)) {
    if (list.FindByJob(static_cast<int>(*job)) != nullptr)
      return TorrentKey{static_cast<int>(*job), {}, {}};
    for (const MetadataFetcher* m : list.Magnets()) {
      if (m->JobNumber() == *job) return TorrentKey{static_cast<int>(*job), {}, {}};
    }
  }
  // The hash is not looked up here; whether a torrent has it shows when the key is used.
  if (IsInfoHashHex(word)) return TorrentKey{-1, word, {}};
  const std::vector<CBTControl*> named = list.Named(word);
  if (named.size() > 1) {
    *why = std::to_string(named.size()) + " torrents are named " + word +
           ": give the job number or the info hash";
    return std::nullopt;
  }
  if (named.size() == 1) {
    const CBTControl* t = named[0];
    // Job -1 stands for a torrent without a job number; the hash then tells which one is meant.
    return TorrentKey{t->HasJob() ? t->JobNumber() : -1, InfoHashHex(t->Meta().InfoHash()), word};
  }
  return TorrentKey{-1, {}, word};
}

// %g drops trailing zeros: 24 gives "24" and 1.50 gives "1.5".
std::string FormatHours(double hours) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", hours);
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> TorrentCommands::Run(TorrentList& list,
                                                             const std::vector<std::string>& words,
                                                             MessageTarget* window,
                                                             const Jobs* jobs) {
  if (words.empty()) return std::nullopt;
  const std::string& command = words[0];
  const std::string argument = Rest(words);
  std::vector<std::string> reply;
  // Reply lines are tab-separated fields, like every other reply of the node's console.
  auto line = [&reply](std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields) {
      // The tab depends on what is already in out, so the first field of a line must not be empty
      // or its separator would be lost.
      if (!out.empty()) out += '\t';
      out += f;
    }
    reply.push_back(std::move(out));
  };
  if (command == "torrent") {
    if (argument.empty()) {
      line({"error", "usage: torrent PATH|MAGNET"});
      return reply;
    }
    if (MagnetLink::Looks(argument) && jobs != nullptr && jobs->addMagnet) {
      // A negative job number from the callback means failure, and error then holds the reason.
      const Made made = jobs->addMagnet(argument);
      if (made.job >= 0)
        line({"job", std::to_string(made.job), made.name, "0"});
      else
        line({"error", made.error});
      return reply;
    }
    if (MagnetLink::Looks(argument)) {
      // The size is not known before the metadata: 0 until the torrent starts.
      const int job = list.NewJobNumber();
      TorrentList::MagnetStarted started = list.StartMagnet(argument, job, window);
      if (started.ok)
        line({"job", std::to_string(job), started.name, "0"});
      else
        line({"error", started.error});
      return reply;
    }
    // "torrent PATH --skip 1,3": files 1 and 3 are skipped from the start.
    std::string path = argument;
    std::vector<size_t> skip;
    // The option counts only as the second to last word with a path before it, so the list must be
    // a single word. Anywhere else "--skip" stays part of the path.
    if (words.size() >= 4 && words[words.size() - 2] == "--skip") {
      // The command word stays in head because Rest leaves out the first word.
      std::vector<std::string> head(words.begin(), words.end() - 2);
      path = Rest(head);
      std::optional<std::vector<size_t>> indices = ParseIndexList(words.back());
      if (!indices) {
        line({"error", "usage: torrent PATH [--skip INDEX,INDEX...]"});
        return reply;
      }
      skip = std::move(*indices);
    }
    if (jobs != nullptr && jobs->addTorrent) {
      const Made made = jobs->addTorrent(path, skip);
      if (made.job >= 0)
        line({"job", std::to_string(made.job), made.name, std::to_string(made.sizeKb)});
      else
        line({"error", made.error});
      return reply;
    }
    TorrentList::Started started = list.StartTorrent(path);
    if (started.result != 0) {
      line({"error", started.error.empty() ? "cannot open torrent " + path : started.error});
      return reply;
    }
    CBTControl* t = list.FindByHash(started.infoHash);
    // Files are deselected before ResumeTorrent starts the torrent. A bad index returns before
    // that: with "1,99" on a three-file torrent, file 1 is already deselected and the torrent
    // stays in the list without being started.
    for (size_t index : skip) {
      if (t == nullptr || !t->SetFileWanted(index, false)) {
        line({"error", "torrent " + started.name + " has no file " + std::to_string(index) +
                           " to skip; resumetorrent starts it"});
        return reply;
      }
    }
    const int job = list.NewJobNumber();
    list.ResumeTorrent(TorrentKey{job, started.infoHash, started.name}, window);
    line({"job", std::to_string(job), started.name, std::to_string(started.sizeKb)});
  } else if (command == "torrents") {
    for (const auto& t : list.Torrents()) {
      if (t->Name().empty()) continue;
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.2f", t->Ratio());
      // Nine fields, with job 0 for a torrent that has none; a scrape adds three more at the end,
      // so the earlier positions never shift.
      line({std::to_string(t->HasJob() ? t->JobNumber() : 0), t->Name(), t->ProgressText(),
            std::to_string(t->ConnectionCount()), std::to_string(t->Uploaded()), ratio,
            std::to_string(t->IncomingCount()), std::to_string(t->OutgoingCount()),
            std::to_string(t->PexPeers().Learned())});
      // The swarm as a UDP tracker's scrape counts it, once one answered.
      if (const auto& s = t->Scraped()) {
        reply.back() += '\t' + std::to_string(s->seeders) + '\t' + std::to_string(s->leechers) +
                        '\t' + std::to_string(s->completed);
      }
    }
    for (const MetadataFetcher* m : list.Magnets()) {
      // A magnet's line has only four fields.
      line({std::to_string(m->JobNumber()), m->Name(), m->StatusText(),
            std::to_string(m->ConnectionCount())});
    }
  } else if (command == "seedlimit") {
    std::optional<double> ratio = words.size() == 3 ? ParseLimit(words[1]) : std::nullopt;
    std::optional<double> hours = words.size() == 3 ? ParseLimit(words[2]) : std::nullopt;
    // Both values must parse before either is set, so a mistake in one leaves both limits as they
    // were.
    if (!ratio || !hours) {
      line({"error", "usage: seedlimit RATIO HOURS (0 for either: no seeding)"});
      return reply;
    }
    list.SetSeedLimits({*ratio, *hours});
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", *ratio);
    line({"seedlimit", text, FormatHours(*hours)});
  } else if (command == "torrentfiles" || command == "torrentfile") {
    // torrentfiles JOB: one line per file; torrentfile JOB INDEX on|off: wants or skips one.
    const bool one = command == "torrentfile";
    std::optional<long> job = words.size() == (one ? 4u : 2u) ? ParseCount(words[1]) : std::nullopt;
    // A parsed job proves the word count was right, so words[2] here and words[3] below exist
    // whenever they are read.
    const std::optional<long> parsedIndex = one && job ? ParseCount(words[2]) : std::nullopt;
    // ParseCount never yields a negative number, so -1 can mark a missing or malformed index.
    const long index = parsedIndex.value_or(-1);
    const bool on = one && words.size() == 4 && words[3] == "on";
    if (!job || (one && (index < 0 || (!on && words[3] != "off")))) {
      line({"error", one ? "usage: torrentfile JOB INDEX on|off" : "usage: torrentfiles JOB"});
      return reply;
    }
    const std::vector<TorrentFileInfo> files = list.Files(static_cast<int>(*job));
    if (files.empty()) {
      line({"error", "no torrent with job " + words[1]});
    } else if (!one) {
      for (size_t i = 0; i < files.size(); ++i) {
        const TorrentFileInfo& f = files[i];
        line({"file", std::to_string(i), f.wanted ? "1" : "0", std::to_string(f.length),
              std::to_string(f.done), f.path});
      }
      // Closes the listing, so a reader knows that no more file lines follow.
      line({"end"});
    } else if (static_cast<size_t>(index) >= files.size()) {
      line({"error", "torrent " + words[1] + " has no file " + words[2] + " (" +
                         std::to_string(files.size()) + " files)"});
    } else if (!list.SetFileWanted(static_cast<int>(*job), static_cast<size_t>(index), on)) {
      line({"error", "the file of a single-file torrent cannot be skipped"});
    } else {
      line({"torrentfile", words[1], words[2], on ? "on" : "off"});
    }
  } else if (command == "stoptorrent" || command == "resumetorrent") {
    std::string why;
    const std::optional<TorrentKey> key = KeyOf(list, argument, &why);
    if (!key) {
      line({"error", why});
    } else if (command == "stoptorrent") {
      // Success adds no line, so the reply stays empty.
      if (!list.StopTorrent(*key)) line({"error", "no torrent " + argument});
    } else {
      CBTControl* t = list.Find(*key);
      TorrentKey resumed = *key;
      // A torrent that already has a job keeps its number; otherwise a new one is drawn. Either
      // replaces the job in the key, whose hash and name stay as KeyOf found them.
      resumed.job = t != nullptr && t->HasJob() ? t->JobNumber() : list.NewJobNumber();
      if (list.ResumeTorrent(resumed, window))
        line({"job", std::to_string(resumed.job), t != nullptr ? t->Name() : argument});
      else
        line({"error", "no torrent " + argument});
    }
  } else {
    return std::nullopt;
  }
  return reply;
}

}  // namespace mirelune
