/*
 * Translates a vendor code into a display name by scanning a small constant table; no state is
 * kept between calls.
 */
#include "core/gnutella/wire/VendorName.h"

#include <cctype>

namespace mirelune {

std::string VendorName(std::string_view code) {
  static constexpr struct {
    const char* code;
    const char* name;
  } kVendors[] = {
      {"BEAR", "BearShare"}, {"CULT", "Cultiv8r"},     {"GNOT", "Gnotella"},  {"MRWB", "Mirelune"},
      {"GNUT", "Gnut"},      {"GTKG", "Gtk-Gnutella"}, {"HSLG", "Hagelslag"}, {"LIME", "LimeWire"},
      {"MACT", "Mactella"},  {"MNAP", "MyNapster"},    {"MRPH", "Morpheus"},  {"NAPS", "NapShare"},
      {"OCFG", "OCFolders"}, {"SNUT", "SwapNut"},      {"TOAD", "ToadNode"},
  };
  std::string upper(code);
  // toupper is undefined for negative values, so bytes from 0x80 up must pass through unsigned
  // char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& v : kVendors) {
    // The whole string must match: "lime" finds LimeWire, "LIM" finds nothing.
    if (upper == v.code) return v.name;
  }
  return "Unknown";
}

}  // namespace mirelune
