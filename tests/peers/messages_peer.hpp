// A loopback peer speaking the Messages-style protocol: POST <origin>/v1/messages with the key in
// "x-api-key", a protocol version header and a JSON body holding "model", "messages" and
// "max_tokens" (and "tool_choice" only beside "tools"); refused requests get the vendor's error
// shapes (401, 400).
#pragma once

#include <string>

#include "peers/loopback_peer.hpp"

namespace korvel::test_support::peers {

class MessagesPeer : public LoopbackPeer {
 public:
  explicit MessagesPeer(std::string api_key) : api_key_(std::move(api_key)) {}

  std::string base_url() const { return origin() + "/v1"; }

 protected:
  std::optional<ScriptedReply> refuse(const RecordedRequest& request) const override {
    if (request.path != "/v1/messages") {
      return error_reply(404, R"({"type": "error", "error": {"type": "not_found_error"}})");
    }
    if (request.header("x-api-key") != api_key_) {
      return error_reply(
          401,
          R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})");
    }
    nlohmann::ordered_json body;
    try {
      body = request.json();
    } catch (const std::exception&) {
      return invalid("body is not JSON");
    }
    if (request.header("anthropic-version").empty()) return invalid("anthropic-version missing");
    if (request.header("content-type") != "application/json") return invalid("content-type");
    if (!body.is_object() || !body.contains("model") || !body["model"].is_string() ||
        !body.contains("messages") || !body["messages"].is_array() ||
        !body.contains("max_tokens") || !body["max_tokens"].is_number_integer()) {
      return invalid("model, messages and max_tokens are required");
    }
    const bool has_tools =
        body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
    if (body.contains("tool_choice") && !has_tools) {
      return invalid("tool_choice may only be specified while providing tools");
    }
    return std::nullopt;
  }

 private:
  static ScriptedReply invalid(const std::string& why) {
    return error_reply(
        400, R"({"type": "error", "error": {"type": "invalid_request_error", "message": ")" + why +
                 R"("}})");
  }

  std::string api_key_;
};

}  // namespace korvel::test_support::peers
