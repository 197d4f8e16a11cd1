#include "korvel/runtime/knowledge/context/session.hpp"

#include <algorithm>

namespace korvel::runtime::knowledge::context {

KnowledgeSession::KnowledgeSession(std::string session_id, SessionOptions options)
    : session_id_(std::move(session_id)), options_(std::move(options)) {}

std::int64_t KnowledgeSession::remaining_tokens() const noexcept {
  return std::max<std::int64_t>(0, options_.max_tokens - state_.total_tokens_used);
}

async::Task<void> KnowledgeSession::track_retrieval(std::string query,
                                                    std::vector<std::string> chunk_ids,
                                                    std::vector<std::string> sources,
                                                    std::string strategy,
                                                    std::int64_t tokens_used) {
  state_.total_tokens_used += tokens_used;
  state_.total_retrievals += 1;
  state_.shown_chunks.insert(chunk_ids.begin(), chunk_ids.end());
  state_.visited_sources.insert(sources.begin(), sources.end());
  history_.push_back(std::make_shared<RetrievalHistoryEntry>(
      RetrievalHistoryEntry{.query = std::move(query),
                            .chunk_ids = std::move(chunk_ids),
                            .sources = std::move(sources),
                            .strategy = std::move(strategy),
                            .tokens_used = tokens_used}));
  co_return;
}

async::Task<void> KnowledgeSession::mark_accepted(std::vector<std::string> chunk_ids) {
  state_.accepted_chunks.insert(chunk_ids.begin(), chunk_ids.end());
  co_return;
}

async::Task<void> KnowledgeSession::mark_rejected(std::vector<std::string> chunk_ids) {
  state_.rejected_chunks.insert(chunk_ids.begin(), chunk_ids.end());
  co_return;
}

bool KnowledgeSession::was_shown(const std::string& chunk_id) const {
  return state_.shown_chunks.contains(chunk_id);
}

bool KnowledgeSession::should_exclude(const std::string& chunk_id) const {
  return state_.rejected_chunks.contains(chunk_id) || state_.shown_chunks.contains(chunk_id);
}

async::Task<Value> KnowledgeSession::get_context_summary() const {
  Value visited = Value::array();
  for (const auto& source : state_.visited_sources) visited.push_back(source);
  co_return Value{{"session_id", session_id_},
                  {"total_tokens_used", state_.total_tokens_used},
                  {"total_retrievals", state_.total_retrievals},
                  {"shown_chunks", state_.shown_chunks.size()},
                  {"accepted_chunks", state_.accepted_chunks.size()},
                  {"rejected_chunks", state_.rejected_chunks.size()},
                  {"visited_sources", std::move(visited)}};
}

async::Task<std::shared_ptr<KnowledgeSession>> InMemoryKnowledgeSessionManager::do_create(
    std::string session_id, SessionOptions options) {
  auto session = std::make_shared<KnowledgeSession>(session_id, std::move(options));
  sessions_.insert_or_assign(std::move(session_id), session);
  co_return session;
}

async::Task<std::shared_ptr<KnowledgeSession>> InMemoryKnowledgeSessionManager::do_get(
    std::string session_id) {
  const auto found = sessions_.find(session_id);
  co_return found == sessions_.end() ? nullptr : found->second;
}

async::Task<void> InMemoryKnowledgeSessionManager::do_close(std::string session_id) {
  sessions_.erase(session_id);
  co_return;
}

}  // namespace korvel::runtime::knowledge::context
