// The texts by which this servent names itself on the Gnutella network: its version, the
// vendor code of its query hits and the agent of its handshakes, transfers and status page.
#pragma once

#include "core/app/Version.h"

namespace mirelune {

inline constexpr const char* kGnuVersion = kVersionText;
inline constexpr const char* kGnuVendorCode = "MRWB";
// "Name/version", as peers parse it: the User-Agent of every handshake and download request,
// the Server of every upload answer and of the status page.
inline constexpr const char* kGnuAgent = kProductToken;
inline constexpr const char* kGnutellaNetworkName = "GNUTELLA";
inline constexpr const char* kPrivateNetworkName = "MARROWNET";
inline constexpr const char* kGuerillaNetworkName = "GUERILLA";

}  // namespace mirelune
