// Where per-user data lives: $MIRELUNE_HOME, else $XDG_CONFIG_HOME/mirelune, else
// ~/.config/mirelune.
#pragma once

#include <filesystem>

namespace mirelune {

std::filesystem::path UserDirectory();

// Creates the per-user directory (mode 0700) when missing; true when it exists afterwards.
bool EnsureUserDirectory();

// The private temporary directory (per-user directory + "tmp", mode 0700), created when missing.
// Stands in for the shared system temporary directory: nothing of ours goes to a predictable
// name in /tmp. Empty when it cannot be created.
std::filesystem::path PrivateTempDirectory();

}  // namespace mirelune
