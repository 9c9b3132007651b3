// The texts by which this servent names itself on the Gnutella network: its version, the
// vendor code of its query hits and the agent names of its handshakes and web cache requests.
#pragma once

namespace mirelune {

inline constexpr const char* kGnuVersion = "1.0.1.2";
inline constexpr const char* kGnuVendorCode = "MRWB";
// The agent of the handshake request, its acknowledgement and the OK answer.
inline constexpr const char* kGnuAgent = "Orrin";
// The agent of the busy answer and the server name of the status page.
inline constexpr const char* kGnuServerName = "Marrowby";
inline constexpr const char* kGnutellaNetworkName = "GNUTELLA";
inline constexpr const char* kPrivateNetworkName = "MARROWNET";
inline constexpr const char* kGuerillaNetworkName = "GUERILLA";

}  // namespace mirelune
