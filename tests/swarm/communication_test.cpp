#include "korvel/swarm/communication/in_memory.hpp"

#include <gtest/gtest.h>

#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::communication {
namespace {

using test::drive;
using types::CommunicationError;
using types::Message;
using types::MessageEnvelope;
using types::MessageStatus;
using types::MessageType;
using types::SwarmCapacityError;

MessageEnvelope envelope(std::string sender, std::string receiver,
                         MessageType type = MessageType::DIRECT, double ttl = 300.0) {
  return MessageEnvelope{.message = std::make_shared<Message>(Message{
                             .sender_id = std::move(sender),
                             .receiver_id = std::move(receiver),
                             .content = {{"text", "hi"}},
                             .message_type = type,
                         }),
                         .ttl = ttl};
}

// The error `task` fails with; a test failure when it succeeds or fails otherwise.
template <class E, class T>
E failure(async::Task<T> task) {
  try {
    drive(std::move(task));
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "expected an error";
  throw std::logic_error("no error");
}

std::vector<std::string> receivers(const interfaces::MessageList& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.receiver_id);
  return out;
}

std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> registry_of(
    std::initializer_list<std::pair<const char*, interfaces::Tenant>> members) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  for (const auto& [id, tenant] : members) registry->store(test::org(id), tenant);
  return registry;
}

TEST(CommunicationNamespaces, CapCountsEveryNamespaceTheDefaultIncluded) {
  InMemoryCommunicationRuntime two({.max_namespaces = 2});
  drive(two.send(envelope("a", "b"), "t1"));
  drive(two.send(envelope("a", "b"), "t2"));
  auto refused = failure<SwarmCapacityError>(two.send(envelope("a", "b"), "t3"));
  EXPECT_EQ(refused.details(), (Value{{"resource", "communication namespace"}, {"limit", 2}}));
  drive(two.send(envelope("a", "b"), "t1"));

  InMemoryCommunicationRuntime one({.max_namespaces = 1});
  drive(one.send(envelope("a", "b")));
  failure<SwarmCapacityError>(one.send(envelope("a", "b"), "t1"));

  // A subscription alone takes the place; reads take none.
  InMemoryCommunicationRuntime subscribed({.max_namespaces = 1});
  EXPECT_TRUE(drive(subscribed.get_messages("a", "t9")).empty());
  EXPECT_TRUE(drive(subscribed.subscribers("news", "t9")).empty());
  EXPECT_TRUE(subscribed.sweep("t9").empty());
  drive(subscribed.subscribe("news", "a", "t1"));
  failure<SwarmCapacityError>(subscribed.send(envelope("a", "b"), "t2"));
  EXPECT_TRUE(subscribed.namespaces().empty());

  for (std::optional<std::int64_t> none :
       {std::optional<std::int64_t>{0}, std::optional<std::int64_t>{}}) {
    InMemoryCommunicationRuntime open({.max_namespaces = none});
    for (const char* t : {"a", "b", "c"}) drive(open.send(envelope("a", "b"), t));
  }
  failure<ValueError>(one.get_messages("a", "__default__"));
  failure<ValueError>(one.send(envelope("a", "b"), "__default__"));
}

TEST(CommunicationNamespaces, ListsMailboxesInCreationOrderUntilSwept) {
  double now = 10.0;
  InMemoryCommunicationRuntime runtime({.clock = [&] { return now; }});
  EXPECT_TRUE(runtime.namespaces().empty());
  drive(runtime.send(envelope("a", "b", MessageType::DIRECT, 1.0), "A"));
  drive(runtime.send(envelope("a", "b", MessageType::DIRECT, 1.0), "A"));
  drive(runtime.send(envelope("a", "b", MessageType::DIRECT, 1.0)));
  EXPECT_EQ(runtime.namespaces(),
            (OrderedMap<std::string, std::int64_t>{{"A", 2}, {"__default__", 1}}));
  now = 12.0;
  EXPECT_EQ(runtime.sweep("A").size(), 2u);
  EXPECT_EQ(runtime.sweep().size(), 1u);
  EXPECT_EQ(runtime.namespaces(),
            (OrderedMap<std::string, std::int64_t>{{"A", 0}, {"__default__", 0}}));
}

TEST(CommunicationSend, StatusFollowsTheRegistryOfTheCallersTenant) {
  InMemoryCommunicationRuntime bare;
  Message sent = drive(bare.send(envelope("a", "b")));
  EXPECT_EQ(sent.status, MessageStatus::SENT);
  EXPECT_EQ(drive(bare.get_messages("a")).size(), 1u);
  EXPECT_EQ(drive(bare.get_messages("b")), std::vector<Message>{sent});
  EXPECT_TRUE(drive(bare.get_messages("c")).empty());

  InMemoryCommunicationRuntime runtime({.registry = registry_of({{"b", "t1"}, {"c", "t2"}})});
  EXPECT_EQ(drive(runtime.send(envelope("a", "b"), "t1")).status, MessageStatus::DELIVERED);
  Message lost = drive(runtime.send(envelope("a", "c"), "t1"));
  EXPECT_EQ(lost.status, MessageStatus::FAILED);
  EXPECT_TRUE(drive(runtime.get_messages("c", "t1")).empty());
  EXPECT_EQ(drive(runtime.get_messages("a", "t1")).size(), 1u);
}

TEST(CommunicationSend, StampsTheCallersMessageEvenWhenRefused) {
  InMemoryCommunicationRuntime runtime({.clock = [] { return 7.5; }});
  MessageEnvelope env = envelope("a", "b");
  Message sent = drive(runtime.send(env));
  EXPECT_EQ(sent.message_id.size(), 32u);
  EXPECT_EQ(sent.message_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(env.message->message_id, sent.message_id);  // the caller's own object
  EXPECT_EQ(drive(runtime.get_messages("b"))[0].message_id, sent.message_id);
  EXPECT_EQ(env.message->metadata, (Value{{"_sent_at", 7.5},
                                          {"ttl", 300.0},
                                          {"delivery_guarantee", "at_least_once"},
                                          {"retry_count", 3}}));

  MessageEnvelope event = envelope("a", "b", MessageType::EVENT);
  event.message->message_id = "mine";
  failure<CommunicationError>(runtime.send(event));
  EXPECT_EQ(event.message->message_id, "mine");
  EXPECT_EQ(event.message->metadata["ttl"], 300.0);
  EXPECT_EQ(event.message->status, MessageStatus::PENDING);
}

TEST(CommunicationSend, RefusesTypesThatSendDoesNotCarry) {
  struct Row {
    MessageType type;
    const char* code;
    Value details;
    const char* message;
  };
  const Row rows[] = {
      {MessageType::DIRECT, "", nullptr, ""},
      {MessageType::REQUEST_RESPONSE, "", nullptr, ""},
      {MessageType::BROADCAST,
       "MESSAGE_TYPE_WRONG_CHANNEL",
       {{"message_type", "broadcast"}, {"channel", "send"}, {"expected_channel", "broadcast"}},
       "message_type 'broadcast' cannot be delivered by send(); it is carried by broadcast()"},
      {MessageType::MULTICAST,
       "MESSAGE_TYPE_WRONG_CHANNEL",
       {{"message_type", "multicast"}, {"channel", "send"}, {"expected_channel", "multicast"}},
       "message_type 'multicast' cannot be delivered by send(); it is carried by multicast()"},
      {MessageType::PUBSUB,
       "MESSAGE_TYPE_WRONG_CHANNEL",
       {{"message_type", "pubsub"}, {"channel", "send"}, {"expected_channel", "publish"}},
       "message_type 'pubsub' cannot be delivered by send(); it is carried by publish()"},
      {MessageType::EVENT,
       "MESSAGE_TYPE_UNSUPPORTED",
       {{"message_type", "event"}, {"channel", "send"}},
       "message_type 'event' is not supported: the swarm has no event bus"},
      {MessageType::STREAMING,
       "MESSAGE_TYPE_UNSUPPORTED",
       {{"message_type", "streaming"}, {"channel", "send"}},
       "message_type 'streaming' is not supported: the communication runtime has no streaming"},
  };
  InMemoryCommunicationRuntime runtime;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    if (std::string(row.code).empty()) {
      EXPECT_NE(drive(runtime.send(envelope("a", "b", row.type))).status, MessageStatus::PENDING);
      continue;
    }
    auto e = failure<CommunicationError>(runtime.send(envelope("a", "b", row.type)));
    EXPECT_EQ(e.code(), row.code);
    EXPECT_EQ(e.details(), row.details);
    EXPECT_EQ(std::string(e.what()).rfind(row.message, 0), 0u) << e.what();
  }
  EXPECT_EQ(drive(runtime.get_messages("a")).size(), 2u);
}

TEST(CommunicationSend, MessagesLapseStrictlyAfterTheirTtl) {
  double now = 100.0;
  InMemoryCommunicationRuntime runtime({.clock = [&] { return now; }});
  drive(runtime.send(envelope("a", "b", MessageType::DIRECT, 5.0)));
  now = 105.0;
  EXPECT_EQ(drive(runtime.get_messages("b")).size(), 1u);
  EXPECT_TRUE(runtime.sweep().empty());
  now = 105.5;
  EXPECT_TRUE(drive(runtime.get_messages("b")).empty());  // hidden before any sweep
  auto swept = runtime.sweep();
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].status, MessageStatus::EXPIRED);
  EXPECT_TRUE(runtime.sweep().empty());
}

TEST(CommunicationSend, StoredCopiesAreApartFromWhatCallersHold) {
  InMemoryCommunicationRuntime runtime;
  MessageEnvelope env = envelope("a", "b");
  drive(runtime.send(env));
  env.message->content["text"] = "changed";
  env.message->metadata["extra"] = true;
  env.message->receiver_id = "z";
  Message copy = drive(runtime.get_messages("b"))[0];
  copy.content["text"] = "also changed";
  Message stored = drive(runtime.get_messages("b"))[0];
  EXPECT_EQ(stored.content["text"], "hi");
  EXPECT_FALSE(stored.metadata.contains("extra"));
}

TEST(CommunicationSend, OneOpenExchangePerCorrelationAndPendingCap) {
  double now = 0.0;
  InMemoryCommunicationRuntime runtime({.clock = [&] { return now; }, .max_pending_requests = 1});
  Message first = drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE, 10.0)));
  EXPECT_EQ(first.correlation_id, first.message_id);
  MessageEnvelope again = envelope("a", "b", MessageType::REQUEST_RESPONSE);
  again.message->correlation_id = first.correlation_id;
  auto duplicate = failure<CommunicationError>(runtime.send(again));
  EXPECT_EQ(duplicate.code(), "UNKNOWN_ERROR");
  EXPECT_EQ(duplicate.details(), (Value{{"correlation_id", first.correlation_id}}));
  EXPECT_EQ(std::string(duplicate.what()),
            "correlation '" + first.correlation_id +
                "' is already awaiting a reply \xE2\x80\x94 choose another id or collect the "
                "outstanding one first");

  auto capped =
      failure<SwarmCapacityError>(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE)));
  EXPECT_EQ(capped.details(), (Value{{"resource", "pending request"}, {"limit", 1}}));
  EXPECT_EQ(drive(runtime.get_messages("b")).size(), 1u);  // nothing stored for either
  drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE), "other"));
  drive(runtime.send(envelope("a", "b")));

  now = 10.0;  // exactly the ttl: still open
  failure<CommunicationError>(runtime.send(again));
  now = 11.0;
  drive(runtime.send(again));  // its sweep dropped the lapsed exchange
}

TEST(CommunicationSend, UnknownReceiverOpensNoExchangeEvenWithTheCapFull) {
  InMemoryCommunicationRuntime runtime(
      {.registry = registry_of({{"a", std::nullopt}, {"b", std::nullopt}}),
       .max_pending_requests = 1});
  Message open = drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE)));
  Message lost = drive(runtime.send(envelope("a", "x", MessageType::REQUEST_RESPONSE)));
  EXPECT_EQ(lost.status, MessageStatus::FAILED);
  EXPECT_EQ(failure<CommunicationError>(runtime.await_reply(lost.correlation_id, "a", 0.0)).code(),
            "CORRELATION_NOT_PENDING");
  // A reply of the request type opens nothing either.
  MessageEnvelope answer = envelope("b", "a", MessageType::REQUEST_RESPONSE);
  drive(runtime.reply(answer, open.correlation_id));
  EXPECT_EQ(drive(runtime.await_reply(open.correlation_id, "a")).sender_id, "b");
  drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE)));
}

TEST(CommunicationFanOut, MulticastAndBroadcastReachTheirReceivers) {
  InMemoryCommunicationRuntime bare;
  auto three = drive(bare.multicast("s", {{"n", 1}}, {"A", "A", "B"}));
  EXPECT_EQ(receivers(three), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_NE(three[0].message_id, three[1].message_id);
  EXPECT_EQ(drive(bare.get_messages("A")).size(), 2u);
  for (const auto& m : three) {
    EXPECT_EQ(m.status, MessageStatus::SENT);
    EXPECT_EQ(m.message_type, MessageType::MULTICAST);
    EXPECT_EQ(m.metadata["ttl"], 300.0);
    EXPECT_EQ(m.metadata["delivery_guarantee"], "at_least_once");
    EXPECT_EQ(m.metadata["retry_count"], 3);
  }
  auto no_registry = failure<CommunicationError>(bare.broadcast("s", Value::object()));
  EXPECT_EQ(no_registry.code(), "BROADCAST_WITHOUT_REGISTRY");
  EXPECT_STREQ(no_registry.what(),
               "broadcast to all organizations needs a registry; this runtime was constructed "
               "without one. Pass an explicit receiver list, or construct it with registry=");
  EXPECT_EQ(receivers(drive(bare.broadcast("s", Value::object(), std::vector<std::string>{"s"}))),
            std::vector<std::string>{"s"});

  InMemoryCommunicationRuntime runtime(
      {.registry = registry_of({{"s", "t"}, {"A", "t"}, {"B", "t"}, {"C", std::nullopt}})});
  auto all = drive(runtime.broadcast("s", {{"n", 1}}, std::nullopt, "t"));
  EXPECT_EQ(receivers(all), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(all[0].message_type, MessageType::BROADCAST);
  EXPECT_TRUE(
      drive(runtime.broadcast("s", Value::object(), std::vector<std::string>{}, "t")).empty());
  auto mixed = drive(runtime.multicast("s", Value::object(), {"A", "X"}, "t"));
  EXPECT_EQ(mixed[0].status, MessageStatus::DELIVERED);
  EXPECT_EQ(mixed[1].status, MessageStatus::FAILED);
  EXPECT_TRUE(drive(runtime.get_messages("X", "t")).empty());

  InMemoryCommunicationRuntime lonely({.registry = registry_of({{"s", std::nullopt}})});
  EXPECT_TRUE(drive(lonely.broadcast("s", Value::object())).empty());
  EXPECT_TRUE(lonely.namespaces().empty());
}

TEST(CommunicationTopics, SubscriptionsBelongToTheirSubscriber) {
  InMemoryCommunicationRuntime runtime;
  std::string a_news = drive(runtime.subscribe("news", "a"));
  EXPECT_EQ(drive(runtime.subscribe("news", "a")), a_news);
  EXPECT_NE(drive(runtime.subscribe("sport", "a")), a_news);
  std::string b_news = drive(runtime.subscribe("news", "b"));
  EXPECT_EQ(drive(runtime.subscribers("news")), (std::vector<std::string>{"a", "b"}));

  auto published = drive(runtime.publish("news", "a", {{"headline", "x"}}));
  EXPECT_EQ(receivers(published), (std::vector<std::string>{"a", "b"}));  // the sender too
  EXPECT_EQ(published[0].metadata["topic"], "news");
  EXPECT_EQ(published[0].message_type, MessageType::PUBSUB);
  EXPECT_TRUE(drive(runtime.publish("nobody", "a", Value::object())).empty());

  auto foreign = failure<CommunicationError>(runtime.unsubscribe(a_news, "b"));
  EXPECT_EQ(foreign.code(), "SUBSCRIPTION_NOT_OWNED");
  EXPECT_EQ(std::string(foreign.what()), "subscription '" + a_news + "' does not belong to 'b'");
  EXPECT_EQ(drive(runtime.subscribers("news")).size(), 2u);
  drive(runtime.unsubscribe(a_news, "a"));
  drive(runtime.unsubscribe(b_news, "b"));
  auto gone = failure<CommunicationError>(runtime.unsubscribe(a_news, "a"));
  EXPECT_EQ(gone.code(), "SUBSCRIPTION_NOT_FOUND");
  EXPECT_EQ(gone.details(), (Value{{"subscription_id", a_news}}));
  EXPECT_TRUE(drive(runtime.subscribers("news")).empty());
  EXPECT_TRUE(drive(runtime.publish("news", "a", Value::object())).empty());
  EXPECT_NE(drive(runtime.subscribe("news", "a")), a_news);

  InMemoryCommunicationRuntime checked({.registry = registry_of({{"a", "t"}})});
  EXPECT_EQ(failure<types::OrganizationNotFoundError>(checked.subscribe("news", "a")).code(),
            "ORGANIZATION_NOT_FOUND");
  drive(checked.subscribe("news", "a", "t"));
}

// The requester's side of one exchange on the virtual-time loop.
struct Exchange {
  std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> registry =
      registry_of({{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}});
  InMemoryCommunicationRuntime runtime{{.registry = registry}};
  std::string open() {
    return drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE))).correlation_id;
  }
  Message answer(const std::string& id, std::string text = "done") {
    MessageEnvelope env = envelope("b", "a");
    env.message->content = {{"text", std::move(text)}};
    return drive(runtime.reply(env, id));
  }
};

TEST(CommunicationRequestReply, ReplyBeforeTheWaitIsCollectedOnce) {
  Exchange x;
  std::string id = x.open();
  MessageEnvelope env = envelope("b", "a");
  env.message->correlation_id = "something else";
  drive(x.runtime.reply(env, id));
  x.answer(id, "second");
  Message got = drive(x.runtime.await_reply(id, "a", 0.0));
  EXPECT_EQ(got.content["text"], "second");
  EXPECT_EQ(got.correlation_id, id);
  EXPECT_EQ(drive(x.runtime.get_messages("a")).size(), 3u);  // the request and both replies
  auto collected = failure<CommunicationError>(x.runtime.await_reply(id, "a"));
  EXPECT_EQ(collected.code(), "CORRELATION_NOT_PENDING");
  EXPECT_EQ(std::string(collected.what()), "no request is awaiting correlation '" + id +
                                               "' (never sent, already collected, or expired)");
  auto answered = failure<CommunicationError>(x.runtime.reply(envelope("b", "a"), id));
  EXPECT_EQ(std::string(answered.what()), "no request is awaiting correlation '" + id +
                                              "' (never sent, already answered, or expired)");
}

TEST(CommunicationRequestReply, TimesOutThenCollectsALaterReply) {
  Exchange x;
  std::string id = x.open();
  auto late = failure<CommunicationError>(x.runtime.await_reply(id, "a", 0.05));
  EXPECT_EQ(late.code(), "REPLY_TIMEOUT");
  EXPECT_EQ(std::string(late.what()), "no reply to correlation '" + id + "' within 0.05s");
  EXPECT_EQ(late.details(), (Value{{"correlation_id", id}, {"timeout", 0.05}}));
  ASSERT_TRUE(late.cause());
  EXPECT_THROW(std::rethrow_exception(late.cause()), TimeoutError);
  x.answer(id);
  EXPECT_EQ(drive(x.runtime.await_reply(id, "a", 0.05)).content["text"], "done");

  std::string other = x.open();
  EXPECT_THROW(drive(x.runtime.await_reply(other, "a", std::numeric_limits<double>::infinity())),
               ValueError);
  EXPECT_EQ(failure<CommunicationError>(x.runtime.await_reply(other, "a", -1.0)).code(),
            "REPLY_TIMEOUT");
}

async::Task<Message> answer_later(InMemoryCommunicationRuntime& runtime, std::string id) {
  co_await async::sleep(20.0);
  co_return co_await runtime.reply(envelope("b", "a"), std::move(id));
}

async::Task<Message> wait_and_answer(InMemoryCommunicationRuntime& runtime, std::string id) {
  auto replier = async::spawn(answer_later(runtime, id));
  Message got = co_await runtime.await_reply(id, "a", 1.0);
  co_await replier;
  co_return got;
}

TEST(CommunicationRequestReply, AWaitingRequesterIsWokenByTheReply) {
  Exchange x;
  std::string id = x.open();
  EXPECT_EQ(drive(wait_and_answer(x.runtime, id)).sender_id, "b");
}

TEST(CommunicationRequestReply, OnlyTheAddressedAndTheRequesterTakePart) {
  Exchange x;
  std::string id = x.open();
  auto foreign = failure<CommunicationError>(x.runtime.await_reply(id, "c", 0.0));
  EXPECT_EQ(foreign.code(), "CORRELATION_NOT_OWNED");
  EXPECT_EQ(std::string(foreign.what()), "correlation '" + id + "' belongs to 'a', not 'c'");
  EXPECT_EQ(foreign.details(), (Value{{"correlation_id", id}, {"requester_id", "c"}}));

  MessageEnvelope impostor = envelope("c", "a");
  auto refused = failure<CommunicationError>(x.runtime.reply(impostor, id));
  EXPECT_EQ(refused.code(), "CORRELATION_NOT_ADDRESSED");
  EXPECT_EQ(refused.details(), (Value{{"correlation_id", id}, {"sender_id", "c"}}));
  EXPECT_TRUE(impostor.message->message_id.empty());  // refused before delivery
  EXPECT_TRUE(drive(x.runtime.get_messages("c")).empty());

  MessageEnvelope wrong_type = envelope("b", "a", MessageType::BROADCAST);
  EXPECT_EQ(failure<CommunicationError>(x.runtime.reply(wrong_type, id)).code(),
            "MESSAGE_TYPE_WRONG_CHANNEL");
  EXPECT_EQ(failure<CommunicationError>(x.runtime.await_reply(id, "a", 0.0)).code(),
            "REPLY_TIMEOUT");  // still open, unanswered
  x.answer(id);
  EXPECT_EQ(drive(x.runtime.await_reply(id, "a")).sender_id, "b");
}

TEST(CommunicationRequestReply, AReplyToAnUnknownReceiverIsNotRecorded) {
  Exchange x;
  std::string id = x.open();
  drive(x.registry->unregister("a"));
  EXPECT_EQ(x.answer(id).status, MessageStatus::FAILED);
  EXPECT_EQ(failure<CommunicationError>(x.runtime.await_reply(id, "a", 0.05)).code(),
            "REPLY_TIMEOUT");
}

TEST(CommunicationRequestReply, LapsedExchangesLeaveAtTheNextSweep) {
  double now = 0.0;
  InMemoryCommunicationRuntime runtime({.clock = [&] { return now; }});
  std::string id =
      drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE, 10.0))).correlation_id;
  now = 10.0;
  drive(runtime.send(envelope("a", "b")));
  drive(runtime.reply(envelope("b", "a"), id));  // still open at exactly the ttl
  std::string next =
      drive(runtime.send(envelope("a", "b", MessageType::REQUEST_RESPONSE, 10.0))).correlation_id;
  now = 21.0;
  drive(runtime.send(envelope("a", "b")));
  EXPECT_EQ(failure<CommunicationError>(runtime.reply(envelope("b", "a"), next)).code(),
            "CORRELATION_NOT_PENDING");
  EXPECT_EQ(failure<CommunicationError>(runtime.await_reply(id, "a")).code(),
            "CORRELATION_NOT_PENDING");
}

}  // namespace
}  // namespace korvel::swarm::communication
