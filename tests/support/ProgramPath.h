// Where the programs under test are: beside the test program itself (every binary of a build
// lands in its bin directory), so no path of the build is compiled into the tests and their
// objects are the same in every checkout.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace mirelune::test {

inline std::string ProgramPath(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / name).string();
}

}  // namespace mirelune::test
