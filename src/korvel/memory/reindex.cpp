#include "korvel/memory/reindex.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory {

async::Task<std::int64_t> EmbeddingReindexer::reindex(std::string tenant, ReindexOptions options) {
  const std::vector<backend::RecordRef> records = co_await read_repo_->find_all(tenant);
  std::vector<backend::RecordRef> candidates;
  for (const auto& record : records) {
    if (record->is_archived || record->is_deleted) continue;
    const bool missing = !record->embedding || record->embedding->empty();
    if (options.only_missing && !missing) continue;
    candidates.push_back(record);
  }
  if (candidates.empty()) co_return 0;

  std::vector<std::string> texts;
  texts.reserve(candidates.size());
  for (const auto& record : candidates) texts.push_back(record->content);
  const std::vector<std::vector<double>> vectors = co_await embedder_->batch(std::move(texts));
  // Pairing a short answer with the candidates would attach vectors to the wrong records.
  if (vectors.size() != candidates.size()) {
    throw RuntimeError(fmt::format(
        "the embedder returned {} vectors for {} records in tenant {}; nothing was written",
        vectors.size(), candidates.size(), host::repr_string(tenant)));
  }

  std::int64_t written = 0;
  std::int64_t degenerate = 0;
  std::int64_t stale = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::vector<double>& vector = vectors[i];
    if (vector.empty() || vector_norm(vector) == 0.0) {
      ++degenerate;
      continue;
    }
    // Held from the read to the write: a change committed in between would be overwritten.
    const pipeline::RecordLocks::Held held =
        co_await record_locks_->hold(tenant, candidates[i]->id);
    const backend::RecordRef current = co_await read_repo_->get(candidates[i]->id, tenant);
    if (!current) continue;
    if (current->content != candidates[i]->content) {
      ++stale;
      continue;
    }
    MemoryRecord updated = *current;
    updated.embedding = vector;
    co_await write_repo_->store(std::move(updated));
    ++written;
  }

  const auto logger = logging::get_named_logger("korvel.memory.reindex");
  const auto total = static_cast<std::int64_t>(candidates.size());
  if (stale > 0) {
    logger->warning(host::percent_format(
        "%d of %d records in tenant %r changed while their embeddings were being computed; their "
        "new content was left with its previous vector rather than one describing the old text. "
        "Run the embedding re-index job again to pick them up.",
        {stale, total, tenant}));
  }
  if (degenerate > 0) {
    logger->warning(host::percent_format(
        "embedder %s returned a zero-norm vector for %d of %d records in tenant %r; those records "
        "were left unchanged rather than stored with a vector that cannot be ranked.",
        {std::string(type_ref_of(*embedder_).name()), degenerate, total, tenant}));
  }
  co_return written;
}

}  // namespace korvel::memory
