/*
 * Builds the complete text of each HTTP answer an upload gives, as plain strings with no I/O and
 * no shared state. The success header is assembled field by field from an OkHeader, and the file's
 * bytes follow it separately. The refusals run through two steps: Page makes the HTML, then
 * HtmlAnswer puts the status line and headers in front of it. Text that came from the peer has to
 * pass through Escaped before it reaches Page.
 */
#include "core/gtransfer/UploadResponses.h"

#include "core/gnutella/wire/GnuIdentity.h"

namespace mirelune {
namespace {

std::string ServerLine() { return std::string("Server: ") + kGnuAgent + "\r\n"; }

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b&c
// becomes a&lt;b&amp;c.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Inserts its three arguments as they are, so a caller with outside text must escape it first.
std::string Page(std::string_view title, std::string_view heading, std::string_view sentence) {
  std::string page = "<HTML>\r\n<HEAD><TITLE>";
  page.append(title).append("</TITLE></HEAD>\r\n<BODY>\r\n<H1>");
  page.append(heading).append("</H1>\r\n");
  page.append(sentence).append("\r\n</BODY>\r\n</HTML>\r\n\r\n");
  return page;
}

// Status line, Server, the HTML content type, extra header lines, Content-Length, blank line,
// page.
std::string HtmlAnswer(std::string_view status, std::string_view extra, const std::string& page) {
  std::string text(status);
  text += "\r\n" + ServerLine() + "Content-type:text/html\r\nConnection: close\r\n";
  // `extra` must be empty or whole lines ending in CR LF, or it would run into Content-Length.
  text.append(extra);
  // The length covers the whole page, including the line breaks after the closing tag.
  text += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
  return text;
}

std::string UrnLine(std::string_view sha1) {
  return sha1.empty() ? std::string() : "X-Gnutella-Content-URN: urn:sha1:" + std::string(sha1) + "\r\n";
}

}  // namespace

std::string BuildOkHeader(const OkHeader& h) {
  std::string text = h.partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  text += ServerLine();
  text += "Content-type:application/binary\r\n";
  text += "Accept-Ranges: bytes\r\n";
  // An empty file has no byte to name.
  if (h.stop > h.position) {
    // `stop` is exclusive but the header names the last byte: position 100, stop 200, size 1000
    // gives "bytes 100-199/1000" and a Content-Length of 100.
    text += "Content-Range: bytes " + std::to_string(h.position) + "-" +
            std::to_string(h.stop - 1) + "/" + std::to_string(h.size) + "\r\n";
  }
  // Both are unsigned, so `stop` must not be below `position`.
  text += "Content-Length: " + std::to_string(h.stop - h.position) + "\r\n";
  if (h.close) text += "Connection: close\r\n";
  // Alternate locations are tied to the hash: without one, altLines is left out even when filled.
  if (!h.sha1.empty()) text += UrnLine(h.sha1) + h.altLines;
  return text + "\r\n";
}

std::string BuildBusyPage(std::string_view sha1, std::string_view altLines) {
  std::string extra = UrnLine(sha1);
  if (!sha1.empty()) extra.append(altLines);
  return HtmlAnswer("HTTP/1.1 503 Service Unavailable", extra,
                    Page("503 Server Busy", "Server Busy",
                         "This server's upload max has been met, try again later."));
}

std::string BuildAlreadyDownloadingPage() {
  return HtmlAnswer("HTTP/1.1 503 Service Unavailable", {},
                    Page("412 Precondition Failed", "Already Downloading File",
                         "You may only download one file at a time from this server."));
}

std::string BuildNotFoundPage(std::string_view name) {
  return HtmlAnswer("HTTP/1.1 404 Not Found", {},
                    Page("404 Not Found", "Not Found",
                         "The requested file " + Escaped(name) + " was not found on this server."));
}

std::string BuildRangeNotSatisfiablePage(uint64_t size) {
  // With no range to name, the star form tells the peer just the real size.
  return HtmlAnswer("HTTP/1.1 416 Range Not Satisfiable",
                    "Content-Range: bytes */" + std::to_string(size) + "\r\n",
                    Page("416 Range Not Satisfiable", "Range Not Satisfiable",
                         "The requested range lies beyond the end of the file."));
}

}  // namespace mirelune
