/*
 * Turns the body bytes of a call into an RpcCall, and a result back into JSON text. Reading scans
 * the characters for nesting first, then parses, then checks one field after another, leaving at
 * the first failure with an error text. The tag is read before the method and the arguments, so a
 * refusal over either of those can still carry it.
 */
#include "core/rpc/RpcRequest.h"

namespace mirelune::rpc {
namespace {

// The deepest nesting of [ and { outside strings; stops counting past the limit.
int NestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // The character after a backslash is skipped with it, so in "a\"[" the inner quote does not
      // end the string and the bracket is not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // One past the limit is enough for the caller's test, so a long run of brackets is not
      // scanned to its end.
      if (deepest > kMaxDepth) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

ReadResult ReadRpcRequest(std::string_view body) {
  ReadResult out;
  if (NestingDepth(body) > kMaxDepth) {
    out.error = "request nested too deeply";
    return out;
  }
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // test turns into a result text.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    out.error = "malformed JSON request";
    return out;
  }
  if (!doc.is_object()) {
    out.error = "request is not a JSON object";
    return out;
  }
  auto tag = doc.find("tag");
  if (tag != doc.end()) {
    if (!tag->is_number_integer()) {
      out.error = "tag is not an integer";
      return out;
    }
    out.tag = *tag;
  }
  auto method = doc.find("method");
  if (method == doc.end() || !method->is_string()) {
    out.error = "no method name";
    return out;
  }
  RpcCall call;
  call.method = method->get<std::string>();
  call.tag = out.tag;
  auto arguments = doc.find("arguments");
  // A null here counts as absent: the call keeps its default empty object, so handlers get an
  // object either way.
  if (arguments != doc.end() && !arguments->is_null()) {
    if (!arguments->is_object()) {
      out.error = "arguments is not an object";
      return out;
    }
    call.arguments = std::move(*arguments);
  }
  out.call = std::move(call);
  return out;
}

std::string WriteRpcAnswer(const std::string& result, nlohmann::json arguments,
                           const std::optional<nlohmann::json>& tag) {
  nlohmann::json answer = nlohmann::json::object();
  answer["arguments"] = arguments.is_object() ? std::move(arguments) : nlohmann::json::object();
  answer["result"] = result;
  if (tag) answer["tag"] = *tag;
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mirelune::rpc
