// How the Transfers list writes sizes, rates and times left: bytes as B, KB, MB or GB (1024
// each, one decimal above bytes), rates as the same per second, times as "1h 05m" or "42s".
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

std::string FormatBytes(uint64_t bytes);
// "" for a rate below one byte per second.
std::string FormatRate(double bytesPerSecond);
// "" for a negative (unknown) time.
std::string FormatTimeLeft(int64_t seconds);

}  // namespace mirelune
