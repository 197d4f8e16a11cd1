#include <gtest/gtest.h>

#include <functional>

#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/manager_support.hpp"

namespace korvel::swarm {
namespace {

using test::drive;
using test::Swarm;
using types::MessageType;

types::MessageEnvelope envelope(std::string sender, std::string receiver,
                                MessageType type = MessageType::DIRECT) {
  return {.message = std::make_shared<types::Message>(types::Message{
              .sender_id = std::move(sender),
              .receiver_id = std::move(receiver),
              .message_type = type,
          })};
}

// A swarm with members "a" and "b", where "b" subscribed to "news" and "a" sent "b" a request.
struct Messaging {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  std::string subscription;
  std::string correlation;

  Messaging() {
    drive(manager.register_organization(test::org("a")));
    drive(manager.register_organization(test::org("b")));
    subscription = drive(manager.subscribe("news", "b"));
    correlation =
        drive(manager.send(envelope("a", "b", MessageType::REQUEST_RESPONSE))).correlation_id;
  }
};

std::string refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const types::SwarmError& e) {
    return e.what();
  }
  return "<nothing raised>";
}

TEST(SwarmMessaging, EveryGuardedVerbIsCheckedAsCommunicationAndAuditedUnderItsEvent) {
  Messaging m;
  InMemorySwarmManager& manager = m.manager;
  const std::string sub = m.subscription;
  const std::string corr = m.correlation;
  using Call = std::function<void()>;
  const std::vector<std::tuple<std::string, std::string, Call>> verbs = {
      {"send", "b send:a", [&] { drive(manager.send(envelope("b", "a"))); }},
      {"broadcast", "b broadcast:b",
       [&] {
         drive(manager.broadcast("b", {{"x", 1}}));
       }},
      {"multicast", "b multicast:b",
       [&] {
         drive(manager.multicast("b", {{"x", 1}}, {"a"}));
       }},
      {"publish", "b publish:news",
       [&] {
         drive(manager.publish("news", "b", {{"x", 1}}));
       }},
      {"subscribe", "b subscribe:news", [&] { drive(manager.subscribe("news", "b")); }},
      {"unsubscribe", "b unsubscribe:" + sub, [&] { drive(manager.unsubscribe(sub, "b")); }},
      {"reply", "b reply:" + corr, [&] { drive(manager.reply(envelope("b", "a"), corr)); }},
      {"await_reply", "b await_reply:" + corr, [&] { drive(manager.await_reply(corr, "b")); }},
      {"get_messages", "b inbox:b", [&] { drive(manager.get_messages("b")); }},
  };
  // "b" may now only query, so every messaging call of "b" is refused.
  m.s.security->grant("b", "query");
  const auto mail_before = drive(m.s.communication->get_messages("b"));
  for (const auto& [verb, target, call] : verbs) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(refusal_of(call), "permission denied for communication");
    EXPECT_EQ(m.s.audit().back(),
              "swarm.communication." + verb + " " + target + R"( {"verdict":"denied"})");
  }
  // Nothing reached the runtime: the subscription, the exchange and the mailbox are as they were.
  EXPECT_EQ(drive(manager.subscribers("news")), std::vector<std::string>{"b"});
  EXPECT_EQ(drive(m.s.communication->get_messages("b")), mail_before);
  drive(m.s.communication->reply(envelope("b", "a"), corr));
  EXPECT_EQ(drive(manager.await_reply(corr, "a", 0.0)).sender_id, "b");
}

TEST(SwarmMessaging, AllowedCallsAnswerWhatTheRuntimeAnswers) {
  Messaging m;
  InMemorySwarmManager& manager = m.manager;
  const std::size_t audited = m.s.audit().size();
  EXPECT_EQ(drive(manager.subscribers("news")), std::vector<std::string>{"b"});
  EXPECT_EQ(m.s.audit().size(), audited);  // the roster read is not audited

  auto published = drive(manager.publish("news", "a", {{"headline", "x"}}));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].receiver_id, "b");
  EXPECT_EQ(drive(manager.broadcast("a", {{"x", 1}})).size(), 1u);  // every member but "a"
  EXPECT_EQ(drive(manager.multicast("a", {{"x", 1}}, {"a", "b"})).size(), 2u);
  EXPECT_EQ(drive(manager.send(envelope("a", "nobody"))).status, types::MessageStatus::FAILED);
  types::Message answer = drive(manager.reply(envelope("b", "a"), m.correlation));
  EXPECT_EQ(answer.correlation_id, m.correlation);
  EXPECT_EQ(drive(manager.await_reply(m.correlation, "a")).message_id, answer.message_id);
  EXPECT_EQ(drive(manager.get_messages("b")), drive(m.s.communication->get_messages("b")));
  drive(manager.unsubscribe(m.subscription, "b"));
  EXPECT_TRUE(drive(manager.subscribers("news")).empty());
  // A runtime refusal after an allowed verdict passes unchanged.
  EXPECT_THROW(drive(manager.unsubscribe("unknown", "b")), types::CommunicationError);
  EXPECT_EQ(m.s.audit().back(),
            R"(swarm.communication.unsubscribe b unsubscribe:unknown {"verdict":"allowed"})");
}

TEST(SwarmMessaging, PatternsMatchTheVerbPrefixAndItsOneValue) {
  Messaging m;
  InMemorySwarmManager& manager = m.manager;
  m.s.security->grant_resource("a", "swarm/communication/send:*");
  m.s.security->grant_resource("a", "swarm/communication/inbox:a");
  drive(manager.send(envelope("a", "")));
  EXPECT_EQ(m.s.audit().back(), R"(swarm.communication.send a send: {"verdict":"allowed"})");
  EXPECT_EQ(drive(manager.get_messages("a")).size(),
            1u);  // the request; the failed send is not kept
  drive(m.s.communication->reply(envelope("b", "a"), m.correlation));
  EXPECT_EQ(refusal_of([&] { drive(manager.await_reply(m.correlation, "a")); }),
            "resource swarm/communication/await_reply:" + m.correlation +
                " is outside the patterns granted to 'a'");
  // The refused collection left the reply waiting for an allowed one.
  m.s.security->grant_resource("a", "swarm/communication/await_reply:*");
  EXPECT_EQ(drive(manager.await_reply(m.correlation, "a")).sender_id, "b");
  // An unnamed actor is the empty principal, quoted as such.
  m.s.security->grant_resource("", "swarm/communication/send:*");
  EXPECT_EQ(refusal_of([&] { drive(manager.publish("news", "", Value::object())); }),
            "resource swarm/communication/publish:news is outside the patterns granted to ''");
}

}  // namespace
}  // namespace korvel::swarm
