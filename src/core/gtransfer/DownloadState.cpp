/*
 * Turns a DownloadState into sectioned "key=value" text and back, and moves that text to and from
 * disk. Formatting goes through Writer, which appends to one string. Parsing first sorts every
 * line into a map of sections, and a Reader over one section then converts its strings into typed
 * fields. The two directions share nothing but their key names, so a key spelled differently on
 * one side silently reads as empty or zero. Lists are stored as sections numbered from 0 without
 * gaps.
 */
#include "core/gtransfer/DownloadState.h"

#include <cstdlib>
#include <map>

#include "core/common/FileUtil.h"

namespace mirelune {
namespace {

// Builds the file text in memory. The numeric, flag and id methods all end in Text, so each value
// passes the same line break filter.
class Writer {
 public:
  void Section(const std::string& name) { text_ += "[" + name + "]\r\n"; }
  void Text(const char* key, std::string_view value) {
    text_ += key;
    text_ += '=';
    // A break inside a value would end its line early, and the rest could pass for a key or a
    // section header: "a\n[Host0]" is written as "a [Host0]".
    for (const char c : value) text_ += (c == '\r' || c == '\n') ? ' ' : c;
    text_ += "\r\n";
  }
  void Number(const char* key, int64_t value) { Text(key, std::to_string(value)); }
  void Flag(const char* key, bool value) { Text(key, value ? "1" : "0"); }
  void Id(const char* key, const Guid& id) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (const uint8_t b : id) {
      hex += kHex[b >> 4];
      hex += kHex[b & 0x0F];
    }
    Text(key, hex);
  }
  // Moves the text out, so it has to be the last call on a Writer.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

using Section = std::map<std::string, std::string, std::less<>>;

// Typed view of one parsed section. It holds a reference, so the section map must outlive it. An
// absent key reads as an empty string, which the conversions turn into 0, false or an all-zero id.
class Reader {
 public:
  explicit Reader(const Section& s) : s_(s) {}
  std::string Text(std::string_view key) const {
    const auto it = s_.find(key);
    return it == s_.end() ? std::string() : it->second;
  }
  int64_t Number(std::string_view key) const {
    const std::string t = Text(key);
    // strtoll stops at the first character that is no digit, so "12abc" gives 12, and a number too
    // large for 64 bits is clamped to the largest value.
    const int64_t v = std::strtoll(t.c_str(), nullptr, 10);
    return v < 0 ? 0 : v;
  }
  // Keeps only the low 32 bits: 4294967297 reads as 1.
  uint32_t U32(std::string_view key) const { return static_cast<uint32_t>(Number(key)); }
  bool Flag(std::string_view key) const { return Number(key) != 0; }
  Guid Id(std::string_view key) const {
    Guid id{};
    const std::string t = Text(key);
    // All or nothing: a wrong length, or a pair such as "4G" where strtoul stops after one
    // character, gives an all-zero id and never a half-filled one.
    if (t.size() != 32) return id;
    for (size_t i = 0; i < 16; ++i) {
      const std::string byte = t.substr(2 * i, 2);
      char* end = nullptr;
      const unsigned long v = std::strtoul(byte.c_str(), &end, 16);
      if (end != byte.c_str() + 2) return Guid{};
      id[i] = static_cast<uint8_t>(v);
    }
    return id;
  }

 private:
  const Section& s_;
};

}  // namespace

// A field added here needs its counterpart in ParseDownloadState, under the same key and in the
// same section.
std::string FormatDownloadState(const DownloadState& d) {
  Writer w;
  w.Section("Download");
  w.Flag("Active", d.active);
  w.Flag("Dead", d.dead);
  w.Text("Name", d.name);
  w.Number("Completed", d.completed);
  w.Number("FileLength", d.fileLength);
  w.Text("FilePath", d.filePath);
  w.Text("PartialPath", d.partialPath);
  w.Number("Overlap", d.overlap);
  w.Number("StopPos", d.stopPos);
  w.Text("Sha1Hash", d.sha1);
  w.Text("BitprintHash", d.bitprint);
  w.Text("Search", d.search);
  w.Id("SearchGuid", d.searchGuid);
  w.Number("FamilyAge", d.familyAge);
  w.Number("AvgSpeed", d.avgSpeed);
  // The numbers follow the vector's order, which is how the parser restores that order.
  for (size_t n = 0; n < d.chunks.size(); ++n) {
    const ChunkState& c = d.chunks[n];
    w.Section("Chunk" + std::to_string(n));
    w.Text("Name", c.name);
    w.Text("Path", c.path);
    w.Text("Sha1Hash", c.sha1);
    w.Number("StartPos", c.startPos);
    w.Number("FileLength", c.fileLength);
    w.Number("BytesCompleted", c.bytesCompleted);
    w.Number("OverlapBytes", c.overlapBytes);
    w.Number("ChunkColor", c.chunkColor);
    w.Number("HostFamily", c.hostFamily);
  }
  for (size_t n = 0; n < d.hosts.size(); ++n) {
    const HostState& h = d.hosts[n];
    w.Section("Host" + std::to_string(n));
    w.Text("Name", h.name);
    w.Text("Sha1Hash", h.sha1);
    w.Text("BitprintHash", h.bitprint);
    w.Number("FileIndex", h.fileIndex);
    w.Number("Size", h.size);
    w.Text("Host", h.host);
    w.Number("Port", h.port);
    w.Number("Speed", h.speed);
    w.Text("Vendor", h.vendor);
    w.Flag("Firewall", h.firewall);
    w.Flag("OpenSlots", h.openSlots);
    w.Flag("Busy", h.busy);
    w.Flag("Stable", h.stable);
    w.Flag("ActualSpeed", h.actualSpeed);
    w.Id("PushID", h.pushId);
  }
  return w.Take();
}

std::optional<DownloadState> ParseDownloadState(std::string_view text) {
  // Sections by name; in each the first value of a key counts.
  std::map<std::string, Section, std::less<>> sections;
  // Points into the map while further sections are added, which is sound because std::map never
  // moves its elements.
  Section* current = nullptr;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line feed still counts; the next start then lies past the end and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A header seen twice reopens the same section, so its later lines add to the earlier ones.
      current = &sections[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    const size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    // Splits at the first equals sign, so "Name=a=b.mp3" keeps "a=b.mp3" as its value. try_emplace
    // leaves an existing key alone.
    current->try_emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  const auto download = sections.find("Download");
  if (download == sections.end()) return std::nullopt;
  const Reader r(download->second);
  DownloadState d;
  d.active = r.Flag("Active");
  d.dead = r.Flag("Dead");
  d.name = r.Text("Name");
  d.completed = r.Number("Completed");
  d.fileLength = r.Number("FileLength");
  d.filePath = r.Text("FilePath");
  d.partialPath = r.Text("PartialPath");
  d.overlap = r.Number("Overlap");
  d.stopPos = r.Number("StopPos");
  d.sha1 = r.Text("Sha1Hash");
  d.bitprint = r.Text("BitprintHash");
  d.search = r.Text("Search");
  d.searchGuid = r.Id("SearchGuid");
  d.familyAge = r.Number("FamilyAge");
  d.avgSpeed = r.U32("AvgSpeed");
  for (size_t n = 0;; ++n) {
    const auto s = sections.find("Chunk" + std::to_string(n));
    // The first missing number ends the list: with Chunk0, Chunk1 and Chunk3 present, Chunk3 is
    // ignored.
    if (s == sections.end()) break;
    const Reader c(s->second);
    // The braces fill ChunkState by position. Several neighbours are int64_t, so a changed field
    // order there would still compile and mix up the values.
    d.chunks.push_back({c.Text("Name"), c.Text("Path"), c.Text("Sha1Hash"), c.Number("StartPos"),
                        c.Number("FileLength"), c.Number("BytesCompleted"),
                        c.Number("OverlapBytes"), c.U32("ChunkColor"), c.Number("HostFamily")});
  }
  for (size_t n = 0;; ++n) {
    const auto s = sections.find("Host" + std::to_string(n));
    if (s == sections.end()) break;
    const Reader h(s->second);
    HostState host;
    host.name = h.Text("Name");
    host.sha1 = h.Text("Sha1Hash");
    host.bitprint = h.Text("BitprintHash");
    host.fileIndex = h.U32("FileIndex");
    host.size = h.Number("Size");
    host.host = h.Text("Host");
    // Keeps the port within 0 to 65535 by dropping higher bits: 70000 becomes 4464.
    host.port = static_cast<int>(h.Number("Port") & 0xFFFF);
    host.speed = h.U32("Speed");
    host.vendor = h.Text("Vendor");
    host.firewall = h.Flag("Firewall");
    host.openSlots = h.Flag("OpenSlots");
    host.busy = h.Flag("Busy");
    host.stable = h.Flag("Stable");
    host.actualSpeed = h.Flag("ActualSpeed");
    host.pushId = h.Id("PushID");
    d.hosts.push_back(std::move(host));
  }
  return d;
}

bool WriteDownloadState(const std::filesystem::path& path, const DownloadState& state) {
  return WriteFileAtomic(path, FormatDownloadState(state));
}

// An unreadable file and a text without the main section both give nullopt, so the caller cannot
// tell them apart.
std::optional<DownloadState> ReadDownloadState(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadFile(path, 16u << 20);
  if (!text) return std::nullopt;
  return ParseDownloadState(*text);
}

}  // namespace mirelune
