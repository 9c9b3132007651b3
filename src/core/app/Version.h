// The program's name and version as it shows them.
#pragma once

// The one product token of every User-Agent and Server header the program sends, on the
// Gnutella handshake, transfers, its web server and its HTTP requests: "Mirelune/1.25".
#define MIRELUNE_PRODUCT_TOKEN "Mirelune/" MIRELUNE_VERSION_TEXT

namespace mirelune {

inline constexpr const char* kProgramName = "Mirelune";
inline constexpr const char* kVersionText = MIRELUNE_VERSION_TEXT;  // "1.25"
inline constexpr const char* kProductToken = MIRELUNE_PRODUCT_TOKEN;

}  // namespace mirelune
