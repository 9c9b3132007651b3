#include "core/tools/MailSender.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "core/common/Base64.h"
#include "core/common/Trace.h"
#include "core/net/NetBoundary.h"

namespace mirelune {
namespace {

std::once_flag g_curlInit;

// A header value on one line: every CR and LF becomes a space, so no value can start a header
// of its own.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A subject with other than ASCII goes as UTF-8 encoded words of at most 45 bytes each (60 base64
// characters, within the 75 an encoded word may have), cut between characters, one per line.
std::string EncodeSubject(const std::string& subject) {
  if (IsAscii(subject)) return subject;
  std::string out;
  size_t at = 0;
  while (at < subject.size()) {
    size_t end = std::min(at + 45, subject.size());
    // Back up to the start of a character: continuation bytes are 10xxxxxx.
    while (end < subject.size() && end > at + 1 &&
           (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64Encode(std::string_view(subject).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// Every line break of the text (CR LF, a lone CR or a lone LF) becomes CR LF.
std::string CrLfLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// RFC 5322 date in UTC, with English names whatever the program's locale.
std::string MailDate(long long unixTime) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string MessageId(const std::string& from, long long unixTime) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const size_t at = from.rfind('@');
  const std::string domain = at == std::string::npos ? "localhost" : from.substr(at + 1);
  char text[64];
  std::snprintf(text, sizeof text, "%llx.%08x.%u", unixTime, random(), counter.fetch_add(1));
  return "<" + std::string(text) + "@" + domain + ">";
}

struct Conversation {
  std::string message;
  size_t sent = 0;
  std::string partial;    // the reply lines seen so far of a reply not yet complete
  std::string lastReply;  // the last complete reply
  std::string refusal;    // the last reply with a 4xx or 5xx code
  bool anyReply = false;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* c = static_cast<Conversation*>(user);
  const size_t n = std::min(size * count, c->message.size() - c->sent);
  std::copy_n(c->message.data() + c->sent, n, buffer);
  c->sent += n;
  return n;
}

// The server's replies reach the debug callback as incoming header data, a line at a time. A
// reply ends with the line whose code is followed by a space; its continuation lines ("250-")
// are kept with it. The refusal is kept apart, so the goodbye that follows it does not hide it.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* c = static_cast<Conversation*>(user);
  std::string_view text(data, size);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) continue;
    c->anyReply = true;
    if (!c->partial.empty()) c->partial += " ";
    c->partial += line;
    if (line.size() < 4 || line[3] != '-') {
      c->lastReply = std::move(c->partial);
      c->partial.clear();
      if (c->lastReply[0] == '4' || c->lastReply[0] == '5') c->refusal = c->lastReply;
    }
  }
  return 0;
}

// Every address libcurl connects to passes the boundary.
curl_socket_t OnOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  NetVerdict verdict = CheckAddress(&address->addr);
  if (!verdict.allowed) {
    Trace("SMTP connect refused: %s", verdict.error.c_str());
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool NeverConnected(CURLcode rc) {
  return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
         rc == CURLE_COULDNT_RESOLVE_PROXY;
}

}  // namespace

bool IsMailAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  const size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string_view::npos)
    return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == '"' || c == '\\')
      return false;
  }
  return true;
}

std::string ComposeMail(const MailRequest& request, long long unixTime) {
  std::string m;
  m += "From: " + OneLine(request.from) + "\r\n";
  m += "To: " + OneLine(request.to) + "\r\n";
  m += "Date: " + MailDate(unixTime) + "\r\n";
  m += "Subject: " + EncodeSubject(OneLine(request.subject)) + "\r\n";
  m += "Message-ID: " + MessageId(OneLine(request.from), unixTime) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: 8bit\r\n";
  m += "\r\n";
  m += CrLfLines(request.body);
  if (m.size() < 2 || m.compare(m.size() - 2, 2, "\r\n") != 0) m += "\r\n";
  return m;
}

MailResult SendMail(const MailRequest& request) {
  MailResult result;
  if (request.server.empty()) {
    result.error = kMailNoServer;
    return result;
  }
  if (request.port <= 0 || request.port > 65535) {
    result.error = "the mail port is not valid";
    return result;
  }
  if (!IsMailAddress(request.from)) {
    result.error = "the sender address is not valid";
    return result;
  }
  if (!IsMailAddress(request.to)) {
    result.error = "the recipient address is not valid";
    return result;
  }
  NetVerdict verdict = CheckHost(request.server);
  if (!verdict.allowed) {
    Trace("SMTP server refused: %s", verdict.error.c_str());
    result.error = kMailCannotConnect;
    return result;
  }

  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    result.error = "the mail library could not be started";
    return result;
  }

  Conversation c;
  c.message = ComposeMail(request, static_cast<long long>(std::time(nullptr)));
  // A host with a colon is an IPv6 literal, bracketed in a URL.
  std::string host = request.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = "smtp://" + host + ":" + std::to_string(request.port);
  const std::string from = "<" + request.from + ">";
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + request.to + ">").c_str());

  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // STARTTLS when the server offers it (its certificate is then checked); plain otherwise.
  curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  if (!request.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.caFile.c_str());
  if (!request.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(c.message.size()));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, &c);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &c);
  if (request.timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }

  const CURLcode rc = curl_easy_perform(easy);
  curl_off_t connectTime = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
  curl_easy_setopt(easy, CURLOPT_PASSWORD, "");
  curl_slist_free_all(recipients);
  curl_easy_cleanup(easy);

  result.serverReply = c.refusal.empty() ? c.lastReply : c.refusal;
  result.connected = c.anyReply || (connectTime > 0 && !NeverConnected(rc));
  if (rc == CURLE_OK) {
    result.ok = true;
    return result;
  }
  if (!result.connected) {
    result.error = kMailCannotConnect;
    return result;
  }
  result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  if (!result.serverReply.empty()) result.error += " (the server said: " + result.serverReply + ")";
  return result;
}

std::string RecommendationBody(std::string_view homeServer) {
  while (!homeServer.empty() && (homeServer.front() == ' ' || homeServer.front() == '\t'))
    homeServer.remove_prefix(1);
  while (!homeServer.empty() &&
         (homeServer.back() == ' ' || homeServer.back() == '\t' || homeServer.back() == '/'))
    homeServer.remove_suffix(1);
  std::string body = kRecommendationText;
  if (!homeServer.empty()) body += "\n" + std::string(homeServer) + "/home/mirelune/setup.exe";
  return body;
}

}  // namespace mirelune
