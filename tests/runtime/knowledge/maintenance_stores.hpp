// In-memory metadata, content and vector stores behind one registry, with the reads and writes
// the maintenance pipeline suites check stored chunks and sources with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge::test {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;
using Texts = std::vector<std::string>;
using Tenant = std::optional<std::string>;

inline KnowledgeChunk chunk_record(std::string id, std::string source_id, std::string content,
                                   Value metadata = Value::object()) {
  return KnowledgeChunk{.id = std::move(id),
                        .content = std::move(content),
                        .source_id = std::move(source_id),
                        .source_title = "Guide",
                        .chunk_index = 0,
                        .score = 0.0,
                        .metadata = std::move(metadata)};
}

// Lets the named logger's info lines through while it lives.
class InfoLines {
 public:
  explicit InfoLines(std::string_view logger_name)
      : logger_(logging::get_named_logger(logger_name)) {
    logger_->set_level(logging::Level::INFO);
  }
  ~InfoLines() { logger_->set_level(logging::Level::NOTSET); }
  InfoLines(const InfoLines&) = delete;
  InfoLines& operator=(const InfoLines&) = delete;

 private:
  std::shared_ptr<logging::NamedLogger> logger_;
};

struct MaintenanceStores {
  std::shared_ptr<InMemoryMetadataStore> metadata = std::make_shared<InMemoryMetadataStore>();
  std::shared_ptr<InMemoryContentStore> content = std::make_shared<InMemoryContentStore>();
  std::shared_ptr<InMemoryVectorStore> vectors = std::make_shared<InMemoryVectorStore>();
  std::shared_ptr<StorageRegistry> registry = std::make_shared<StorageRegistry>();

  explicit MaintenanceStores(const Texts& concerns = {"metadata", "content", "vector"}) {
    for (const std::string& concern : concerns) {
      if (concern == "metadata") registry->register_(concern, metadata);
      if (concern == "content") registry->register_(concern, content);
      if (concern == "vector") registry->register_(concern, vectors);
    }
  }

  void put_source(KnowledgeSource source, Tenant tenant = std::nullopt) {
    std::string id = source.id;
    async::run(metadata->store(id, std::make_shared<const KnowledgeSource>(std::move(source)),
                               std::nullopt, std::move(tenant)));
  }
  std::optional<KnowledgeSource> source(const std::string& id, Tenant tenant = std::nullopt) {
    auto stored = async::run(metadata->get(id, std::move(tenant)));
    if (!stored) return std::nullopt;
    return *std::get<std::shared_ptr<const KnowledgeSource>>(*stored);
  }
  std::optional<StoredValue> meta(const std::string& key, Tenant tenant = std::nullopt) {
    return async::run(metadata->get(key, std::move(tenant)));
  }
  // Stores `chunk` under its id with its embedding, which also goes to the vector store when it
  // is not empty; the stored record.
  std::shared_ptr<const KnowledgeChunk> put_record(KnowledgeChunk chunk,
                                                   Tenant tenant = std::nullopt) {
    auto record = std::make_shared<const KnowledgeChunk>(std::move(chunk));
    async::run(content->store(record->id, record, std::nullopt, tenant));
    if (!record->embedding.empty()) {
      async::run(vectors->store_vector(
          record->id, std::make_shared<const std::vector<double>>(record->embedding), record,
          tenant));
    }
    return record;
  }
  void put_value(const std::string& key, StoredValue value, Tenant tenant = std::nullopt) {
    async::run(content->store(key, std::move(value), std::nullopt, std::move(tenant)));
  }
  std::optional<StoredValue> held(const std::string& key, Tenant tenant = std::nullopt) {
    return async::run(content->get(key, std::move(tenant)));
  }
  std::shared_ptr<const KnowledgeChunk> record(const std::string& key,
                                               Tenant tenant = std::nullopt) {
    auto stored = held(key, std::move(tenant));
    auto* record = stored ? std::get_if<std::shared_ptr<const KnowledgeChunk>>(&*stored) : nullptr;
    return record ? *record : nullptr;
  }
  // The stored chunk's metadata, a record's or a map's.
  Value chunk_metadata(const std::string& key, Tenant tenant = std::nullopt) {
    auto stored = held(key, std::move(tenant));
    if (!stored) return nullptr;
    if (auto* record = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&*stored)) {
      return (*record)->metadata;
    }
    return std::get<Value>(*stored).value("metadata", Value(nullptr));
  }
  std::optional<StoredValue> vector_entry(const std::string& key, Tenant tenant = std::nullopt) {
    return async::run(vectors->get(key, std::move(tenant)));
  }
};

}  // namespace korvel::runtime::knowledge::test
