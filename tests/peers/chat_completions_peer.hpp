// A loopback peer speaking the chat-completions protocol: POST <origin>/v1/chat/completions and
// /v1/embeddings with "Authorization: Bearer <key>" (no header at all when the peer expects no
// key) and a JSON body holding "model" and "messages" (or "input"); like the vendor, it refuses a
// "tool_choice" without "tools".
#pragma once

#include <string>

#include "peers/loopback_peer.hpp"

namespace korvel::test_support::peers {

class ChatCompletionsPeer : public LoopbackPeer {
 public:
  explicit ChatCompletionsPeer(std::string api_key) : api_key_(std::move(api_key)) {}

  std::string base_url() const { return origin() + "/v1"; }

 protected:
  std::optional<ScriptedReply> refuse(const RecordedRequest& request) const override {
    const bool chat = request.path == "/v1/chat/completions";
    const bool embeddings = request.path == "/v1/embeddings";
    if (!chat && !embeddings) return error_reply(404, R"({"error": {"message": "not found"}})");
    const std::string authorization = request.header("Authorization");
    if (api_key_.empty() ? !authorization.empty() : authorization != "Bearer " + api_key_) {
      return error_reply(
          401,
          R"({"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}})");
    }
    nlohmann::ordered_json body;
    try {
      body = request.json();
    } catch (const std::exception&) {
      return invalid("body is not JSON");
    }
    if (!body.is_object() || !body.contains("model") || !body["model"].is_string()) {
      return invalid("model is required");
    }
    if (chat && !(body.contains("messages") && body["messages"].is_array())) {
      return invalid("messages is required");
    }
    if (embeddings && !body.contains("input")) return invalid("input is required");
    const bool has_tools =
        body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
    if (chat && body.contains("tool_choice") && !has_tools) {
      return invalid("'tool_choice' is only allowed when 'tools' are specified");
    }
    return std::nullopt;
  }

 private:
  static ScriptedReply invalid(const std::string& why) {
    return error_reply(
        400, R"({"error": {"message": ")" + why + R"(", "type": "invalid_request_error"}})");
  }

  std::string api_key_;
};

}  // namespace korvel::test_support::peers
