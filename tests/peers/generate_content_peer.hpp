// A loopback peer speaking the generateContent-style protocol: POST
// <origin>/v1beta/models/<model>:generateContent, or :streamGenerateContent?alt=sse, with the key
// in "x-goog-api-key" (a key in the URL is refused) and a JSON body holding "contents".
#pragma once

#include <string>

#include "peers/loopback_peer.hpp"

namespace korvel::testing::peers {

class GenerateContentPeer : public LoopbackPeer {
 public:
  explicit GenerateContentPeer(std::string api_key) : api_key_(std::move(api_key)) {}

  std::string base_url() const { return origin() + "/v1beta"; }

 protected:
  std::optional<ScriptedReply> refuse(const RecordedRequest& request) const override {
    const bool one_shot = request.path.ends_with(":generateContent");
    const bool streamed = request.path.ends_with(":streamGenerateContent");
    if (!request.path.starts_with("/v1beta/models/") || (!one_shot && !streamed)) {
      return error_reply(404, R"({"error": {"code": 404, "status": "NOT_FOUND"}})");
    }
    if (request.query.find("key=") != std::string::npos) return invalid("key in the URL");
    if (streamed && request.query != "alt=sse") return invalid("streaming needs alt=sse");
    if (request.header("x-goog-api-key") != api_key_) {
      return error_reply(
          403,
          R"({"error": {"code": 403, "message": "API key not valid", "status": "PERMISSION_DENIED"}})");
    }
    nlohmann::ordered_json body;
    try {
      body = request.json();
    } catch (const std::exception&) {
      return invalid("body is not JSON");
    }
    if (!body.is_object() || !body.contains("contents") || !body["contents"].is_array()) {
      return invalid("contents is required");
    }
    return std::nullopt;
  }

 private:
  static ScriptedReply invalid(const std::string& why) {
    return error_reply(400, R"({"error": {"code": 400, "message": ")" + why +
                                R"(", "status": "INVALID_ARGUMENT"}})");
  }

  std::string api_key_;
};

}  // namespace korvel::testing::peers
