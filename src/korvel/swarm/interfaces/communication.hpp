// `CommunicationRuntime`: how member organizations exchange messages (direct, fan-out, topics
// and request/response).
//
//   types::Message sent = co_await runtime.send(types::MessageEnvelope{
//       .message = std::make_shared<types::Message>(types::Message{.receiver_id = "b"})});
//   auto topic = co_await runtime.subscribe("news", "b");
//   types::Message reply = co_await runtime.await_reply(sent.correlation_id, "a", 5.0);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using MessageList = std::vector<types::Message>;

class CommunicationRuntime {
 public:
  virtual ~CommunicationRuntime() = default;

  // Delivers the envelope's message and answers it as recorded.
  async::Task<types::Message> send(types::MessageEnvelope envelope, Tenant tenant = std::nullopt) {
    return do_send(std::move(envelope), std::move(tenant));
  }
  // One "broadcast" message per receiver; absent receivers: every other known organization.
  async::Task<MessageList> broadcast(
      std::string sender_id, Value content,
      std::optional<std::vector<std::string>> receiver_ids = std::nullopt,
      Tenant tenant = std::nullopt) {
    return do_broadcast(std::move(sender_id), std::move(content), std::move(receiver_ids),
                        std::move(tenant));
  }
  async::Task<MessageList> multicast(std::string sender_id, Value content,
                                     std::vector<std::string> receiver_ids,
                                     Tenant tenant = std::nullopt) {
    return do_multicast(std::move(sender_id), std::move(content), std::move(receiver_ids),
                        std::move(tenant));
  }
  // Answers the new subscription's id.
  async::Task<std::string> subscribe(std::string topic, std::string subscriber_id,
                                     Tenant tenant = std::nullopt) {
    return do_subscribe(std::move(topic), std::move(subscriber_id), std::move(tenant));
  }
  async::Task<void> unsubscribe(std::string subscription_id, std::string subscriber_id,
                                Tenant tenant = std::nullopt) {
    return do_unsubscribe(std::move(subscription_id), std::move(subscriber_id), std::move(tenant));
  }
  async::Task<std::vector<std::string>> subscribers(std::string topic,
                                                    Tenant tenant = std::nullopt) {
    return do_subscribers(std::move(topic), std::move(tenant));
  }
  async::Task<MessageList> publish(std::string topic, std::string sender_id, Value content,
                                   Tenant tenant = std::nullopt) {
    return do_publish(std::move(topic), std::move(sender_id), std::move(content),
                      std::move(tenant));
  }
  async::Task<types::Message> reply(types::MessageEnvelope envelope, std::string correlation_id,
                                    Tenant tenant = std::nullopt) {
    return do_reply(std::move(envelope), std::move(correlation_id), std::move(tenant));
  }
  // Waits at most `timeout` seconds for the reply to the exchange `requester_id` opened.
  async::Task<types::Message> await_reply(std::string correlation_id, std::string requester_id,
                                          double timeout = 30.0, Tenant tenant = std::nullopt) {
    return do_await_reply(std::move(correlation_id), std::move(requester_id), timeout,
                          std::move(tenant));
  }
  // The live messages the organization sent or received.
  async::Task<MessageList> get_messages(std::string organization_id, Tenant tenant = std::nullopt) {
    return do_get_messages(std::move(organization_id), std::move(tenant));
  }

 protected:
  virtual async::Task<types::Message> do_send(types::MessageEnvelope envelope, Tenant tenant) = 0;
  virtual async::Task<MessageList> do_broadcast(
      std::string sender_id, Value content, std::optional<std::vector<std::string>> receiver_ids,
      Tenant tenant) = 0;
  virtual async::Task<MessageList> do_multicast(std::string sender_id, Value content,
                                                std::vector<std::string> receiver_ids,
                                                Tenant tenant) = 0;
  virtual async::Task<std::string> do_subscribe(std::string topic, std::string subscriber_id,
                                                Tenant tenant) = 0;
  virtual async::Task<void> do_unsubscribe(std::string subscription_id, std::string subscriber_id,
                                           Tenant tenant) = 0;
  virtual async::Task<std::vector<std::string>> do_subscribers(std::string topic,
                                                               Tenant tenant) = 0;
  virtual async::Task<MessageList> do_publish(std::string topic, std::string sender_id,
                                              Value content, Tenant tenant) = 0;
  virtual async::Task<types::Message> do_reply(types::MessageEnvelope envelope,
                                               std::string correlation_id, Tenant tenant) = 0;
  virtual async::Task<types::Message> do_await_reply(std::string correlation_id,
                                                     std::string requester_id, double timeout,
                                                     Tenant tenant) = 0;
  virtual async::Task<MessageList> do_get_messages(std::string organization_id, Tenant tenant) = 0;
};

}  // namespace korvel::swarm::interfaces
