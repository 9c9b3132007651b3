// The content type of a served file, from the extension of its name.
#pragma once

#include <string_view>

namespace mirelune {

// `name`'s last extension (from its last ".") against the fixed table, without regard to case;
// a later row wins over an earlier one; "text/plain" when nothing matches.
std::string_view MimeTypeFor(std::string_view name);

}  // namespace mirelune
