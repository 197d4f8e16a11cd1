// An answer whose body is not the JSON it should be came from a server that answered: the
// request may have been acted on, so its JSONDecodeError is retryable only when the request is
// safe to send twice.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/errors/retryable.hpp"
#include "korvel/host/json.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/providers/internal/vendor_transport.hpp"
#include "peers/raw_http_peer.hpp"

namespace korvel::providers::internal {
namespace {

using Peer = ::korvel::test::RawHttpPeer;

// How the tool runtime reads an error: one that says nothing of another attempt may be tried
// again.
bool retried_by_default(const std::exception& error) {
  const auto* advice = dynamic_cast<const errors::Retryable*>(&error);
  return advice == nullptr || advice->retryable();
}

struct Caught {
  std::string class_name;
  bool retryable = false;
};

TEST(AnswerDecode, ABodyThatIsNotJsonIsRetryableOnlyForARequestSafeTwice) {
  Peer peer([](const Peer::Request& request) -> Peer::Reply {
    if (request.path == "/object") return Peer::ok("{not json");
    if (request.path == "/array") return Peer::ok("[not json");
    return Peer::ok("not json");
  });
  const VendorTransport transport(logging::get_named_logger("korvel.test.answer_decode"), 5,
                                  RetrySettings{.attempts = 1}, nullptr);
  // How the answer is read: whole, or as a stream whose body turned out one JSON document.
  enum class Road { whole, stream_object, stream_array };
  struct Kind {
    std::string method;
    bool retry_safe;
    bool safe_twice;
  };
  for (const Road road : {Road::whole, Road::stream_object, Road::stream_array}) {
    for (const Kind& kind :
         {Kind{"POST", false, false}, Kind{"POST", true, true}, Kind{"PUT", false, true}}) {
      SCOPED_TRACE("road " + std::to_string(static_cast<int>(road)) + " by " + kind.method +
                   (kind.retry_safe ? " marked retry-safe" : ""));
      const std::string path = road == Road::whole           ? "/plain"
                               : road == Road::stream_object ? "/object"
                                                             : "/array";
      const http::HttpRequest request{.method = kind.method,
                                      .url = peer.url(path),
                                      .body = "{}",
                                      .retry_safe = kind.retry_safe};
      const std::optional<Caught> caught = async::run([&]() -> async::Task<std::optional<Caught>> {
        try {
          if (road == Road::whole) {
            co_await transport.send_json(request);
          } else {
            auto texts = transport.stream_texts(
                request, false, false, [](const Value&) { return std::nullopt; },
                [](const Value&) { return std::string(); }, road == Road::stream_array);
            while (co_await texts.next()) {
            }
          }
        } catch (const host::JsonDecodeError& e) {
          co_return Caught{std::string(e.class_name()), retried_by_default(e)};
        }
        co_return std::nullopt;
      }());
      ASSERT_TRUE(caught.has_value()) << "no JsonDecodeError";
      EXPECT_EQ(caught->class_name, "JSONDecodeError");
      EXPECT_EQ(caught->retryable, kind.safe_twice);
    }
  }
  // A decode of text that is no answer says nothing of any request, as always.
  try {
    host::json_loads("not json");
    ADD_FAILURE() << "decoded";
  } catch (const host::JsonDecodeError& e) {
    EXPECT_EQ(dynamic_cast<const errors::Retryable*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace korvel::providers::internal
