// The network events a socket owner can select and receive, with their Winsock bit values.
#pragma once

namespace mirelune {

inline constexpr long kFdRead = 0x01;
inline constexpr long kFdWrite = 0x02;
inline constexpr long kFdOob = 0x04;
inline constexpr long kFdAccept = 0x08;
inline constexpr long kFdConnect = 0x10;
inline constexpr long kFdClose = 0x20;
inline constexpr long kFdAllEvents =
    kFdRead | kFdWrite | kFdOob | kFdAccept | kFdConnect | kFdClose;
// Only a layer posts it: it reaches the owner as a read event.
inline constexpr long kFdForcedRead = 0x8000;

}  // namespace mirelune
