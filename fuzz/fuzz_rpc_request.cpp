// Whatever a remote-control client sends: the HTTP reader takes at most what it was given and a
// complete request's body is its Content-Length; reading the request's own bytes again gives the
// same request; the gate answers one of its statuses; the JSON call reader either reads a call
// or names why not, and the answer written for it is JSON that reads back with the same
// arguments and tag.
//
// Input: byte 0 chooses the cap on a request (64 << (b % 16) bytes); byte 1 says whether a
// login is asked; the rest is what the client sends.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/rpc/RpcHttp.h"
#include "core/rpc/RpcRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune::rpc;
  if (size < 2) return 0;
  const size_t cap = size_t{64} << (data[0] % 16);
  const bool login = (data[1] & 1) != 0;
  const std::string_view text = mirelune::fuzz::AsText(data + 2, size - 2);

  const HttpRead read = ReadHttpRequest(text, cap);
  FUZZ_CHECK(read.consumed <= text.size());
  if (read.state == HttpRead::State::kComplete) {
    FUZZ_CHECK(read.consumed <= cap);
    const std::string* length = read.request.Header("content-length");
    FUZZ_CHECK(length != nullptr || read.request.body.empty());
    if (length != nullptr) FUZZ_CHECK(std::stoull(*length) == read.request.body.size());
    const HttpRead again = ReadHttpRequest(text.substr(0, read.consumed), cap);
    FUZZ_CHECK(again.state == HttpRead::State::kComplete);
    FUZZ_CHECK(again.consumed == read.consumed);
    FUZZ_CHECK(again.request.body == read.request.body);
    GateConfig gate{login ? "user" : "", "pass", "SESSIONID"};
    const int status = CheckGate(read.request, gate);
    FUZZ_CHECK(status == 0 || status == 401 || status == 404 || status == 405 || status == 409);
    if (!login) FUZZ_CHECK(status != 401);
  }
  // A separator more changes no list; an empty list allows no one.
  const std::string list(text.substr(0, 256));
  FUZZ_CHECK(AddressAllowed(list, 0x7f000001) == AddressAllowed(list + ",", 0x7f000001));
  FUZZ_CHECK(!AddressAllowed("", 0x7f000001));

  const std::string_view body =
      read.state == HttpRead::State::kComplete ? std::string_view(read.request.body) : text;
  const ReadResult call = ReadRpcRequest(body);
  FUZZ_CHECK(call.call.has_value() != !call.error.empty());
  if (call.call) {
    FUZZ_CHECK(call.call->arguments.is_object());
    const std::string answer = WriteRpcAnswer("success", call.call->arguments, call.call->tag);
    const nlohmann::json back = nlohmann::json::parse(answer, nullptr, false);
    FUZZ_CHECK(back.is_object());
    FUZZ_CHECK(back["result"] == "success");
    FUZZ_CHECK(back["arguments"] == call.call->arguments);
    FUZZ_CHECK(!call.call->tag || back["tag"] == *call.call->tag);
  } else {
    const std::string answer = WriteRpcAnswer(call.error, nlohmann::json::object(), call.tag);
    FUZZ_CHECK(nlohmann::json::parse(answer, nullptr, false).is_object());
  }
  return 0;
}
