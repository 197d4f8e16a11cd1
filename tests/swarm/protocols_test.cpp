#include "korvel/swarm/communication/protocols.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/host/enum.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::communication::protocols {
namespace {

using test::drive;
using types::Message;
using types::MessageType;

TEST(MessageProtocols, TableHoldsOneProtocolPerTypeInOrder) {
  struct Row {
    MessageType type;
    const char* name;
    const char* channel;
  };
  const Row rows[] = {
      {MessageType::DIRECT, "direct", "send"},
      {MessageType::BROADCAST, "broadcast", "broadcast"},
      {MessageType::MULTICAST, "multicast", "multicast"},
      {MessageType::PUBSUB, "pubsub", "publish"},
      {MessageType::EVENT, "event", ""},
      {MessageType::REQUEST_RESPONSE, "request_response", "send"},
      {MessageType::STREAMING, "streaming", ""},
  };
  const auto& table = PROTOCOLS();
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(table.entries()[i].first, rows[i].type);
    const MessageProtocol& protocol = table.at(rows[i].type);
    EXPECT_EQ(protocol.name(), host::to_string(rows[i].type));
    EXPECT_EQ(protocol.name(), rows[i].name);
    EXPECT_EQ(protocol.channel(), rows[i].channel);
    EXPECT_EQ(protocol.unsupported_reason().empty(), protocol.channel() != "");
  }
  EXPECT_EQ(&PROTOCOLS(), &table);  // one table for the process
}

TEST(MessageProtocols, UnsupportedTypesGiveTheirReasonsExactly) {
  EXPECT_EQ(PROTOCOLS().at(MessageType::EVENT).unsupported_reason(),
            "the swarm has no event bus: an 'event' would be delivered exactly like a 'pubsub' "
            "publish, so accepting it would rename pubsub rather than add anything. Use "
            "publish(topic=...) for topic fan-out");
  EXPECT_EQ(PROTOCOLS().at(MessageType::STREAMING).unsupported_reason(),
            "the communication runtime has no streaming transport \xE2\x80\x94 every path returns "
            "a completed Message, so a 'streaming' send would deliver a single message and call "
            "it a stream");
}

TEST(MessageProtocols, OnlyRequestResponseChangesTheMessageItPrepares) {
  for (const auto& [type, protocol] : PROTOCOLS().entries()) {
    if (type == MessageType::REQUEST_RESPONSE) continue;
    SCOPED_TRACE(std::string(protocol->name()));
    auto msg = std::make_shared<Message>(Message{.message_id = "m1", .message_type = type});
    Message before = *msg;
    EXPECT_EQ(drive(protocol->prepare(msg)), msg);
    EXPECT_EQ(drive(protocol->send(msg)), msg);
    EXPECT_EQ(*msg, before);
  }
  struct Row {
    const char* message_id;
    const char* correlation_id;
    const char* expected;
  };
  const Row rows[] = {{"m1", "", "m1"}, {"m1", "c9", "c9"}, {"", "", ""}};
  const MessageProtocol& rr = PROTOCOLS().at(MessageType::REQUEST_RESPONSE);
  for (const Row& row : rows) {
    for (bool through_send : {false, true}) {
      SCOPED_TRACE(std::string(row.message_id) + "/" + row.correlation_id);
      auto msg = std::make_shared<Message>(
          Message{.message_id = row.message_id, .correlation_id = row.correlation_id});
      auto out = drive(through_send ? rr.send(msg) : rr.prepare(msg));
      EXPECT_EQ(out, msg);
      EXPECT_EQ(msg->correlation_id, row.expected);
      EXPECT_EQ(msg->message_id, row.message_id);
    }
  }
}

TEST(MessageProtocols, CompletenessCheckNamesTheMissingTypesSorted) {
  EXPECT_NO_THROW(check_complete(ProtocolTable(builtin_protocols())));
  struct Row {
    std::vector<MessageType> left_out;
    const char* message;
  };
  const Row rows[] = {
      {{MessageType::STREAMING}, "MessageType members with no protocol: ['streaming']"},
      {{MessageType::STREAMING, MessageType::EVENT},
       "MessageType members with no protocol: ['event', 'streaming']"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    auto entries = builtin_protocols();
    std::erase_if(entries, [&](const ProtocolTable::Entry& e) {
      return std::find(row.left_out.begin(), row.left_out.end(), e.first) != row.left_out.end();
    });
    try {
      check_complete(ProtocolTable(std::move(entries)));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

}  // namespace
}  // namespace korvel::swarm::communication::protocols
