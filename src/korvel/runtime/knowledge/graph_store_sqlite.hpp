// The knowledge graph kept in one SQLite database file (or a private in-memory database).
//
// Keeps the promises of `GraphStore` with the same results as `InMemoryGraphStore`, except for
// the order of `export_edges` (sources ascending, each one's pairs in the order of their first
// relation). The tables (entities, relations, membership, keyed by tenant first) are the file
// format: a later run, or another store on the same file, finds the rows again. Every statement
// runs on the store's own thread, one operation at a time; writes issued while another operation
// runs, or in the same turn of the loop, commit together in one transaction, each in a savepoint of
// its own, and each caller resumes after the commit that holds its write. SQLite failures raise
// `SqliteError`.
//
//   SqliteGraphStore graph("graph.db");
//   std::string river = co_await graph.upsert_entity("Blue River", "PLACE", "acme");
//   std::string town = co_await graph.upsert_entity("Millford", "PLACE", "acme");
//   co_await graph.upsert_relation(river, town, "FLOWS_THROUGH", 0.8, "acme");
//   auto near = co_await graph.neighbors(river, 2, "acme");  // {{"millford", 1, 0.4}}
//   graph.close();  // the next operation opens the file again
#pragma once

#include <memory>
#include <string>

#include "korvel/infrastructure/sqlite/serial_worker.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge {

using infrastructure::sqlite::SqliteError;

namespace internal {
class GraphDatabase;
}  // namespace internal

class SqliteGraphStore : public GraphStore {
 public:
  // Opens (creating when missing) the database at `path` and creates the tables it lacks; the
  // constructing thread waits for it. ":memory:" is a private database that lives until `close`.
  // SqliteError when the file cannot be opened or is no database; no directory is created.
  explicit SqliteGraphStore(std::string path = ":memory:");
  ~SqliteGraphStore() override;

  // Waits for the running operation, if any, then closes the connection; operations queued
  // behind it, and any later one, open the database again and create its tables (a ":memory:"
  // database starts empty). A second call does nothing.
  void close();

 protected:
  async::Task<std::string> do_upsert_entity(std::string name, std::string type,
                                            std::optional<std::string> tenant) override;
  async::Task<void> do_upsert_relation(std::string source_id, std::string target_id,
                                       std::string type, double weight,
                                       std::optional<std::string> tenant) override;
  async::Task<void> do_add_membership(std::string entity_id, std::string chunk_id,
                                      std::optional<std::string> tenant) override;
  async::Task<std::vector<std::string>> do_resolve_entities(
      std::vector<std::string> names, std::optional<std::string> tenant) override;
  async::Task<std::vector<Neighbor>> do_neighbors(std::string entity_id, std::int64_t depth,
                                                  std::optional<std::string> tenant) override;
  async::Task<Weights> do_chunks_for_entities(Weights weighted,
                                              std::optional<std::string> tenant) override;
  async::Task<std::vector<Edge>> do_export_edges(std::optional<std::string> tenant) override;
  async::Task<std::vector<std::string>> do_entity_ids(std::optional<std::string> tenant) override;

 private:
  struct Writes;
  // Runs `body(database)` as the worker's next body.
  template <class Body>
  auto run(Body body);

  std::shared_ptr<internal::GraphDatabase> db_;
  infrastructure::sqlite::SerialWorker worker_;
  std::unique_ptr<Writes> writes_;
};

}  // namespace korvel::runtime::knowledge
