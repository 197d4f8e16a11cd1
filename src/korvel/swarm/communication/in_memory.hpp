// `InMemoryCommunicationRuntime`: swarm messaging inside one process, kept apart per tenant.
//
// Each namespace has one mailbox shared by its organizations (copies of what was delivered),
// topic subscriptions with their index, and the open request/reply exchanges. Every message's
// type is checked against the protocol table before anything is stored. Messages carry their
// send time and time to live in their metadata ("_sent_at", "ttl"); lapsed messages and
// exchanges leave at the sweep that starts every send, reply and fan-out of their tenant. With a
// registry, receivers it does not know in the tenant get their message back FAILED and nothing is
// stored. Only the organization a request was sent to may answer it, and only its sender may
// collect the answer.
//
//   InMemoryCommunicationRuntime runtime({.registry = registry, .max_pending_requests = 100});
//   auto request = std::make_shared<types::Message>(types::Message{
//       .sender_id = "a", .receiver_id = "b", .message_type =
//       types::MessageType::REQUEST_RESPONSE});
//   types::Message sent = co_await runtime.send({.message = request});
//   // ... "b" answers with runtime.reply(envelope, sent.correlation_id) ...
//   types::Message answer = co_await runtime.await_reply(sent.correlation_id, "a", 5.0);
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/communication/protocols.hpp"
#include "korvel/swarm/interfaces/communication.hpp"
#include "korvel/swarm/interfaces/registry.hpp"

namespace korvel::swarm::communication {

struct CommunicationRuntimeOptions {
  // Checks receivers and lists the organizations a broadcast reaches; absent: every message is
  // SENT and a broadcast needs an explicit receiver list.
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry = nullptr;
  // Seconds; absent: the host's monotonic clock.
  std::function<double()> clock = nullptr;
  // Open exchanges per namespace; absent or 0: unbounded.
  std::optional<std::int64_t> max_pending_requests = std::nullopt;
  // Namespaces holding anything, the default one included; absent or 0: unbounded.
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

// One open request/reply exchange. Shared with the waiter, which keeps it when a sweep or a
// collection drops the entry.
struct Pending {
  std::string requester;
  // The organization the request was addressed to: the only one that may answer it.
  std::string receiver;
  double expires_at = 0.0;
  std::optional<types::Message> reply = std::nullopt;
  async::Event arrived;
};

class InMemoryCommunicationRuntime : public interfaces::CommunicationRuntime {
 public:
  using Mailbox = std::vector<types::Message>;
  // Topic to (subscription id to subscriber).
  using Topics = OrderedMap<std::string, OrderedMap<std::string, std::string>>;
  using SubscriptionIndex = OrderedMap<std::string, std::string>;
  using Exchanges = OrderedMap<std::string, std::shared_ptr<Pending>>;

  explicit InMemoryCommunicationRuntime(CommunicationRuntimeOptions options = {});

  // Each namespace that has a mailbox, in creation order, with its number of stored messages.
  OrderedMap<std::string, std::int64_t> namespaces() const;
  // The protocol of `message_type` in the process-wide table.
  const protocols::MessageProtocol& protocol_for(types::MessageType message_type) const;
  // Removes the tenant's lapsed messages (returned, marked EXPIRED) and drops its lapsed
  // exchanges without waking their waiters. Creates nothing.
  std::vector<types::Message> sweep(const interfaces::Tenant& tenant = std::nullopt);

 protected:
  async::Task<types::Message> do_send(types::MessageEnvelope envelope,
                                      interfaces::Tenant tenant) override;
  async::Task<interfaces::MessageList> do_broadcast(
      std::string sender_id, Value content, std::optional<std::vector<std::string>> receiver_ids,
      interfaces::Tenant tenant) override;
  async::Task<interfaces::MessageList> do_multicast(std::string sender_id, Value content,
                                                    std::vector<std::string> receiver_ids,
                                                    interfaces::Tenant tenant) override;
  async::Task<std::string> do_subscribe(std::string topic, std::string subscriber_id,
                                        interfaces::Tenant tenant) override;
  async::Task<void> do_unsubscribe(std::string subscription_id, std::string subscriber_id,
                                   interfaces::Tenant tenant) override;
  async::Task<std::vector<std::string>> do_subscribers(std::string topic,
                                                       interfaces::Tenant tenant) override;
  async::Task<interfaces::MessageList> do_publish(std::string topic, std::string sender_id,
                                                  Value content,
                                                  interfaces::Tenant tenant) override;
  async::Task<types::Message> do_reply(types::MessageEnvelope envelope, std::string correlation_id,
                                       interfaces::Tenant tenant) override;
  async::Task<types::Message> do_await_reply(std::string correlation_id, std::string requester_id,
                                             double timeout, interfaces::Tenant tenant) override;
  async::Task<interfaces::MessageList> do_get_messages(std::string organization_id,
                                                       interfaces::Tenant tenant) override;

 private:
  static constexpr double kNever = std::numeric_limits<double>::infinity();

  // The mailbox with the earliest moment one of its messages can lapse, so a sweep skips its
  // scan until then.
  struct StoredMail {
    Mailbox messages;
    double earliest_lapse = kNever;
  };
  struct OpenExchanges {
    Exchanges entries;
    double earliest_expiry = kNever;
  };

  async::Task<std::shared_ptr<types::Message>> deliver(types::MessageEnvelope envelope,
                                                       bool opens_exchange,
                                                       interfaces::Tenant tenant);
  async::Task<std::shared_ptr<types::Message>> apply_protocol(std::shared_ptr<types::Message> msg,
                                                              std::string_view channel);
  async::Task<types::MessageStatus> resolve_status(std::string receiver_id,
                                                   interfaces::Tenant tenant);
  async::Task<interfaces::MessageList> fan_out(std::string sender_id, Value content,
                                               std::vector<std::string> receiver_ids,
                                               types::MessageType message_type,
                                               std::string_view channel, Value metadata,
                                               interfaces::Tenant tenant);
  void stamp(types::Message& msg, double ttl, const std::string& guarantee,
             std::int64_t retries) const;
  bool expired(const types::Message& msg) const;
  void store(types::Message snapshot, const interfaces::Tenant& tenant);

  // The namespace's store, created (under the namespace cap) when absent.
  template <class Store>
  Store& open(OrderedMap<std::string, Store>& stores, const interfaces::Tenant& tenant);
  void admit(const std::string& name) const;

  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry_;
  std::function<double()> clock_;
  std::optional<std::int64_t> max_pending_requests_;
  std::optional<std::int64_t> max_namespaces_;
  OrderedMap<std::string, StoredMail> messages_;
  OrderedMap<std::string, Topics> topics_;
  OrderedMap<std::string, SubscriptionIndex> subscription_topic_;
  OrderedMap<std::string, OpenExchanges> pending_;
  // Every namespace with an entry in any of the four stores.
  host::TextHashSet known_;
};

}  // namespace korvel::swarm::communication
