#include "korvel/swarm/communication/in_memory.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/swarm/tenancy.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::communication {

namespace {

using types::CommunicationError;
using types::Message;
using types::MessageStatus;
using types::MessageType;
using MessagePtr = std::shared_ptr<Message>;

constexpr const char* kSentAt = "_sent_at";
constexpr const char* kTtl = "ttl";
constexpr const char* kTopic = "topic";
constexpr double kFanOutTtl = 300.0;
constexpr const char* kFanOutGuarantee = "at_least_once";
constexpr std::int64_t kFanOutRetries = 3;

std::string shown(std::string_view text) { return host::repr_string(text); }

// The stamped send time and time to live of `msg`; nothing when either is missing or no number.
std::optional<std::pair<double, double>> stamp_of(const Message& msg) {
  if (!msg.metadata.is_object()) return std::nullopt;
  const Value* sent_at = host::find_key(msg.metadata, kSentAt);
  const Value* ttl = host::find_key(msg.metadata, kTtl);
  if (!sent_at || !ttl || !host::is_number(*sent_at) || !host::is_number(*ttl)) {
    return std::nullopt;
  }
  return std::pair{sent_at->get<double>(), ttl->get<double>()};
}

bool lapsed_at(const Message& msg, double now) {
  auto stamp = stamp_of(msg);
  return stamp && now - stamp->first > stamp->second;
}

// The moment after which `msg` may have lapsed; never for an unstamped or NaN stamp.
double lapse_of(const Message& msg) {
  auto stamp = stamp_of(msg);
  if (!stamp) return std::numeric_limits<double>::infinity();
  double at = stamp->first + stamp->second;
  return std::isnan(at) ? std::numeric_limits<double>::infinity() : at;
}

// Whether a message lapsing at `earliest` or later may have lapsed by `now`. Errs towards yes
// by a rounding margin: the scan that follows applies the exact test.
bool may_have_lapsed(double earliest, double now) {
  if (std::isinf(earliest)) return false;
  return now >= earliest - 1e-9 * std::max(1.0, std::fabs(earliest));
}

}  // namespace

InMemoryCommunicationRuntime::InMemoryCommunicationRuntime(CommunicationRuntimeOptions options)
    : registry_(std::move(options.registry)),
      clock_(options.clock ? std::move(options.clock)
                           : std::function<double()>([] { return host::monotonic_ms() / 1000.0; })),
      max_pending_requests_(options.max_pending_requests),
      max_namespaces_(options.max_namespaces) {
  protocols::PROTOCOLS();  // the table's completeness check runs before any message is handled
}

OrderedMap<std::string, std::int64_t> InMemoryCommunicationRuntime::namespaces() const {
  OrderedMap<std::string, std::int64_t> out;
  for (const auto& [name, mail] : messages_) {
    out.insert_or_assign(name, static_cast<std::int64_t>(mail.messages.size()));
  }
  return out;
}

const protocols::MessageProtocol& InMemoryCommunicationRuntime::protocol_for(
    MessageType message_type) const {
  return protocols::PROTOCOLS().at(message_type);
}

void InMemoryCommunicationRuntime::admit(const std::string& name) const {
  std::int64_t cap = max_namespaces_.value_or(0);
  if (cap == 0 || known_.contains(name)) return;
  if (static_cast<std::int64_t>(known_.size()) >= cap) {
    throw types::SwarmCapacityError("communication namespace", cap);
  }
}

template <class Store>
Store& InMemoryCommunicationRuntime::open(OrderedMap<std::string, Store>& stores,
                                          const interfaces::Tenant& tenant) {
  std::string name = resolve_tenant(tenant);
  if (Store* existing = stores.get(name)) return *existing;
  admit(name);
  known_.insert(name);
  return stores.try_emplace(std::move(name)).first.value();
}

std::vector<Message> InMemoryCommunicationRuntime::sweep(const interfaces::Tenant& tenant) {
  std::string name = resolve_tenant(tenant);
  double now = clock_();
  if (OpenExchanges* open = pending_.get(name); open && now > open->earliest_expiry) {
    double earliest = kNever;
    for (auto it = open->entries.begin(); it != open->entries.end();) {
      double expires_at = it.value()->expires_at;
      if (now > expires_at) {
        it = open->entries.erase(it);
        continue;
      }
      if (expires_at < earliest) earliest = expires_at;
      ++it;
    }
    open->earliest_expiry = earliest;
  }
  StoredMail* mail = messages_.get(name);
  if (!mail || !may_have_lapsed(mail->earliest_lapse, now)) return {};
  std::vector<Message> expired_messages;
  Mailbox kept;
  double earliest = kNever;
  for (Message& msg : mail->messages) {
    if (expired(msg)) {
      msg.status = MessageStatus::EXPIRED;
      expired_messages.push_back(std::move(msg));
      continue;
    }
    earliest = std::min(earliest, lapse_of(msg));
    kept.push_back(std::move(msg));
  }
  mail->messages = std::move(kept);
  mail->earliest_lapse = earliest;
  return expired_messages;
}

bool InMemoryCommunicationRuntime::expired(const Message& msg) const {
  auto stamp = stamp_of(msg);
  return stamp && clock_() - stamp->first > stamp->second;
}

void InMemoryCommunicationRuntime::stamp(Message& msg, double ttl, const std::string& guarantee,
                                         std::int64_t retries) const {
  if (msg.message_id.empty()) msg.message_id = host::uuid4_hex();
  if (msg.metadata.is_null()) msg.metadata = Value::object();
  if (!msg.metadata.is_object()) {
    throw TypeError(std::string("message metadata must be a map, not ") +
                    std::string(host::type_name(msg.metadata)));
  }
  msg.metadata[kSentAt] = clock_();
  msg.metadata[kTtl] = ttl;
  msg.metadata["delivery_guarantee"] = guarantee;
  msg.metadata["retry_count"] = retries;
}

void InMemoryCommunicationRuntime::store(Message snapshot, const interfaces::Tenant& tenant) {
  StoredMail& mail = open(messages_, tenant);
  mail.earliest_lapse = std::min(mail.earliest_lapse, lapse_of(snapshot));
  mail.messages.push_back(std::move(snapshot));
}

async::Task<MessagePtr> InMemoryCommunicationRuntime::apply_protocol(MessagePtr msg,
                                                                     std::string_view channel) {
  const protocols::MessageProtocol& protocol = protocol_for(msg->message_type);
  std::string_view carried_by = protocol.channel();
  if (carried_by != channel) {
    std::string name(protocol.name());
    if (carried_by.empty()) {
      throw CommunicationError(
          "message_type " + shown(name) +
              " is not supported: " + std::string(protocol.unsupported_reason()),
          "MESSAGE_TYPE_UNSUPPORTED", {{"message_type", name}, {"channel", channel}});
    }
    throw CommunicationError(
        "message_type " + shown(name) + " cannot be delivered by " + std::string(channel) +
            "(); it is carried by " + std::string(carried_by) + "()",
        "MESSAGE_TYPE_WRONG_CHANNEL",
        {{"message_type", name}, {"channel", channel}, {"expected_channel", carried_by}});
  }
  co_return co_await protocol.prepare(std::move(msg));
}

async::Task<MessageStatus> InMemoryCommunicationRuntime::resolve_status(std::string receiver_id,
                                                                        interfaces::Tenant tenant) {
  if (!registry_) co_return MessageStatus::SENT;
  auto found = co_await registry_->get(std::move(receiver_id), std::move(tenant));
  co_return found ? MessageStatus::DELIVERED : MessageStatus::FAILED;
}

async::Task<MessagePtr> InMemoryCommunicationRuntime::deliver(types::MessageEnvelope envelope,
                                                              bool opens_exchange,
                                                              interfaces::Tenant tenant) {
  sweep(tenant);
  MessagePtr msg = envelope.message;
  if (!msg) throw TypeError("the envelope carries no message");
  stamp(*msg, envelope.ttl, envelope.delivery_guarantee, envelope.retry_count);
  msg = co_await apply_protocol(std::move(msg), "send");
  msg->status = co_await resolve_status(msg->receiver_id, tenant);
  if (msg->status == MessageStatus::FAILED) co_return msg;
  bool opens_request = opens_exchange && msg->message_type == MessageType::REQUEST_RESPONSE;
  if (opens_request) {
    const OpenExchanges* open = pending_.get(resolve_tenant(tenant));
    if (open && open->entries.contains(msg->correlation_id)) {
      throw CommunicationError("correlation " + shown(msg->correlation_id) +
                                   " is already awaiting a reply \u2014 choose another id or "
                                   "collect the outstanding one first",
                               "UNKNOWN_ERROR", {{"correlation_id", msg->correlation_id}});
    }
    std::int64_t cap = max_pending_requests_.value_or(0);
    std::int64_t held = open ? static_cast<std::int64_t>(open->entries.size()) : 0;
    if (cap != 0 && held >= cap) throw types::SwarmCapacityError("pending request", cap);
  }
  store(*msg, tenant);
  if (opens_request) {
    OpenExchanges& open = this->open(pending_, tenant);
    auto record = std::make_shared<Pending>();
    record->requester = msg->sender_id;
    record->receiver = msg->receiver_id;
    record->expires_at = clock_() + envelope.ttl;
    open.earliest_expiry = std::min(open.earliest_expiry, record->expires_at);
    open.entries.insert_or_assign(msg->correlation_id, std::move(record));
  }
  co_return msg;
}

async::Task<Message> InMemoryCommunicationRuntime::do_send(types::MessageEnvelope envelope,
                                                           interfaces::Tenant tenant) {
  MessagePtr sent = co_await deliver(std::move(envelope), true, std::move(tenant));
  co_return *sent;
}

async::Task<interfaces::MessageList> InMemoryCommunicationRuntime::do_get_messages(
    std::string organization_id, interfaces::Tenant tenant) {
  const StoredMail* mail = messages_.get(resolve_tenant(tenant));
  interfaces::MessageList out;
  if (!mail) co_return out;
  double now = clock_();
  bool check = may_have_lapsed(mail->earliest_lapse, now);
  for (const Message& msg : mail->messages) {
    if (msg.sender_id != organization_id && msg.receiver_id != organization_id) continue;
    if (check && lapsed_at(msg, now)) continue;
    out.push_back(msg);
  }
  co_return out;
}

async::Task<interfaces::MessageList> InMemoryCommunicationRuntime::fan_out(
    std::string sender_id, Value content, std::vector<std::string> receiver_ids,
    MessageType message_type, std::string_view channel, Value metadata, interfaces::Tenant tenant) {
  interfaces::MessageList out;
  out.reserve(receiver_ids.size());
  for (const std::string& receiver : receiver_ids) {
    auto msg = std::make_shared<Message>(Message{
        .sender_id = sender_id,
        .receiver_id = receiver,
        .content = content,
        .message_type = message_type,
        .metadata = metadata.is_object() ? metadata : Value::object(),
    });
    stamp(*msg, kFanOutTtl, kFanOutGuarantee, kFanOutRetries);
    msg = co_await apply_protocol(std::move(msg), channel);
    msg->status = co_await resolve_status(receiver, tenant);
    if (msg->status != MessageStatus::FAILED) store(*msg, tenant);
    out.push_back(std::move(*msg));
  }
  co_return out;
}

async::Task<interfaces::MessageList> InMemoryCommunicationRuntime::do_broadcast(
    std::string sender_id, Value content, std::optional<std::vector<std::string>> receiver_ids,
    interfaces::Tenant tenant) {
  sweep(tenant);
  std::vector<std::string> receivers;
  if (receiver_ids) {
    receivers = std::move(*receiver_ids);
  } else {
    if (!registry_) {
      throw CommunicationError(
          "broadcast to all organizations needs a registry; this runtime was constructed without "
          "one. Pass an explicit receiver list, or construct it with registry=",
          "BROADCAST_WITHOUT_REGISTRY");
    }
    for (const auto& org : co_await registry_->list_organizations(std::nullopt, tenant)) {
      if (org && org->organization_id != sender_id) receivers.push_back(org->organization_id);
    }
  }
  co_return co_await fan_out(std::move(sender_id), std::move(content), std::move(receivers),
                             MessageType::BROADCAST, "broadcast", nullptr, std::move(tenant));
}

async::Task<interfaces::MessageList> InMemoryCommunicationRuntime::do_multicast(
    std::string sender_id, Value content, std::vector<std::string> receiver_ids,
    interfaces::Tenant tenant) {
  sweep(tenant);
  co_return co_await fan_out(std::move(sender_id), std::move(content), std::move(receiver_ids),
                             MessageType::MULTICAST, "multicast", nullptr, std::move(tenant));
}

async::Task<std::vector<std::string>> InMemoryCommunicationRuntime::do_subscribers(
    std::string topic, interfaces::Tenant tenant) {
  std::vector<std::string> out;
  const Topics* topics = topics_.get(resolve_tenant(tenant));
  const auto* subscriptions = topics ? topics->get(topic) : nullptr;
  if (subscriptions) {
    for (const auto& [id, subscriber] : *subscriptions) out.push_back(subscriber);
  }
  co_return out;
}

async::Task<interfaces::MessageList> InMemoryCommunicationRuntime::do_publish(
    std::string topic, std::string sender_id, Value content, interfaces::Tenant tenant) {
  sweep(tenant);
  std::vector<std::string> receivers = co_await do_subscribers(topic, tenant);
  Value metadata = {{kTopic, topic}};
  co_return co_await fan_out(std::move(sender_id), std::move(content), std::move(receivers),
                             MessageType::PUBSUB, "publish", std::move(metadata),
                             std::move(tenant));
}

async::Task<std::string> InMemoryCommunicationRuntime::do_subscribe(std::string topic,
                                                                    std::string subscriber_id,
                                                                    interfaces::Tenant tenant) {
  if (registry_ && !co_await registry_->get(subscriber_id, tenant)) {
    throw types::OrganizationNotFoundError(subscriber_id);
  }
  Topics& topics = open(topics_, tenant);
  auto& subscriptions = topics.try_emplace(topic).first.value();
  for (const auto& [id, subscriber] : subscriptions) {
    if (subscriber == subscriber_id) co_return id;
  }
  std::string id = host::uuid4_hex();
  SubscriptionIndex& index = open(subscription_topic_, tenant);
  subscriptions.insert_or_assign(id, subscriber_id);
  index.insert_or_assign(id, topic);
  co_return id;
}

async::Task<void> InMemoryCommunicationRuntime::do_unsubscribe(std::string subscription_id,
                                                               std::string subscriber_id,
                                                               interfaces::Tenant tenant) {
  std::string name = resolve_tenant(tenant);
  SubscriptionIndex* index = subscription_topic_.get(name);
  const std::string* topic = index ? index->get(subscription_id) : nullptr;
  if (!topic) {
    throw CommunicationError("unknown subscription " + shown(subscription_id),
                             "SUBSCRIPTION_NOT_FOUND", {{"subscription_id", subscription_id}});
  }
  Topics* topics = topics_.get(name);
  auto* subscriptions = topics ? topics->get(*topic) : nullptr;
  const std::string* owner = subscriptions ? subscriptions->get(subscription_id) : nullptr;
  if (!owner || *owner != subscriber_id) {
    throw CommunicationError(
        "subscription " + shown(subscription_id) + " does not belong to " + shown(subscriber_id),
        "SUBSCRIPTION_NOT_OWNED",
        {{"subscription_id", subscription_id}, {"subscriber_id", subscriber_id}});
  }
  subscriptions->erase(subscription_id);
  index->erase(subscription_id);
  co_return;
}

async::Task<Message> InMemoryCommunicationRuntime::do_reply(types::MessageEnvelope envelope,
                                                            std::string correlation_id,
                                                            interfaces::Tenant tenant) {
  const OpenExchanges* open = pending_.get(resolve_tenant(tenant));
  const std::shared_ptr<Pending>* found = open ? open->entries.get(correlation_id) : nullptr;
  if (!found) {
    throw CommunicationError("no request is awaiting correlation " + shown(correlation_id) +
                                 " (never sent, already answered, or expired)",
                             "CORRELATION_NOT_PENDING", {{"correlation_id", correlation_id}});
  }
  std::shared_ptr<Pending> record = *found;
  if (!envelope.message) throw TypeError("the envelope carries no message");
  const std::string& sender = envelope.message->sender_id;
  if (sender != record->receiver) {
    throw CommunicationError("correlation " + shown(correlation_id) + " was addressed to " +
                                 shown(record->receiver) + ", not " + shown(sender),
                             "CORRELATION_NOT_ADDRESSED",
                             {{"correlation_id", correlation_id}, {"sender_id", sender}});
  }
  envelope.message->correlation_id = correlation_id;
  MessagePtr delivered = co_await deliver(std::move(envelope), false, std::move(tenant));
  if (delivered->status != MessageStatus::FAILED) {
    record->reply = *delivered;
    record->arrived.set();
  }
  co_return *delivered;
}

async::Task<Message> InMemoryCommunicationRuntime::do_await_reply(std::string correlation_id,
                                                                  std::string requester_id,
                                                                  double timeout,
                                                                  interfaces::Tenant tenant) {
  if (!std::isfinite(timeout)) {
    throw ValueError("timeout must be a finite number of seconds, not " +
                     host::repr_float(timeout));
  }
  std::string name = resolve_tenant(tenant);
  const OpenExchanges* open = pending_.get(name);
  const std::shared_ptr<Pending>* found = open ? open->entries.get(correlation_id) : nullptr;
  if (!found) {
    throw CommunicationError("no request is awaiting correlation " + shown(correlation_id) +
                                 " (never sent, already collected, or expired)",
                             "CORRELATION_NOT_PENDING", {{"correlation_id", correlation_id}});
  }
  std::shared_ptr<Pending> record = *found;
  if (record->requester != requester_id) {
    throw CommunicationError("correlation " + shown(correlation_id) + " belongs to " +
                                 shown(record->requester) + ", not " + shown(requester_id),
                             "CORRELATION_NOT_OWNED",
                             {{"correlation_id", correlation_id}, {"requester_id", requester_id}});
  }
  if (!record->arrived.is_set()) {
    std::exception_ptr timed_out;
    try {
      co_await async::wait_for(record->arrived.wait(), timeout * 1000.0);
    } catch (const TimeoutError&) {
      timed_out = std::current_exception();
    }
    if (timed_out) {
      CommunicationError error("no reply to correlation " + shown(correlation_id) + " within " +
                                   host::repr_float(timeout) + "s",
                               "REPLY_TIMEOUT",
                               {{"correlation_id", correlation_id}, {"timeout", timeout}});
      error.set_cause(timed_out);
      throw error;
    }
  }
  if (!record->reply) {
    throw CommunicationError("correlation " + shown(correlation_id) + " signalled with no reply",
                             "REPLY_MISSING", {{"correlation_id", correlation_id}});
  }
  // Drops the entry unless a sweep already did, or a new exchange has taken the id since.
  if (OpenExchanges* live = pending_.get(name)) {
    if (auto* current = live->entries.get(correlation_id); current && *current == record) {
      live->entries.erase(correlation_id);
    }
  }
  co_return *record->reply;
}

}  // namespace korvel::swarm::communication
