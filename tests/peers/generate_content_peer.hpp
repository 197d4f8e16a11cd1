// A loopback peer speaking the generateContent-style protocol: POST
// <origin>/v1beta/models/<model>:generateContent, or :streamGenerateContent?alt=sse, with the key
// in "x-goog-api-key" (a key in the URL is refused) and a JSON body holding "contents"; and its
// embedding methods :embedContent (a body with "model" and "content") and :batchEmbedContents
// (a body whose "requests" is a list of such bodies).
#pragma once

#include <string>

#include "peers/loopback_peer.hpp"

namespace korvel::test_support::peers {

class GenerateContentPeer : public LoopbackPeer {
 public:
  explicit GenerateContentPeer(std::string api_key) : api_key_(std::move(api_key)) {}

  std::string base_url() const { return origin() + "/v1beta"; }

 protected:
  std::optional<ScriptedReply> refuse(const RecordedRequest& request) const override {
    const bool one_shot = request.path.ends_with(":generateContent");
    const bool streamed = request.path.ends_with(":streamGenerateContent");
    const bool embed_one = request.path.ends_with(":embedContent");
    const bool embed_many = request.path.ends_with(":batchEmbedContents");
    if (!request.path.starts_with("/v1beta/models/") ||
        (!one_shot && !streamed && !embed_one && !embed_many)) {
      return error_reply(404, R"({"error": {"code": 404, "status": "NOT_FOUND"}})");
    }
    if (request.query.find("key=") != std::string::npos) return invalid("key in the URL");
    if (streamed && request.query != "alt=sse") return invalid("streaming needs alt=sse");
    if (request.header("x-goog-api-key") != api_key_) {
      return error_reply(
          403,
          R"({"error": {"code": 403, "message": "API key not valid", "status": "PERMISSION_DENIED"}})");
    }
    korvel::Value body;
    try {
      body = request.json();
    } catch (const std::exception&) {
      return invalid("body is not JSON");
    }
    if (embed_one) {
      if (!embed_request_ok(body)) return invalid("model and content are required");
      return std::nullopt;
    }
    if (embed_many) {
      if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
        return invalid("requests is required");
      }
      for (const auto& one : body["requests"]) {
        if (!embed_request_ok(one)) return invalid("each request needs model and content");
      }
      return std::nullopt;
    }
    if (!body.is_object() || !body.contains("contents") || !body["contents"].is_array()) {
      return invalid("contents is required");
    }
    return std::nullopt;
  }

 private:
  static bool embed_request_ok(const korvel::Value& body) {
    return body.is_object() && body.contains("model") && body["model"].is_string() &&
           body.contains("content") && body["content"].contains("parts");
  }

  static ScriptedReply invalid(const std::string& why) {
    return error_reply(400, R"({"error": {"code": 400, "message": ")" + why +
                                R"(", "status": "INVALID_ARGUMENT"}})");
  }

  std::string api_key_;
};

}  // namespace korvel::test_support::peers
