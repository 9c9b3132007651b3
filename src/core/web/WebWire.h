// The lines the listener adds to an answer on a connection that may carry several requests:
// "Connection:" (kept or closed) and, for a page that holds its own body, its Content-Length.
#pragma once

#include <string>

#include "core/web/WebServer.h"

namespace mirelune {

// The text to send before any file or body of `r` (for kComplete: the whole answer). A header
// that already has a line of a kind keeps it and gets no second one.
std::string WireHeader(const WebResponse& r, bool keepAlive);

}  // namespace mirelune
