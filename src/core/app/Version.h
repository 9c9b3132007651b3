// The program's name and version as it shows them.
#pragma once

namespace mirelune {

inline constexpr const char* kProgramName = "Mirelune";
inline constexpr const char* kVersionText = MIRELUNE_VERSION_TEXT;  // "1.25"

}  // namespace mirelune
