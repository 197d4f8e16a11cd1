// A scripted chat-completions server on loopback, so the examples run on a machine with no model.
// A script turns each request body into the assistant message that answers it; the default one,
// the main example's, answers a user turn with one tool call (the calculator when the text holds
// a digit, else the current time) and a turn that carries the tool's result with a sentence
// quoting it. Streamed requests ("stream": true) are answered as server-sent events, others as
// one JSON document; every answer reports token usage. Its calls cost nothing: `ScriptedPrice`
// says so to a model runtime's cost tracker.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "korvel/host/value.hpp"
#include "korvel/runtime/model/cost/calculator.hpp"

namespace chat_engine {

class ScriptedModelServer {
 public:
  using Json = korvel::Value;
  // The assistant message that answers a request body (its "messages", "tools", ...).
  using Script = std::function<Json(const Json& body)>;

  ScriptedModelServer() : ScriptedModelServer(chat_script) {}
  explicit ScriptedModelServer(Script script) : script_(std::move(script)) {
    server_.Post("/v1/chat/completions",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   const Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
                   if (!body.is_object() || !body.contains("messages")) {
                     response.status = 400;
                     response.set_content(R"({"error": {"message": "messages is required"}})",
                                          "application/json");
                     return;
                   }
                   const Json message = script_(body);
                   const bool stream = body.value("stream", false);
                   if (stream) {
                     response.set_content(as_events(message), "text/event-stream");
                   } else {
                     response.set_content(as_document(message).dump(), "application/json");
                   }
                 });
    // Bound from here on: connections made before the thread accepts simply wait. The server
    // can be stopped only once its thread runs (a stop before that is lost and the join never
    // returns), so the constructor returns only then: a program that fails at once still exits.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedModelServer() {
    server_.stop();
    thread_.join();
  }
  ScriptedModelServer(const ScriptedModelServer&) = delete;
  ScriptedModelServer& operator=(const ScriptedModelServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  // The main example's script: a tool call for a question, a sentence for a tool's result.
  static Json chat_script(const Json& body) {
    const Json& messages = body["messages"];
    const Json& last = messages.back();
    if (last.value("role", "") == "tool") {
      return {{"role", "assistant"},
              {"content", "The tool answered " + last.value("content", "") + "."}};
    }
    std::string question = last.value("content", "");
    const bool arithmetic = std::any_of(question.begin(), question.end(),
                                        [](unsigned char c) { return std::isdigit(c); });
    Json call = arithmetic
                    ? Json{{"name", "calculator"},
                           {"arguments", Json{{"expression", expression_in(question)}}.dump()}}
                    : Json{{"name", "current_time"}, {"arguments", "{}"}};
    return {{"role", "assistant"},
            {"content", nullptr},
            {"tool_calls", Json::array({{{"id", "call_" + std::to_string(messages.size())},
                                         {"type", "function"},
                                         {"function", call}}})}};
  }

  // The arithmetic part of a question: its digits, operators, dots, spaces and parentheses.
  static std::string expression_in(const std::string& question) {
    std::string expression;
    for (char c : question) {
      if (std::isdigit(static_cast<unsigned char>(c)) ||
          std::string_view("+-*/%(). ").find(c) != std::string_view::npos) {
        expression += c;
      }
    }
    const auto first = expression.find_first_not_of(" .");
    const auto last = expression.find_last_not_of(" .");
    return first == std::string::npos ? "0" : expression.substr(first, last - first + 1);
  }

  static Json usage() {
    return {{"prompt_tokens", 42}, {"completion_tokens", 12}, {"total_tokens", 54}};
  }

  static Json as_document(const Json& message) {
    return {{"id", "chatcmpl-scripted"},
            {"object", "chat.completion"},
            {"model", "scripted"},
            {"choices", Json::array({{{"index", 0},
                                      {"message", message},
                                      {"finish_reason",
                                       message.contains("tool_calls") ? "tool_calls" : "stop"}}})},
            {"usage", usage()}};
  }

  static std::string as_events(const Json& message) {
    auto event = [](const Json& delta, const Json& finish) {
      Json chunk = {
          {"id", "chatcmpl-scripted"},
          {"object", "chat.completion.chunk"},
          {"model", "scripted"},
          {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
      return "data: " + chunk.dump() + "\n\n";
    };
    std::string events = event({{"role", "assistant"}}, nullptr);
    if (message.contains("tool_calls")) {
      Json call = message["tool_calls"][0];
      call["index"] = 0;
      events += event({{"tool_calls", Json::array({call})}}, nullptr);
      events += event(Json::object(), "tool_calls");
    } else {
      events += event({{"content", message["content"]}}, nullptr);
      events += event(Json::object(), "stop");
    }
    Json tail = {{"id", "chatcmpl-scripted"}, {"choices", Json::array()}, {"usage", usage()}};
    return events + "data: " + tail.dump() + "\n\ndata: [DONE]\n\n";
  }

  Script script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The scripted server's price, zero for every call, filed under "openai", the provider the
// examples name their model by. Without it the cost tracker counts each scripted call as
// unpriced and warns about it; a real endpoint is left unpriced, so that warning stays true.
class ScriptedPrice : public korvel::runtime::model::cost::CostCalculator {
 public:
  korvel::runtime::model::cost::CostEstimate estimate_cost(std::string_view, std::int64_t,
                                                           std::int64_t) const override {
    return {};
  }
  double calculate_actual_cost(
      std::string_view, const korvel::runtime::model::contracts::TokenUsage&) const override {
    return 0.0;
  }
  std::string_view provider_name() const override { return "openai"; }
};

}  // namespace chat_engine
