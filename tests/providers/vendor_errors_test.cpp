// A server that answers a one-shot call with a success status and an error object in place of
// the answer (gateways do so for a failure found after the status line was sent): each vendor
// format's provider fails the call with the vendor's error, never an empty answer.
#include "korvel/providers/internal/vendor_errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/errors/provider.hpp"
#include "korvel/host/json.hpp"
#include "korvel/providers/anthropic.hpp"
#include "korvel/providers/gemini.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "peers/chat_completions_peer.hpp"
#include "peers/generate_content_peer.hpp"
#include "peers/messages_peer.hpp"
#include "providers/vendor_support.hpp"

namespace korvel::providers {
namespace {

using test_support::peers::ChatCompletionsPeer;
using test_support::peers::GenerateContentPeer;
using test_support::peers::LoopbackPeer;
using test_support::peers::MessagesPeer;

struct Refusal {
  std::string message;
  std::string code;
  Value error;
};

// `chat` and `conversation` of `model`, each answered with the reply the peer was given: what
// each raised (a test failure for a call that returned).
async::Task<std::vector<Refusal>> refusals(std::shared_ptr<LLMProvider> model) {
  std::vector<Refusal> out;
  const std::vector<core::Message> turns{{.role = "user", .content = "Q"}};
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) co_await model->chat(turns);
      if (call == 1) co_await model->conversation(turns);
      ADD_FAILURE() << "call " << call << " took the error reply as an answer";
    } catch (const errors::ProviderError& error) {
      out.push_back({error.what(), error.code(), error.details()["error"]});
    }
  }
  co_return out;
}

struct Vendor {
  std::unique_ptr<LoopbackPeer> peer;
  std::function<std::shared_ptr<LLMProvider>(const LoopbackPeer&)> provider;
};

Vendor chat_completions() {
  return {std::make_unique<ChatCompletionsPeer>("k"), [](const LoopbackPeer& peer) {
            return std::make_shared<OpenAICompatibleProvider>(
                OpenAICompatibleOptions{.api_key = "k", .base_url = peer.origin() + "/v1"});
          }};
}

Vendor messages() {
  return {std::make_unique<MessagesPeer>("k"), [](const LoopbackPeer& peer) {
            return std::make_shared<AnthropicProvider>(
                AnthropicOptions{.api_key = "k", .base_url = peer.origin() + "/v1"});
          }};
}

Vendor generate_content() {
  return {std::make_unique<GenerateContentPeer>("k"), [](const LoopbackPeer& peer) {
            return std::make_shared<GeminiProvider>(
                GeminiOptions{.api_key = "k", .base_url = peer.origin() + "/v1beta"});
          }};
}

TEST(VendorErrorReply, FailsEveryOneShotCallWithTheVendorsMessageAndCode) {
  struct Case {
    const char* label;
    std::function<Vendor()> vendor;
    std::string reply;  // sent with status 200
    std::string message;
    std::string error;  // the vendor's error object the raised error carries
  };
  const std::vector<Case> cases = {
      {"chat completions", chat_completions,
       R"({"error": {"message": "upstream overloaded", "type": "server_error", "code": 502}})",
       "OpenAI-compatible request failed: upstream overloaded",
       R"({"message": "upstream overloaded", "type": "server_error", "code": 502})"},
      {"chat completions, beside an id", chat_completions,
       R"({"id": "x", "object": "chat.completion", "error": {"message": "context length exceeded", "code": 400}})",
       "OpenAI-compatible request failed: context length exceeded",
       R"({"message": "context length exceeded", "code": 400})"},
      {"messages", messages,
       R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})",
       "Anthropic request failed: Overloaded",
       R"({"type": "overloaded_error", "message": "Overloaded"})"},
      {"generate content", generate_content,
       R"({"error": {"code": 429, "message": "Resource has been exhausted", "status": "RESOURCE_EXHAUSTED"}})",
       "Gemini request failed: Resource has been exhausted",
       R"({"code": 429, "message": "Resource has been exhausted", "status": "RESOURCE_EXHAUSTED"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vendor vendor = c.vendor();
    vendor.peer->answer_always({.status = 200, .body = c.reply});
    const std::vector<Refusal> raised = async::run(refusals(vendor.provider(*vendor.peer)));
    ASSERT_EQ(raised.size(), 2u);
    for (const Refusal& refusal : raised) {
      EXPECT_EQ(refusal.message, c.message);
      EXPECT_EQ(refusal.code, "PROVIDER_REPLY_ERROR");
      EXPECT_EQ(refusal.error, json_loads(c.error));
    }
    // A refusal is final: the call is not sent again.
    EXPECT_EQ(vendor.peer->requests().size(), 2u);
  }
}

// A stream request answered with a success status and a JSON error body in place of the event
// stream (a gateway that failed before streaming began) fails the stream with the vendor's error,
// never as an empty answer; an event stream labelled as JSON is still read as one.
TEST(VendorErrorReply, AJsonErrorBodyFailsTheStream) {
  struct Case {
    const char* label;
    std::function<Vendor()> vendor;
    std::string reply;
    std::string message;
    std::string events;  // the same vendor's event stream for "Hi"
  };
  const std::vector<Case> cases = {
      {"chat completions", chat_completions,
       R"({"error": {"message": "upstream overloaded", "code": 502}})",
       "OpenAI-compatible stream failed: upstream overloaded",
       "data: {\"choices\": [{\"delta\": {\"content\": \"Hi\"}}]}\n\ndata: [DONE]\n\n"},
      {"messages", messages,
       R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})",
       "Anthropic stream failed: Overloaded",
       "event: content_block_delta\ndata: {\"type\": \"content_block_delta\", \"delta\": "
       "{\"type\": \"text_delta\", \"text\": \"Hi\"}}\n\n"},
      {"generate content", generate_content,
       R"({"error": {"code": 429, "message": "Resource has been exhausted"}})",
       "Gemini stream failed: Resource has been exhausted",
       "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"Hi\"}]}}]}\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vendor vendor = c.vendor();
    // The error arrives in pieces after a blank line.
    vendor.peer->push({.chunks = {"\n", c.reply.substr(0, 10), c.reply.substr(10)}});
    vendor.peer->push({.body = c.events});
    std::shared_ptr<LLMProvider> model = vendor.provider(*vendor.peer);
    test::Drained refused = test::drain(model->stream("Q"));
    EXPECT_TRUE(refused.pieces.empty());
    ASSERT_TRUE(refused.failure);
    try {
      std::rethrow_exception(refused.failure);
    } catch (const errors::ProviderError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "raised " << error.what();
    }
    test::Drained read = test::drain(model->stream("Q"));
    EXPECT_FALSE(read.failure);
    EXPECT_EQ(read.pieces, std::vector<std::string>{"Hi"});
  }
}

// A server that ignores "stream" answers a stream request with its whole one-shot reply, labelled
// JSON: the stream yields that reply's answer as one piece, whatever the label's spelling; a
// reply the format cannot read fails the stream, never ends it empty.
TEST(VendorErrorReply, AWholeReplySentInPlaceOfTheStreamIsItsOnePiece) {
  struct Case {
    const char* label;
    std::function<Vendor()> vendor;
    std::string reply;
    std::string unreadable;  // the same format's reply with an answer of the wrong shape
  };
  const std::vector<Case> cases = {
      {"chat completions", chat_completions,
       R"({"object": "chat.completion", "choices": [{"index": 0, "message": {"role": )"
       R"("assistant", "content": "the answer"}, "finish_reason": "stop"}]})",
       R"({"object": "chat.completion", "choices": [{"message": "the answer"}]})"},
      {"messages", messages,
       R"({"type": "message", "role": "assistant", "content": [{"type": "text", "text": )"
       R"("the answer"}], "stop_reason": "end_turn"})",
       R"({"type": "message", "content": "the answer"})"},
      {"generate content", generate_content,
       R"({"candidates": [{"content": {"parts": [{"text": "the answer"}]}}]})",
       R"({"candidates": [{"content": "the answer"}]})"},
  };
  for (const Case& c : cases) {
    for (const char* type : {"application/json", "application/json; charset=utf-8",
                             "Application/JSON;charset=UTF-8"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + type);
      Vendor vendor = c.vendor();
      vendor.peer->push(
          {.content_type = type, .chunks = {c.reply.substr(0, 7), c.reply.substr(7)}});
      vendor.peer->push({.content_type = type, .body = c.unreadable});
      std::shared_ptr<LLMProvider> model = vendor.provider(*vendor.peer);
      test::Drained read = test::drain(model->stream("Q"));
      EXPECT_FALSE(read.failure);
      EXPECT_EQ(read.pieces, std::vector<std::string>{"the answer"});
      test::Drained refused = test::drain(model->stream("Q"));
      EXPECT_TRUE(refused.pieces.empty());
      EXPECT_TRUE(refused.failure) << "an unreadable reply ended the stream as an empty answer";
    }
  }
}

// An "error" entry that holds null is no error: the answer beside it is read.
TEST(VendorErrorReply, ANullErrorEntryIsNoError) {
  ChatCompletionsPeer peer("k");
  peer.push({.body = R"({"error": null, "choices": [{"message": {"content": "Paris."}}]})"});
  OpenAICompatibleProvider model({.api_key = "k", .base_url = peer.base_url()});
  EXPECT_EQ(async::run(model.complete("Q")), "Paris.");
}

// Servers send an empty "error" entry beside sound answers: an entry is an error only when it
// says something, so the answer and its tool calls are read; one that says something still
// fails the call, whatever else the reply holds.
TEST(VendorErrorReply, AnEmptyErrorEntryBesideAnAnswerIsNoError) {
  const std::string chat_answer =
      R"("choices": [{"message": {"content": "Paris.", "tool_calls": [{"id": "c1", "type": )"
      R"("function", "function": {"name": "f", "arguments": "{}"}}]}, "finish_reason": "stop"}])";
  const std::string generated_answer =
      R"("candidates": [{"content": {"parts": [{"text": "Paris."}, {"functionCall": )"
      R"({"name": "f", "args": {}}}]}}])";
  const std::string messages_answer =
      R"("type": "message", "content": [{"type": "text", "text": "Paris."}, {"type": "tool_use", )"
      R"("id": "c1", "name": "f", "input": {}}], "stop_reason": "tool_use")";
  struct Format {
    const char* label;
    std::function<Vendor()> vendor;
    std::string answer;
    // The Messages format reports its errors in a reply typed "error", never in this entry.
    bool reads_error_entry;
  };
  const Format formats[] = {{"chat completions", chat_completions, chat_answer, true},
                            {"generate content", generate_content, generated_answer, true},
                            {"messages", messages, messages_answer, false}};
  struct Entry {
    const char* error;
    bool says_something;
  };
  const Entry entries[] = {{"null", false},
                           {"{}", false},
                           {R"("")", false},
                           {"false", false},
                           {"0", false},
                           {"[]", false},
                           {R"({"message": "upstream overloaded"})", true},
                           {R"({"message": ""})", true},
                           {R"({"error": {"message": "nested"}})", true},
                           {R"("upstream overloaded")", true},
                           {"true", true}};
  for (const Format& format : formats) {
    for (const Entry& entry : entries) {
      SCOPED_TRACE(std::string(format.label) + ", error " + entry.error);
      Vendor vendor = format.vendor();
      vendor.peer->answer_always(
          {.status = 200, .body = "{" + format.answer + R"(, "error": )" + entry.error + "}"});
      std::shared_ptr<LLMProvider> model = vendor.provider(*vendor.peer);
      const bool refused = entry.says_something && format.reads_error_entry;
      const std::vector<core::Message> turns{{.role = "user", .content = "Q"}};
      try {
        const ProviderResponse response = async::run(model->chat(turns));
        EXPECT_FALSE(refused) << "the error entry was taken for none";
        EXPECT_EQ(response.text, "Paris.");
        ASSERT_TRUE(response.tool_calls);
        EXPECT_EQ(response.tool_calls->size(), 1u);
      } catch (const errors::ProviderError& error) {
        EXPECT_TRUE(refused) << "the answer was refused: " << error.what();
        EXPECT_EQ(error.code(), "PROVIDER_REPLY_ERROR");
      }
    }
  }
}

// An empty "error" entry with no answer beside it is all the reply holds: the call fails with
// it, never reads as an empty answer.
TEST(VendorErrorReply, AnEmptyErrorEntryWithoutAnAnswerFailsTheCall) {
  struct Case {
    const char* label;
    std::function<Vendor()> vendor;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"chat completions", chat_completions, R"({"error": {}})"},
      {"chat completions, no choice", chat_completions, R"({"choices": [], "error": ""})"},
      {"chat completions, beside an id", chat_completions, R"({"id": "x", "error": false})"},
      {"generate content", generate_content, R"({"error": {}})"},
      {"generate content, no candidate", generate_content, R"({"candidates": [], "error": 0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", " + c.reply);
    Vendor vendor = c.vendor();
    vendor.peer->answer_always({.status = 200, .body = c.reply});
    const std::vector<Refusal> raised = async::run(refusals(vendor.provider(*vendor.peer)));
    EXPECT_EQ(raised.size(), 2u);
    for (const Refusal& refusal : raised) EXPECT_EQ(refusal.code, "PROVIDER_REPLY_ERROR");
  }
}

}  // namespace
}  // namespace korvel::providers
