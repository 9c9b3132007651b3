// Reads the JSON body of a remote-control call ({"method", "arguments", "tag"}) and writes the
// answer ({"result", "arguments", "tag"}). Bytes in, values out: no sockets, so it is fuzzed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune::rpc {

struct RpcCall {
  std::string method;
  nlohmann::json arguments = nlohmann::json::object();
  std::optional<nlohmann::json> tag;  // a number, echoed as it came
};

struct ReadResult {
  std::optional<RpcCall> call;
  std::string error;                  // the result text when call is not set
  std::optional<nlohmann::json> tag;  // the tag, when it could be read even though the call failed
};

// Refuses malformed JSON, a body that is not an object, a missing or non-text method, arguments
// that are not an object and a tag that is not an integer, each with a result text of its own.
// Nesting deeper than kMaxDepth is refused before it is parsed.
ReadResult ReadRpcRequest(std::string_view body);
constexpr int kMaxDepth = 32;

// {"result": result, "arguments": arguments, "tag": tag (only when given)} as compact text.
// Text that is not UTF-8 (a file name from a peer) is written with replacement characters.
std::string WriteRpcAnswer(const std::string& result, nlohmann::json arguments,
                           const std::optional<nlohmann::json>& tag);

}  // namespace mirelune::rpc
