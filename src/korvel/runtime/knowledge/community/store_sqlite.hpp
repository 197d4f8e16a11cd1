// Knowledge communities and their reports kept in one SQLite database file (or a private
// in-memory database).
//
// Keeps every promise of `CommunityStore`. The two tables (communities and reports, keyed by
// tenant first, the default namespace under "__default__"; member and child ids as sorted JSON
// arrays of texts) are the file format: a later run, or another store on the same file, finds
// the rows again. Every statement runs on the store's own thread, one operation at a time. Writes
// issued while another operation runs, or in the same turn of the loop, commit together in one
// transaction, each in a savepoint of its own: a write that fails (a `clear` half done included)
// is undone whole and alone, and each caller resumes after the commit that holds its write.
// SQLite failures raise `SqliteError`.
//
//   SqliteCommunityStore store("graph_communities.db");
//   co_await store.upsert_community(
//       Community{.id = "c0", .level = 0, .member_entity_ids = {"blue river", "millford"}},
//       "acme");
//   co_await store.community().report().upsert(
//       CommunityReport{.community_id = "c0", .level = 0, .title = "Rivers"}, "acme");
//   std::vector<Community> level0 = co_await store.communities(0, "acme");  // {c0}
//   store.close();  // the next operation opens the file again
#pragma once

#include <memory>
#include <string>

#include "korvel/infrastructure/sqlite/serial_worker.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"

namespace korvel::runtime::knowledge::community {

using infrastructure::sqlite::SqliteError;

namespace internal {
class CommunityDatabase;
}  // namespace internal

class SqliteCommunityStore : public CommunityStore {
 public:
  // Opens (creating when missing) the database at `path` and creates the tables it lacks; the
  // constructing thread waits for it. ":memory:" is a private database that lives until `close`.
  // SqliteError when the file cannot be opened or is no database; no directory is created.
  explicit SqliteCommunityStore(std::string path = ":memory:");
  ~SqliteCommunityStore() override;

  // Waits for the running operation, if any, then closes the connection; operations queued
  // behind it, and any later one, open the database again and create its tables (a ":memory:"
  // database starts empty). A second call does nothing.
  void close();

 protected:
  async::Task<void> do_upsert_community(Community community,
                                        std::optional<std::string> tenant) override;
  async::Task<std::vector<Community>> do_communities(std::int64_t level,
                                                     std::optional<std::string> tenant) override;
  async::Task<std::vector<Community>> do_all_communities(
      std::optional<std::string> tenant) override;
  async::Task<std::optional<Community>> do_community_by_id(
      std::string community_id, std::optional<std::string> tenant) override;
  async::Task<void> do_upsert_report(CommunityReport report,
                                     std::optional<std::string> tenant) override;
  async::Task<std::optional<CommunityReport>> do_report(std::string community_id,
                                                        std::optional<std::string> tenant) override;
  async::Task<void> do_clear(std::optional<std::string> tenant) override;

 private:
  struct Writes;
  // Runs `body(database)` as the worker's next body.
  template <class Body>
  auto run(Body body);

  std::shared_ptr<internal::CommunityDatabase> db_;
  infrastructure::sqlite::SerialWorker worker_;
  std::unique_ptr<Writes> writes_;
};

}  // namespace korvel::runtime::knowledge::community
