// The recommendation mail: one message to one recipient, sent through the configured mail server
// with libcurl's SMTP (EHLO, STARTTLS when the server offers it, AUTH LOGIN when an account is
// set, MAIL, RCPT, DATA). Every reply is checked; a failure carries the server's reply. Blocking:
// call it off the window thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirelune {

struct MailRequest {
  std::string server;  // host name or address of the mail server
  int port = 25;
  std::string user;  // empty: no AUTH
  std::string password;
  std::string from;  // plain addresses ("name@host")
  std::string to;
  std::string subject;                       // UTF-8
  std::string body;                          // UTF-8; any line breaks, sent as CR LF
  std::chrono::milliseconds timeout{30000};  // the whole conversation
  // Certificates (PEM) trusted for STARTTLS in place of the system's; empty: the system's.
  std::string caFile;
};

struct MailResult {
  bool ok = false;
  bool connected = false;  // false: the server was never reached
  // Empty when ok; kCannotConnect when no connection was made; otherwise what failed, followed
  // by the server's last reply when there was one.
  std::string error;
  // The server's refusal (its last 4xx or 5xx reply), else its last reply; one line, the lines
  // of a reply of several joined by spaces.
  std::string serverReply;
};

inline constexpr const char* kMailCannotConnect = "Server cannot be connected";
inline constexpr const char* kMailSent = "Message sent. ";
inline constexpr const char* kMailNoServer = "no mail server is set";

MailResult SendMail(const MailRequest& request);

// The recommendation mail's defaults: its subject, and its body - the text, then on the next line
// the installer's address on the home server (no such line without a home server).
inline constexpr const char* kRecommendationSubject = "Mirelune";
inline constexpr const char* kRecommendationText =
    "Your Friend recommend Mirelune to you. Mirelune can play song, movie and image. It can "
    "also search media files from internet.";
std::string RecommendationBody(std::string_view homeServer);

// The message as it goes out after DATA, before the transport's dot-doubling: From, To, Date,
// Subject, Message-ID and a text/plain UTF-8 header block, an empty line, the body with CR LF
// line breaks. Header values lose any CR and LF. `unixTime` gives the Date.
std::string ComposeMail(const MailRequest& request, long long unixTime);

// True for an address that can go between "<" and ">" of MAIL FROM / RCPT TO: not empty, one "@",
// no spaces, controls, angle brackets or line breaks.
bool IsMailAddress(std::string_view address);

}  // namespace mirelune
