#include "korvel/swarm/communication/queue_impl.hpp"

#include <gtest/gtest.h>

#include "korvel/swarm/communication/types.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::communication {
namespace {

using test::drive;
using types::Message;

TEST(MessageQueue, HandsMessagesBackInArrivalOrderAndNeverWaits) {
  InMemoryMessageQueue queue;
  EXPECT_EQ(drive(queue.size()), 0);
  EXPECT_FALSE(drive(queue.dequeue()).has_value());
  EXPECT_EQ(drive(queue.size()), 0);
  for (const char* id : {"A", "B", "C"}) drive(queue.enqueue(Message{.message_id = id}));
  drive(queue.enqueue(Message{.message_id = "A"}));  // the same message twice is held twice
  EXPECT_EQ(drive(queue.size()), 4);
  for (const char* id : {"A", "B", "C", "A"}) {
    auto next = drive(queue.dequeue());
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->message_id, id);
  }
  EXPECT_FALSE(drive(queue.dequeue()).has_value());
  drive(queue.enqueue(Message{.message_id = "D"}));
  EXPECT_EQ(drive(queue.size()), 1);
  EXPECT_EQ(drive(queue.dequeue())->message_id, "D");
}

TEST(CommunicationContext, DefaultsToADirectContextWithItsOwnMetadata) {
  CommunicationContext a;
  CommunicationContext b;
  EXPECT_EQ(a.sender_id, "");
  EXPECT_EQ(a.receiver_id, "");
  EXPECT_EQ(a.message_type, "direct");
  EXPECT_EQ(a.metadata, Value::object());
  a.metadata["k"] = 1;
  EXPECT_EQ(b.metadata, Value::object());
}

}  // namespace
}  // namespace korvel::swarm::communication
