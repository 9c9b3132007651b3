// Fuzz entry for the readers of network bytes: framing, query, query hit, pong, push, handshake
// headers and incoming requests. Built with a libFuzzer toolchain it is LLVMFuzzerTestOneInput;
// built plainly, main() feeds it mutated descriptors for a while (run it under the sanitizers).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Random.h"
#include "core/gnutella/DescriptorBuilder.h"
#include "core/gnutella/DescriptorReader.h"
#include "core/gnutella/FrameDescriptors.h"
#include "core/gnutella/HandshakeReader.h"
#include "core/gnutella/IncomingRequest.h"
#include "core/gnutella/WebCacheAnswer.h"

namespace {

// Hands each payload to all four readers whatever its descriptor type, so every reader also meets
// bytes meant for another. The sum only makes use of the parsed fields; its value means nothing.
struct ReadEverything : mirelune::DescriptorSink {
  size_t results = 0;
  void OnDescriptor(const mirelune::DescriptorView& d) override {
    const uint8_t* p = d.Payload();
    const size_t n = d.PayloadLength();
    if (auto q = mirelune::ReadQuery(p, n)) results += q->extensions.size();
    if (auto h = mirelune::ReadQueryHit(p, n)) results += h->results.size();
    if (auto o = mirelune::ReadPong(p, n)) results += o->files;
    if (auto u = mirelune::ReadPush(p, n)) results += u->port;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadEverything sink;
  mirelune::FrameDescriptors(data, size, sink);
  // The view has no terminating zero, so the text readers must keep to its length.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mirelune::ReadPeerHeaders(text);
  mirelune::ParseTryHosts(text);
  mirelune::ClassifyIncoming(text);
  mirelune::ReadFileRequest(text);
  mirelune::ReadHostfileAnswer(text);
  return 0;
}

#ifndef MIRELUNE_LIBFUZZER
int main(int argc, char** argv) {
  // An argument that is not a number becomes 0, and then no input is tried.
  const long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
  mirelune::Guid g{};
  std::string set;
  mirelune::AppendQueryHitResult(set, 1, 2, "name.mp3",
                                 "urn:sha1:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  // Well-formed seeds let a lightly changed input get past the first checks and reach deeper code.
  const std::vector<std::string> seeds = {
      mirelune::BuildPing(g, 1),
      mirelune::BuildQuery(g, 1, "x", {"urn:a", "urn:b"}),
      mirelune::BuildQueryHit(g, 1, mirelune::QueryHitOrigin{}, set, 1),
      mirelune::BuildPong(g, 1, 1, 1, 1, 16),
      mirelune::BuildPush(g, 1, g, 1, 1, 1),
      "GNUTELLA CONNECT/0.6\r\nX-Try: 1.2.3.4:5, a:b\r\nUptime: 1D 02H 03M\r\n\r\n",
      "GET /get/12/x HTTP/1.0\r\nUser-Agent: Mozilla\r\n\r\n"};
  for (long r = 0; r < rounds; ++r) {
    std::string input = seeds[mirelune::RandomU32() % seeds.size()];
    // About half the inputs are two seeds joined, so framing also has to continue after a first
    // descriptor, or meets text behind one.
    if (mirelune::RandomU32() % 2) input += seeds[mirelune::RandomU32() % seeds.size()];
    // One to eight random bytes are written; a position may repeat or receive the value it already
    // had.
    const int flips = 1 + static_cast<int>(mirelune::RandomU32() % 8);
    for (int f = 0; f < flips && !input.empty(); ++f)
      input[mirelune::RandomU32() % input.size()] = static_cast<char>(mirelune::RandomU32());
    // Cuts the input to a random length, from nothing up to its full size: 100 bytes become 0 to
    // 100. The added 1 allows the full length and keeps the divisor above zero.
    input.resize(mirelune::RandomU32() % (input.size() + 1));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  // A crash ends the process earlier, so this line appears only when every round has returned.
  std::printf("%ld inputs read without fault\n", rounds);
  return 0;
}
#endif
