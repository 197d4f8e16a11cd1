// Knowledge sessions: per conversation, which chunks retrieval has already shown, which ones
// were accepted or rejected, which sources were visited, how many tokens the built contexts used
// against the session's allowance, and the history of the retrievals.
//
// Sessions only accumulate: no operation removes an id, resets a total or trims the history.
// History times are naive UTC (local time is never used). A session lives as long as someone
// holds it; closing it in a manager only unbinds its id.
//
//   InMemoryKnowledgeSessionManager sessions;
//   std::shared_ptr<KnowledgeSession> session =
//       co_await sessions.create("conv-1", {.max_tokens = 2000});
//   co_await session->track_retrieval("tea", {"c1", "c2"}, {"doc"}, "hybrid", 800);
//   session->should_exclude("c1");   // true: already shown
//   session->remaining_tokens();     // 1200
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::context {

// One tracked retrieval.
struct RetrievalHistoryEntry {
  std::string query{};
  std::vector<std::string> chunk_ids{};  // as passed, order and repeats kept
  std::vector<std::string> sources{};
  std::string strategy{};
  std::int64_t tokens_used = 0;
  host::Timestamp timestamp = host::now_utc().as_naive();  // naive UTC
  std::optional<bool> accepted{};  // a verdict a holder may set; nothing here reads it
  bool operator==(const RetrievalHistoryEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(RetrievalHistoryEntry, (),
                      (query, chunk_ids, sources, strategy, tokens_used, timestamp, accepted))

// A session's running totals; the three chunk sets are independent of each other.
struct KnowledgeSessionState {
  std::int64_t total_tokens_used = 0;
  std::int64_t total_retrievals = 0;
  std::set<std::string> shown_chunks{};
  std::set<std::string> accepted_chunks{};
  std::set<std::string> rejected_chunks{};
  std::set<std::string> visited_sources{};
  bool operator==(const KnowledgeSessionState&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeSessionState, (),
                      (total_tokens_used, total_retrievals, shown_chunks, accepted_chunks,
                       rejected_chunks, visited_sources))

// The settings of a new session; nothing is validated.
struct SessionOptions {
  std::optional<std::string> conversation_id{};
  std::optional<std::string> user_id{};
  std::int64_t max_tokens = 4000;  // the token allowance
};

class KnowledgeSession {
 public:
  explicit KnowledgeSession(std::string session_id, SessionOptions options = {});

  const std::string& session_id() const noexcept { return session_id_; }
  const std::optional<std::string>& conversation_id() const noexcept {
    return options_.conversation_id;
  }
  const std::optional<std::string>& user_id() const noexcept { return options_.user_id; }
  std::int64_t max_tokens() const noexcept { return options_.max_tokens; }
  // The allowance minus the tokens used, never below 0.
  std::int64_t remaining_tokens() const noexcept;
  // The session's own state; later changes show through the reference.
  const KnowledgeSessionState& state() const noexcept { return state_; }
  // A new list of the session's entries, oldest first; the entries themselves are shared, so
  // setting `accepted` through one changes the session's entry.
  std::vector<std::shared_ptr<RetrievalHistoryEntry>> history() const { return history_; }

  // Adds the tokens, counts one retrieval, marks the chunks shown and the sources visited, and
  // appends a history entry; empty lists still count.
  async::Task<void> track_retrieval(std::string query, std::vector<std::string> chunk_ids,
                                    std::vector<std::string> sources, std::string strategy,
                                    std::int64_t tokens_used);
  async::Task<void> mark_accepted(std::vector<std::string> chunk_ids);
  async::Task<void> mark_rejected(std::vector<std::string> chunk_ids);
  bool was_shown(const std::string& chunk_id) const;
  // True for a rejected or an already shown chunk; acceptance saves neither.
  bool should_exclude(const std::string& chunk_id) const;
  // "session_id", "total_tokens_used", "total_retrievals", the counts "shown_chunks",
  // "accepted_chunks", "rejected_chunks", and the list "visited_sources" (sorted).
  async::Task<Value> get_context_summary() const;

 private:
  std::string session_id_;
  SessionOptions options_;
  KnowledgeSessionState state_{};
  std::vector<std::shared_ptr<RetrievalHistoryEntry>> history_{};
};

class KnowledgeSessionManager {
 public:
  virtual ~KnowledgeSessionManager() = default;
  // A new session bound to `session_id`, replacing any session bound to it before.
  async::Task<std::shared_ptr<KnowledgeSession>> create(std::string session_id,
                                                        SessionOptions options = {}) {
    return do_create(std::move(session_id), std::move(options));
  }
  // The session bound to `session_id`, or nullptr.
  async::Task<std::shared_ptr<KnowledgeSession>> get(std::string session_id) {
    return do_get(std::move(session_id));
  }
  // Unbinds `session_id`; an unknown id is no error.
  async::Task<void> close(std::string session_id) { return do_close(std::move(session_id)); }

 protected:
  virtual async::Task<std::shared_ptr<KnowledgeSession>> do_create(std::string session_id,
                                                                   SessionOptions options) = 0;
  virtual async::Task<std::shared_ptr<KnowledgeSession>> do_get(std::string session_id) = 0;
  virtual async::Task<void> do_close(std::string session_id) = 0;
};

// Sessions in a map without bound or expiry. Loop thread only.
class InMemoryKnowledgeSessionManager : public KnowledgeSessionManager {
 protected:
  async::Task<std::shared_ptr<KnowledgeSession>> do_create(std::string session_id,
                                                           SessionOptions options) override;
  async::Task<std::shared_ptr<KnowledgeSession>> do_get(std::string session_id) override;
  async::Task<void> do_close(std::string session_id) override;

 private:
  host::TextHashMap<std::shared_ptr<KnowledgeSession>> sessions_{};
};

}  // namespace korvel::runtime::knowledge::context
