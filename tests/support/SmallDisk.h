// A small disk of the test's own (a tmpfs in a private mount namespace, see PrivateTmpfs.h) to be
// filled up: a full disk whose room comes back when the filler goes. Root only; Why() says what
// is missing otherwise, for GTEST_SKIP.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/PrivateTmpfs.h"

namespace mirelune::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` at `where` (made when missing).
  SmallDisk(const std::filesystem::path& where, uint64_t bytes) : where_(where) {
    why_ = EnterPrivateMounts();
    if (!why_.empty()) return;
    mount_ = std::make_unique<TmpfsMount>(where, bytes);
    why_ = mount_->Error();
  }

  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return where_; }

  // Fills what is left with the file `name`; removing it makes the room again.
  void Fill(const std::string& name = "filler") {
    std::ofstream out(where_ / name, std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    // The last partial block: byte by byte until nothing more goes.
    out.clear();
    while (out.put('f') && out.flush()) {
    }
  }

 private:
  std::filesystem::path where_;
  std::string why_;
  std::unique_ptr<TmpfsMount> mount_;
};

}  // namespace mirelune::test
