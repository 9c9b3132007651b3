// The name of the software behind a query hit, from the four-letter vendor code of its trailer.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

// Compared after conversion to upper case; "Unknown" for any code not in the table.
std::string VendorName(std::string_view code);

}  // namespace mirelune
