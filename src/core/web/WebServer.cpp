/*
 * Turns the text of one request into a finished answer without touching a socket. The request path
 * is decoded and mapped below the root, links are resolved, a directory becomes a redirect, an
 * index file or a listing, and the password files are consulted before content is read or a
 * program is run. A static file is only named in the answer, while a CGI program's output is split
 * into header and body here. The steps depend on their order, since the password check walks up
 * from the final path. Working data stays in locals, and the configuration is only read after
 * construction.
 */
#include "core/web/WebServer.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "core/app/Version.h"
#include "core/web/CgiRunner.h"
#include "core/web/Htpasswd.h"
#include "core/web/MimeTable.h"
#include "core/web/WebPages.h"
#include "core/web/WebRequest.h"

namespace mirelune {
namespace {

constexpr size_t kLongestPath = 260;
constexpr size_t kCgiEnvironmentBudget = 30000;
constexpr std::string_view kFixedPath = "/usr/local/bin:/usr/bin:/bin";

WebResponse Error(WebError error, std::string_view realm = {}) {
  WebResponse r;
  r.result = WebResponse::kComplete;
  r.header = WebErrorPage(error, realm);
  r.status = WebErrorStatus(error);
  return r;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request path as it names a file under the root: "/" separators, always a leading "/",
// percent escapes decoded once, no component that begins with "..".
struct MappedPath {
  std::string path;
  bool trailingSlash = false;
};

std::optional<MappedPath> MapPath(std::string_view raw) {
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape needs two hex digits after the percent sign; anything else is copied as it stands.
    // "%41" gives "A" (4 * 16 + 1 = 65), while "%4" at the end or "%zz" stays literal.
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
        HexValue(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  // The checks below work on the decoded text, so an escaped control character, backslash or dot
  // is treated like a plain one: "/%2e%2e/a" and "\..\a" both end as "/--/a".
  MappedPath m;
  std::string& p = m.path;
  for (char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    // No zero byte, line end or other control character reaches a file name or a header.
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    p += c == '\\' ? '/' : c;
  }
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  // The slash is taken off but remembered, because the handler redirects a directory asked for
  // without one. "/docs/" gives "/docs" with the flag set; the root stays "/" and counts as having
  // one.
  if (p.size() > 1 && p.back() == '/') {
    p.pop_back();
    m.trailingSlash = true;
  } else if (p == "/") {
    m.trailingSlash = true;
  }
  // Every component that begins with ".." gets "--" in place of those dots.
  for (size_t i = 0; i + 3 <= p.size(); ++i) {
    if (p[i] == '/' && p[i + 1] == '.' && p[i + 2] == '.') {
      p[i + 1] = '-';
      p[i + 2] = '-';
    }
  }
  if (p.size() > kLongestPath) p.resize(kLongestPath);
  return m;
}

std::string BackslashForm(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string_view LastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view LastExtension(std::string_view path) {
  const std::string_view name = LastComponent(path);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool IsDirectory(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow a link, so a password file that is a dangling link still counts as present
// and ends the search further up.
bool EntryExists(const std::string& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0;
}

// Empty when the path does not resolve, which callers read as missing. With a null buffer realpath
// allocates the result, so it must be freed here.
std::string Realpath(const std::string& file) {
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string Status200(std::string_view type, const std::optional<std::time_t>& modified,
                      uint64_t length) {
  std::string h = "HTTP/1.0 200 ok \r\n";
  h += "Content-Type: ";
  h += type;
  h += "\r\n";
  h += "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
  if (modified) h += "Last-Modified: " + HttpDate(*modified) + "\r\n";
  h += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  return h;
}

std::optional<std::time_t> ModifiedTime(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

// A name with a slash, or one found in no directory, comes back unchanged, so a result is no proof
// that the program exists.
std::string FindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string dirs = env != nullptr && *env != '\0' ? env : std::string(kFixedPath);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// The interpreter a "#!" line names: its first word's last component ("env X" names X).
std::string ShebangInterpreter(std::string_view line) {
  if (line.substr(0, 2) != "#!") return {};
  line.remove_prefix(2);
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  auto base = [](std::string_view w) {
    const size_t s = w.find_last_of("/\\");
    std::string out(s == std::string_view::npos ? w : w.substr(s + 1));
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  if (words.empty()) return {};
  std::string first = base(words[0]);
  if (first == "env") {
    // Options of env are stepped over: "#!/usr/bin/env -S python3" gives "python3".
    for (size_t w = 1; w < words.size(); ++w) {
      if (words[w].front() != '-') return base(words[w]);
    }
    return {};
  }
  return first;
}

// The CGI header as sent: every line end made CR LF.
std::string NormalizeLineEnds(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF pair is dropped because the LF after it writes both; otherwise the line
    // would end in CR CR LF. A CR standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Falls back to 200 when no positive number can be read. "HTTP/1.1 404 Not Found" has its first
// space at 8, so characters 9 to 11 give 404.
int StatusOfCgiHeader(std::string_view header) {
  // "HTTP/1.x NNN ...": the number after the first space.
  const size_t space = header.find(' ');
  if (space == std::string_view::npos) return 200;
  const int status = std::atoi(std::string(header.substr(space + 1, 3)).c_str());
  return status > 0 ? status : 200;
}

}  // namespace

// The root is made canonical because HandleWebRequest compares it with resolved file names. With a
// root that is itself a link, say /www to /data/www, files resolve below /data/www and would seem
// to lie outside. If it cannot be resolved, it stays as given.
WebServer::WebServer(WebServerConfig config) : config_(std::move(config)) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(config_.root, ec);
  if (!ec) config_.root = canonical;
}

WebResponse WebServer::HandleWebRequest(std::string_view requestText,
                                        const std::function<bool()>& stop) const {
  const WebRequest request = ParseWebRequest(requestText);
  if (request.error == WebRequest::Error::kNoMethod) return Error(WebError::kBadRequest);
  if (request.error == WebRequest::Error::kNoPathEnd) return Error(WebError::kBadRequestTwoTokens);
  const std::string_view method = request.method;
  const bool head = method.substr(0, 4) == "HEAD";
  if (method.substr(0, 3) != "GET" && !head && method.substr(0, 4) != "POST") {
    return Error(WebError::kNotImplemented);
  }

  std::optional<MappedPath> mapped = MapPath(request.path);
  if (!mapped) return Error(WebError::kBadRequest);
  std::string path = mapped->path;
  const std::string root = config_.root.string();
  const std::string rootPrefix = root == "/" ? std::string() : root;
  auto fileOf = [&](const std::string& p) { return p == "/" ? root : rootPrefix + p; };

  // The last name resolved and where it led: the target is resolved once for both checks below.
  std::string resolvedName;
  std::string resolved;
  // Returns a reference into a one-entry cache, so a call with another name overwrites what an
  // earlier caller still holds.
  auto resolve = [&](const std::string& name) -> const std::string& {
    if (name != resolvedName || resolvedName.empty()) {
      resolvedName = name;
      resolved = Realpath(name);
    }
    return resolved;
  };
  // Whatever the links on the way, the target must resolve to a place inside the root.
  auto leavesRoot = [&](const std::string& file) {
    const std::string& real = resolve(file);
    if (real.empty()) return false;  // missing: answered as such further on
    // The slash after the prefix is tested too: with the root /srv/www, the file /srv/www2/a
    // shares the first 8 characters but has "2" where the slash must be.
    return !(real == root || (real.size() > rootPrefix.size() &&
                              real.compare(0, rootPrefix.size(), rootPrefix) == 0 &&
                              real[rootPrefix.size()] == '/'));
  };
  std::string file = fileOf(path);
  if (leavesRoot(file)) return Error(WebError::kForbidden);

  bool listing = false;
  if (IsDirectory(file)) {
    // Without the final slash a browser would resolve a relative link "a.html" in /docs as
    // /a.html; the redirect to /docs/ makes it /docs/a.html.
    if (!mapped->trailingSlash) {
      WebResponse r;
      r.result = WebResponse::kComplete;
      r.status = 302;
      r.header = "HTTP/1.0 302 Moved Temporarily\r\nServer: " MIRELUNE_PRODUCT_TOKEN "\r\n"
                 "Content-type:text/html\r\nLocation: " +
                 UrlEscape(path) + "/\r\n\r\n";
      return r;
    }
    const std::string base = path == "/" ? std::string() : path;
    if (IsRegularFile(fileOf(base + "/index.htm"))) {
      path = base + "/index.htm";
    } else if (IsRegularFile(fileOf(base + "/index.html"))) {
      path = base + "/index.html";
    } else {
      listing = true;
    }
    file = fileOf(path);
    // Checked again because the index file may itself be a link that leads out of the root.
    if (leavesRoot(file)) return Error(WebError::kForbidden);
  }

  // Access: the deepest password file on the way decides. A listing is guarded by the file in
  // its own directory as well.
  {
    // A file's search starts in its directory, a listing's in the listed directory itself. For
    // /a/b/c.html the order is /a/b, /a, then the root, which is the empty string here. It runs
    // before the file is opened, so a refused request for a missing file gets 401, not 404.
    std::string dir = listing ? path : path.substr(0, path.rfind('/'));
    if (dir == "/") dir.clear();
    while (true) {
      const std::string passwordFile = rootPrefix + dir + "/" + config_.passwordFileName;
      if (EntryExists(passwordFile)) {
        const PasswordVerdict v = CheckPasswordFile(passwordFile, request.authorization);
        if (v == PasswordVerdict::kRefused) {
          std::string realm = std::string(kProgramName) + "+" + BackslashForm(path);
          std::string quoted;
          for (char c : realm) quoted += c == '"' ? std::string("%22") : std::string(1, c);
          return Error(WebError::kUnauthorized, quoted);
        }
        // A password file that cannot be read protects its tree as much as one that refuses.
        if (v == PasswordVerdict::kUnreadable) return Error(WebError::kForbidden);
        break;
      }
      if (dir.empty()) break;
      dir = dir.substr(0, dir.rfind('/'));
    }
  }
  if (!listing) {
    const std::string& real = resolve(file);
    // Both names are compared, so the password file is not served through a symbolic link with
    // another name either.
    if (LastComponent(path) == config_.passwordFileName ||
        (!real.empty() && LastComponent(real) == config_.passwordFileName)) {
      return Error(WebError::kForbidden);
    }
  }

  if (listing) {
    const std::string& passwordName = config_.passwordFileName;
    // The directory resolved inside the root above, so an entry that is no link is inside too:
    // only links need resolving.
    auto hide = [&](const std::filesystem::directory_entry& entry) {
      if (entry.path().filename() == passwordName) return true;
      std::error_code ec;
      return entry.is_symlink(ec) && leavesRoot(entry.path().string());
    };
    WebResponse r;
    r.body = DirectoryListingHtml(file, path, hide);
    r.header = Status200("text/html", std::nullopt, r.body.size());
    r.status = 200;
    r.result = head ? WebResponse::kHead : WebResponse::kNormal;
    if (head) r.body.clear();
    return r;
  }

  // This is a view into path, so path must not change from here on.
  const std::string_view ext = LastExtension(path);
  const bool cgi = ext == ".php" || ext == ".php3" ||
                   (path.size() >= 8 && strncasecmp(path.c_str(), "/cgi-bin", 8) == 0);
  if (!cgi) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(file.c_str(), R_OK) != 0) {
      return Error(WebError::kNotFound);
    }
    WebResponse r;
    r.header = Status200(MimeTypeFor(LastComponent(path)), st.st_mtime,
                         static_cast<uint64_t>(st.st_size));
    r.file = file;
    r.fileLength = static_cast<uint64_t>(st.st_size);
    r.status = 200;
    r.result = head ? WebResponse::kHead : WebResponse::kNormal;
    return r;
  }

  // CGI: a program (an executable ELF file) or a script run by its interpreter.
  std::ifstream in(file, std::ios::binary);
  if (!in || !IsRegularFile(file)) return Error(WebError::kNotFound);
  std::string start(kLongestPath + 2, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<size_t>(in.gcount()));
  in.close();

  CgiJob job;
  // The literal is split because the "E" would otherwise be read as a further digit of the hex
  // escape. An ELF file without execute permission falls through to the interpreter choice.
  if (start.compare(0, 4, "\x7f" "ELF") == 0 && ::access(file.c_str(), X_OK) == 0) {
    job.argv = {file};
  } else {
    std::string interpreter;
    if (ext == ".pl") interpreter = config_.perl;
    if (ext == ".py") interpreter = config_.python;
    if (ext == ".php" || ext == ".php3") interpreter = config_.php;
    // For other extensions the first line may choose: a .php file whose "#!" line names perl runs
    // under perl, not PHP. A file in /cgi-bin with no known extension depends on that line alone.
    if (ext != ".pl" && ext != ".py") {
      const std::string named = ShebangInterpreter(start.substr(0, start.find_first_of("\r\n")));
      if (named == "perl") interpreter = config_.perl;
      if (named == "python" || named == "python3") interpreter = config_.python;
    }
    if (interpreter.empty()) {
      WebResponse r;
      r.result = WebResponse::kCgiFailed;
      return r;
    }
    job.argv = {FindProgram(interpreter), file};
  }

  std::vector<std::string> env;
  // The list is built from nothing: only LANG and TZ are taken over from the server's own
  // environment.
  env.push_back("PATH=" + std::string(kFixedPath));
  if (const char* lang = std::getenv("LANG")) env.push_back("LANG=" + std::string(lang));
  env.push_back("SERVER_SOFTWARE=this");
  if (!config_.serverName.empty()) env.push_back("SERVER_NAME=" + config_.serverName);
  env.push_back("GATEWAY_INTERFACE=CGI/1.1");
  env.push_back("SERVER_PROTOCOL=HTTP/1.0");
  env.push_back("SERVER_PORT=" + std::to_string(config_.port));
  env.push_back("REQUEST_METHOD=" + request.method);
  if (!request.queryString.empty()) env.push_back("QUERY_STRING=" + request.queryString);
  if (!request.referer.empty()) env.push_back("HTTP_REFERER=" + request.referer);
  if (!request.userAgent.empty()) env.push_back("HTTP_USER_AGENT=" + request.userAgent);
  if (request.cookie) env.push_back("HTTP_COOKIE=" + *request.cookie);
  if (request.contentType) env.push_back("CONTENT_TYPE=" + *request.contentType);
  if (request.contentLength >= 0) {
    env.push_back("CONTENT_LENGTH=" + std::to_string(request.contentLength));
  }
  if (request.authorization) env.push_back("AUTH_TYPE=Basic");
  if (const char* tz = std::getenv("TZ")) env.push_back("TZ=" + std::string(tz));
  env.push_back("SCRIPT_NAME=" + path);
  env.push_back("SCRIPT_FILENAME=" + file);
  // Two arguments mean an interpreter and its script; a program has one. argv[0] went through
  // FindProgram, so the configured name must too before the two can match.
  if (job.argv.size() == 2 && job.argv[0] == FindProgram(config_.php)) {
    env.push_back("REDIRECT_STATUS=200");  // php-cgi runs nothing without it
  }
  job.environment = FitEnvironment(env, kCgiEnvironmentBudget);
  job.workingDirectory = std::filesystem::path(file).parent_path();
  if (request.body) job.input = *request.body;
  job.timeLimit = config_.cgiTimeLimit;
  job.outputCap = config_.cgiOutputCap;

  const CgiOutcome outcome = RunCgi(job, stop);
  // A stopped request returns the default answer, kInternal, so nothing is sent. Output cut at the
  // cap is still answered like that of a child that ended by itself.
  switch (outcome.end) {
    case CgiOutcome::End::kStartFailed: {
      WebResponse r;
      r.result = WebResponse::kCgiFailed;
      return r;
    }
    case CgiOutcome::End::kStopped: return WebResponse{};
    case CgiOutcome::End::kTimedOut: return Error(WebError::kGatewayTimeout);
    case CgiOutcome::End::kExited:
    case CgiOutcome::End::kCapped: break;
  }

  const std::string& output = outcome.output;
  size_t split = output.find("\r\n\r\n");
  size_t separator = 4;
  // Scripts may end their lines with a bare LF. "Content-Type: text/html\n\nHi" splits at 23 with
  // a separator of 2, leaving "Hi" as the body. Output without a blank line is answered as a bad
  // gateway.
  if (split == std::string::npos) {
    split = output.find("\n\n");
    separator = 2;
  }
  if (split == std::string::npos) return Error(WebError::kBadGateway);
  const std::string_view cgiHeader = std::string_view(output).substr(0, split);
  std::string_view body = std::string_view(output).substr(split + separator);
  body = body.substr(0, body.find('\0'));

  WebResponse r;
  r.cgi = true;
  // A script may write its own status line, which then takes the place of the default 200; a
  // header cannot hold two.
  const bool ownStatus = cgiHeader.substr(0, 5) == "HTTP/";
  if (!ownStatus) r.header = "HTTP/1.0 200 ok \r\n";
  r.header += NormalizeLineEnds(cgiHeader);
  r.header += "\r\n";
  r.header += "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
  if (auto modified = ModifiedTime(file)) r.header += "Last-Modified: " + HttpDate(*modified) + "\r\n";
  r.header += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r.status = ownStatus ? StatusOfCgiHeader(cgiHeader) : 200;
  r.result = head ? WebResponse::kHead : WebResponse::kNormal;
  // The script runs for HEAD as well, and its body is measured for Content-Length before it is
  // left out.
  if (!head) r.body = std::string(body);
  return r;
}

}  // namespace mirelune
