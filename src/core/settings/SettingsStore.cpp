/*
 * Keeps named keys with their number and text values in memory and mirrors them in one text file.
 * The constructor parses the file once; afterwards queries are answered from memory. Each method
 * that alters something ends in Changed, which rewrites the complete file through Serialize and
 * Flush unless a batch is open. Quote and Unquote must stay exact inverses, as must Serialize and
 * Parse, or values change from one start to the next.
 */
#include "core/settings/SettingsStore.h"

#include <cstdio>

#include "core/common/FileUtil.h"
#include "core/common/Trace.h"
#include "core/settings/UserDirectory.h"

namespace mirelune {
namespace {

// Store file layout, one line each:
//   [Software\Mirelune\Option]
//   "proxy_port"=dword:00000050
//   "proxy_addr"="text with \"escapes\""
// Names and texts are quoted; backslash, quote and every control byte (NUL included) are
// escaped, so any byte string reads back as it was. Keys stand bare between the brackets.
constexpr std::string_view kHeader = "; Mirelune per-user settings. Written by the program.\n";

// The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, are not taken for
// control bytes; they are written as they are.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Exactly large enough for a backslash, the x, two digits and the terminator.
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Takes both letter cases, although the store itself writes lower case; -1 marks a character that
// is no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at the start of `s`; advances `s` past it.
std::optional<std::string> Unquote(std::string_view& s) {
  // `s` moves only on success, to just behind the closing quote. A missing end quote, an unknown
  // escape or a cut-off one gives nullopt.
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') {
      s.remove_prefix(i);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 2 > s.size()) return std::nullopt;
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make one byte: "1f" gives 1 * 16 + 15 = 31.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// Names that differ only in ASCII case are equivalent, since neither sorts before the other:
// "Option" and "option" fold to the same bytes and have equal length. When one name is the
// beginning of the other, the shorter sorts first.
bool SettingsStore::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  // ASCII letters fold; every other byte, NUL included, counts as itself (a C-string comparison
  // would stop at a NUL and merge names that differ after it).
  auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// If no text can be read, the store starts empty, and nothing is written until the first change.
// Lines that Parse skipped are not kept, so the next write drops them from the file.
SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  if (auto text = ReadFile(file_)) {
    if (!Parse(*text))
      Trace("SettingsStore: %s has unreadable lines; they were skipped", file_.c_str());
  }
}

std::filesystem::path SettingsStore::DefaultFile() { return UserDirectory() / "settings.reg"; }

bool SettingsStore::KeyExists(std::string_view key) const { return keys_.find(key) != keys_.end(); }

bool SettingsStore::CreateKey(std::string_view key) {
  // A key is written bare on its own line: a line break in it could not be read back.
  if (key.empty() || key.find('\n') != std::string_view::npos) return false;
  // An existing key counts as success, keeps its values and causes no write.
  if (KeyExists(key)) return true;
  keys_.emplace(std::string(key), Values{});
  return Changed();
}

// False means either that the key was absent or that the file could not be written; in the second
// case the key is already gone from memory.
bool SettingsStore::DeleteKey(std::string_view key) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return Changed();
}

std::optional<StoreValue> SettingsStore::Query(std::string_view key, std::string_view name) const {
  auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

// Does not create the key: a caller has to use CreateKey first. An equal value returns early and
// so spares a rewrite of the file.
bool SettingsStore::Set(std::string_view key, std::string_view name, StoreValue value) {
  auto k = keys_.find(key);
  if (k == keys_.end()) return false;
  auto v = k->second.find(name);
  if (v != k->second.end()) {
    if (v->second == value) return true;
    v->second = std::move(value);
  } else {
    k->second.emplace(std::string(name), std::move(value));
  }
  return Changed();
}

bool SettingsStore::DeleteValue(std::string_view key, std::string_view name) {
  auto k = keys_.find(key);
  if (k == keys_.end()) return false;
  auto v = k->second.find(name);
  if (v == k->second.end()) return false;
  k->second.erase(v);
  return Changed();
}

// Called after the change has been made in memory. Inside a batch, true means only that the change
// was accepted, not that it has reached the file.
bool SettingsStore::Changed() {
  dirty_ = true;
  if (batchDepth_ > 0) return true;
  return Flush();
}

bool SettingsStore::Flush() {
  std::error_code ec;
  // Its error is not looked at, because a missing directory makes the write below fail anyway.
  std::filesystem::create_directories(file_.parent_path(), ec);
  // Protected passwords live here too: readable by the user alone.
  if (!WriteFileAtomic(file_, Serialize(), 0600)) {
    Trace("SettingsStore: cannot write %s", file_.c_str());
    return false;
  }
  // Cleared only after a successful write, so a failed one leaves the changes marked as unsaved.
  dirty_ = false;
  return true;
}

std::string SettingsStore::Serialize() const {
  std::string out(kHeader);
  for (const auto& [key, values] : keys_) {
    out += '[';
    out += key;
    out += "]\n";
    for (const auto& [name, value] : values) {
      out += Quote(name);
      if (value.kind == StoreValue::Kind::Number) {
        char buf[24];
        // Always eight digits, because Parse accepts no other length; 80 becomes 00000050. The
        // text needs 17 bytes with its terminator, which fits the buffer.
        std::snprintf(buf, sizeof buf, "=dword:%08x\n", value.number);
        out += buf;
      } else {
        out += '=';
        out += Quote(value.text);
        out += '\n';
      }
    }
    out += '\n';
  }
  return out;
}

// Replaces the whole content. A bad line is skipped and makes the result false, but reading goes
// on, so one damaged line does not cost the others.
bool SettingsStore::Parse(std::string_view text) {
  keys_.clear();
  bool clean = true;
  Values* current = nullptr;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    // Without a line break `eol` is npos, and the rest of the text is the last line.
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      // Fewer than three characters would mean an empty key, which CreateKey refuses as well.
      if (line.size() < 3 || line.back() != ']') {
        clean = false;
        // The values below a bad header belong to an unknown key; with no current key they are
        // skipped instead of landing in the one before.
        current = nullptr;
        continue;
      }
      std::string key(line.substr(1, line.size() - 2));
      // A header that appears twice continues the same key, and a repeated name then takes the
      // later value.
      current = &keys_[key];
      continue;
    }

    std::string_view rest = line;
    auto name = Unquote(rest);
    if (!current || !name || rest.empty() || rest.front() != '=') {
      clean = false;
      continue;
    }
    rest.remove_prefix(1);
    if (rest.starts_with("dword:")) {
      rest.remove_prefix(6);
      uint32_t n = 0;
      // Eight digits fill 32 bits exactly. With more, `n` would wrap, but such a line is rejected
      // before `n` is used.
      bool ok = rest.size() == 8;
      for (char c : rest) {
        int d = HexDigit(c);
        if (d < 0) ok = false;
        n = n * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
      }
      if (!ok) {
        clean = false;
        continue;
      }
      (*current)[*name] = StoreValue::Number(n);
    } else if (auto value = Unquote(rest); value && rest.empty()) {
      (*current)[*name] = StoreValue::Text(std::move(*value));
    } else {
      clean = false;
    }
  }
  return clean;
}

}  // namespace mirelune
