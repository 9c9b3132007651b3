/*
 * Builds the web server's error answers, date texts and directory listings as strings. An error
 * goes through TextOf, which picks the texts for its WebError, and WebErrorPage joins them into
 * header and page. DirectoryListingHtml reads the directory, sorts the names and writes one table
 * row per entry, with names passing through UrlEscape and HtmlEscape before they reach the markup.
 * Nothing is kept between calls: the functions work on their arguments and on constant tables.
 */
#include "core/web/WebPages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/app/Version.h"

namespace mirelune {
namespace {

// Indexed by tm_wday, where 0 is Sunday. The views cover whole string literals, so data() ends in
// a null and can go to %s; a view cut from a longer text could not.
constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kServerLine = "Server: " MIRELUNE_PRODUCT_TOKEN "\r\n";
// Differs from kServerLine only by the space before the line end; TextOf chooses between the two
// for each error.
constexpr std::string_view kServerLineSpace = "Server: " MIRELUNE_PRODUCT_TOKEN " \r\n";
constexpr std::string_view kUnauthorizedParagraph =
    "<p>This server could not verify that you are authorized to access the document requested. "
    "Either you supplied the wrong credentials (e.g., bad password), or your browser doesn't "
    "understand how to supply the credentials required.";

// The views point at string literals, so a PageText stays valid after TextOf returns.
struct PageText {
  std::string_view statusLine;
  std::string_view serverLine;
  std::string_view title;
  std::string_view message;
};

// The number in each status line has to agree with WebErrorStatus, which keeps its own switch; a
// new WebError needs a case in both.
PageText TextOf(WebError error) {
  switch (error) {
    case WebError::kBadRequest:
      return {"HTTP/1.0 400\r\n", kServerLine, "Bad Request", "Bad Request\r\n"};
    case WebError::kBadRequestTwoTokens:
      return {"HTTP/1.0 400\r\n", kServerLineSpace, "Bad Request", "Bad Request\r\n"};
    case WebError::kNotImplemented:
      return {"HTTP/1.0 501\r\n", kServerLineSpace, "501 Method Not Implemented",
              "501 Method Not Implemented\r\n"};
    case WebError::kUnauthorized:
      return {"HTTP/1.0 401 Authorization Required\r\n", kServerLine, "401 Unauthorized",
              "Error 401: Authorization Required\r\n"};
    case WebError::kForbidden:
      return {"HTTP/1.0 403\r\n", kServerLine, "403 Forbidden", "Error 403: File is Protected\r\n"};
    case WebError::kNotFound:
      return {"HTTP/1.0 404\r\n", kServerLine, "404 Page Not Found", "Error 404: Page Not Found\r\n"};
    case WebError::kTooLarge:
      return {"HTTP/1.0 413\r\n", kServerLine, "413 Request Entity Too Large",
              "Error 413: Request Entity Too Large\r\n"};
    case WebError::kBadGateway:
      return {"HTTP/1.0 502\r\n", kServerLine, "502 Bad Gateway", "Error 502: Bad Gateway\r\n"};
    case WebError::kGatewayTimeout:
      return {"HTTP/1.0 504\r\n", kServerLine, "504 Gateway Timeout",
              "Error 504: Gateway Timeout\r\n"};
    case WebError::kUnavailable:
      return {"HTTP/1.0 503\r\n", kServerLine, "503 Service Unavailable",
              "Error 503: Too Many Connections\r\n"};
  }
  // Reached only by a value outside the enum; the views are then empty and the answer has no
  // status line.
  return {};
}

// Appends five cells: weekday, day, month, year and time. The cells are left unclosed, as in the
// rest of the table. The tm must have tm_wday and tm_mon in range, since they index the name
// tables.
void AppendTimeCells(std::string& out, const std::tm& tm) {
  char cells[96];
  std::snprintf(cells, sizeof cells, "<td>%s<td>%02d<td>%s<td>%04d<td>%02d:%02d:%02d\r\n",
                kWeekdays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out += cells;
}

std::string TypeDescription(const std::string& name) {
  const size_t dot = name.rfind('.');
  // No extension to show: "README" has no dot, ".profile" has only a leading one, and "notes." has
  // nothing after it.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "File";
  // Only the part after the last dot counts, so "backup.tar.gz" gives "GZ File". Upper-casing
  // touches ASCII letters alone and comes before the escaping, which would otherwise have its
  // entity names changed too.
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return HtmlEscape(ext) + " File";
}

}  // namespace

int WebErrorStatus(WebError error) {
  switch (error) {
    case WebError::kBadRequest:
    case WebError::kBadRequestTwoTokens: return 400;
    case WebError::kNotImplemented: return 501;
    case WebError::kUnauthorized: return 401;
    case WebError::kForbidden: return 403;
    case WebError::kNotFound: return 404;
    case WebError::kTooLarge: return 413;
    case WebError::kBadGateway: return 502;
    case WebError::kGatewayTimeout: return 504;
    case WebError::kUnavailable:
      return 503;
  }
  return 500;
}

std::string WebErrorPage(WebError error, std::string_view realm) {
  const PageText t = TextOf(error);
  std::string page(t.statusLine);
  // The challenge has to come before the blank line that ends the header, so it is written here
  // and not with the page text.
  if (error == WebError::kUnauthorized) {
    page += "WWW-Authenticate: Basic realm=\"";
    page += realm;
    page += "\"\r\n";
  }
  page += t.serverLine;
  page += "Content-type:text/html\r\n\r\n";
  page += "<HTML>\r\n";
  page += "<HEAD><TITLE>Gnutella HTTP Server: ";
  page += t.title;
  page += "</TITLE></HEAD>\r\n";
  page += "<BODY>\r\n";
  page += "<H1>Gnutella</H1>\r\n";
  page += t.message;
  if (error == WebError::kUnauthorized) page += kUnauthorizedParagraph;
  page += "</BODY></HTML>\r\n\r\n";
  return page;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  // gmtime_r fills the caller's tm, so threads building answers at the same time share no buffer.
  // The names come from the tables above and stay English whatever the locale.
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kWeekdays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once and the output is never rescanned, so the "&" of an
  // entity just written is not escaped again. Escaping a text twice would show the entities to the
  // reader.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlEscape(std::string_view text) {
  static constexpr std::string_view kKeep = "-._~/!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte above 127 would be negative and the shift below would index
    // outside kHex. The two UTF-8 bytes C3 A9 become "%C3%A9".
    const auto u = static_cast<unsigned char>(c);
    // A "/" stays as it is, so whole paths can be passed. "&" and "'" stay too, which is why links
    // also go through HtmlEscape before they enter an attribute.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        kKeep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string DirectoryListingHtml(
    const std::filesystem::path& directory, std::string_view requestPath,
    const std::function<bool(const std::filesystem::directory_entry&)>& hide) {
  const std::string title = HtmlEscape(requestPath);
  std::string out = "<html>\n<head>\n<title>Index of " + title +
                    "</title>\n</head>\n<body>\n<h1>Index of " + title + "</h1>\n<table>\n";
  out += "<hr><td><b>Name</b><td><b>Size</b><td><td><b>Date</b><td><td><td><td><td>"
         "<b>Description</b><td>\n<hr><tr>\n";
  if (requestPath != "/") {
    // Keeps everything up to and including the last slash: "/music/live" gives "/music/", and
    // "/music" gives "/".
    const std::string_view parent = requestPath.substr(0, requestPath.rfind('/') + 1);
    out += "<td><a href=\"" + HtmlEscape(UrlEscape(parent)) +
           "\">Parent Folder</a><td><td><td><td><td><td><td><td>File Folder<tr>";
  }

  // Sorted by name: the order of a directory's entries on disk means nothing to a reader.
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  // The error_code overloads keep a failed read from throwing. A directory that cannot be opened
  // gives a listing without entries, and an error midway keeps the entries gathered so far.
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!hide || !hide(*it)) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());

  for (const std::filesystem::path& entry : entries) {
    const std::string name = entry.filename().string();
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is listed as a folder. When it fails,
    // as for a link whose target is gone, the entry still gets a row, without size or date.
    const bool known = ::stat(entry.c_str(), &st) == 0;
    const bool isDirectory = known && S_ISDIR(st.st_mode);
    const std::string link = HtmlEscape(UrlEscape(name));
    out += "<td><a href=\"" + link + (isDirectory ? "/" : "") + "\">" + HtmlEscape(name) + "</a>";
    if (isDirectory) {
      out += "<td><td><td><td><td><td><td>";
      out += "<td>File Folder";
    } else {
      if (known) {
        const auto bytes = static_cast<long long>(st.st_size);
        char size[64];
        // Sizes are in units of 1000 bytes and cut, not rounded: 999 is shown as 999 with an empty
        // unit cell, 1999 as 1 KB.
        if (bytes / 1000 != 0) {
          std::snprintf(size, sizeof size, "<td>%lld<td>KB", bytes / 1000);
        } else {
          std::snprintf(size, sizeof size, "<td>%lld<td>", bytes);
        }
        out += size;
        std::tm tm{};
        gmtime_r(&st.st_mtime, &tm);
        AppendTimeCells(out, tm);
      } else {
        // Seven empty cells stand in for the two size cells and the five of AppendTimeCells, so
        // the description stays in its column.
        out += "<td><td><td><td><td><td><td>";
      }
      out += "<td>" + TypeDescription(name);
    }
    out += "\n<tr>\n";
  }
  out += "\n</table>\n</body>\n</html>";
  return out;
}

}  // namespace mirelune
