// What the SQLite store adds to the store contract: its file format, its connection and the rows
// it cannot rebuild.
#include "korvel/runtime/prediction/sqlite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/runtime/prediction/internal/sqlite_codec.hpp"
#include "runtime/prediction/store_factories.hpp"
#include "support/child_process.hpp"

namespace korvel::runtime::prediction {
namespace {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::Statement;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::sync;

struct TemporaryFile {
  std::string path = testing::temporary_database();
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

std::string store_error(const std::function<void()>& body) {
  try {
    body();
  } catch (const PredictionStoreError& e) {
    return e.what();
  }
  return "";
}

Prediction stored(std::string id, std::function<void(PredictionFields&)> change = {}) {
  PredictionFields f = testing::prediction_fields();
  f.id = std::move(id);
  f.tenant = "__default__";
  if (change) change(f);
  return Prediction(f);
}

std::string column_text(Connection& conn, const std::string& sql) {
  Statement select(conn, sql);
  select.step();
  return select.is_null(0) ? "NULL" : std::string(select.text(0));
}

TEST(SqlitePredictionStore, DurabilityFollowsTheOpenedDatabase) {
  EXPECT_FALSE(SQLitePredictionStore().durable());
  EXPECT_FALSE(SQLitePredictionStore("").durable());
  TemporaryFile file;
  EXPECT_TRUE(SQLitePredictionStore(file.path).durable());
  EXPECT_THAT(store_error([] { SQLitePredictionStore("/nonexistent-dir/x/predictions.db"); }),
              StartsWith("SQLITE_CANTOPEN opening the prediction store at "
                         "'/nonexistent-dir/x/predictions.db': "));
}

TEST(SqlitePredictionStore, RefusesTablesWhoseColumnsDisagreeWithTheRecords) {
  TemporaryFile missing;
  {
    Connection conn(missing.path);
    conn.exec(
        "CREATE TABLE predictions (namespace, tenant, id, question, hypothesis, falsifier, "
        "assumptions, basis, stated_confidence, opens_at, horizon_at, created_at, created_by, "
        "origin, reference_class, prior_at_creation, abandoned_reason)");
  }
  EXPECT_EQ(store_error([&] { SQLitePredictionStore store(missing.path); }),
            "the `predictions` table and `Prediction` disagree: columns missing "
            "['hypothesis_set'], extra []. A field with no column is written by nothing and read "
            "back as absent");
  TemporaryFile extra;
  {
    Connection conn(extra.path);
    conn.exec(
        "CREATE TABLE prediction_evidence (namespace BLOB, prediction_id, seq, grade, observer, "
        "source_type, source_id, content, observed_at, event_at, confidence, operation_id, "
        "error_kind, note)");
  }
  EXPECT_EQ(store_error([&] { SQLitePredictionStore store(extra.path); }),
            "the `prediction_evidence` table and `Evidence` disagree: columns missing [], extra "
            "['note']");
}

TEST(SqlitePredictionStore, TwoStoresShareAFileAndCloseReopens) {
  TemporaryFile file;
  SQLitePredictionStore writer(file.path);
  SQLitePredictionStore reader(file.path);
  sync(writer.put(stored("p1"), {.tenant = "b"}));
  sync(writer.put(stored("p1"), {.tenant = "a"}));
  EXPECT_EQ(sync(reader.namespaces()), (std::vector<std::string>{"a", "b"}));
  writer.close();
  writer.close();
  EXPECT_EQ(sync(writer.get("p1", {.tenant = "a"}))->id(), "p1");

  SQLitePredictionStore memory;
  sync(memory.put(stored("p1")));
  memory.close();
  EXPECT_THAT(store_error([&] { sync(memory.get("p1")); }),
              StartsWith("SQLITE_ERROR from the prediction store at ':memory:': no such table"));
}

TEST(SqlitePredictionStore, OpeningWaitsForAnotherProcessHoldingTheFile) {
  TemporaryFile file;
  test_support::StartGate locked;
  const pid_t holder = test_support::fork_child([&] {
    Connection conn(file.path);
    conn.exec("BEGIN EXCLUSIVE");
    locked.open();
    usleep(200'000);  // the parent's opening meets the lock meanwhile
    conn.exec("COMMIT");
    return 0;
  });
  locked.wait();
  EXPECT_NO_THROW(SQLitePredictionStore store(file.path));
  EXPECT_EQ(test_support::exit_code_of(holder), 0);
}

TEST(SqlitePredictionStore, AFailingTransactionLeavesNoneOfItsWrites) {
  Connection conn(":memory:");
  conn.exec("CREATE TABLE t (x)");
  bool reopened = false;
  EXPECT_THROW(internal::write_transaction(
                   conn,
                   [&] {
                     conn.exec("INSERT INTO t VALUES (1)");
                     conn.exec("INSERT INTO t VALUES (2)");
                     throw ValueError("late");
                   },
                   [&] { reopened = true; }),
               ValueError);
  EXPECT_EQ(column_text(conn, "SELECT count(*) FROM t"), "0");
  EXPECT_FALSE(reopened);
  internal::write_transaction(
      conn, [&] { conn.exec("INSERT INTO t VALUES (3)"); }, [] {});
  EXPECT_EQ(column_text(conn, "SELECT count(*) FROM t"), "1");
}

TEST(SqlitePredictionStore, StoredTextsAreExact) {
  TemporaryFile file;
  SQLitePredictionStore store(file.path);
  sync(store.put(stored("p1", [](auto& f) {
    f.question = "Quelle \u00e9t\u00e9?";
    f.assumptions = {"\u00e9t\u00e9", "b"};
    f.stated_confidence = std::nullopt;
  })));
  sync(store.put(stored("p2", [](auto& f) {
    f.prior_at_creation = CalibratedPrior(
        {.stated = 0.5, .calibrated = 0.25, .basis = CalibrationBasis::CALIBRATED, .n_settled = 7});
    f.reference_class = "rc";
  })));
  Connection conn(file.path);
  const auto column = [&](const std::string& name, const std::string& id) {
    return column_text(conn, "SELECT " + name + " FROM predictions WHERE id = '" + id + "'");
  };
  EXPECT_EQ(column("falsifier", "p1"),
            R"({"comparator": "exact", "expected_outcome": "yes", "tolerance": null, )"
            R"("required_source_types": ["monitoring"]})");
  EXPECT_EQ(column("assumptions", "p1"), R"(["\u00e9t\u00e9", "b"])");
  EXPECT_EQ(column("question", "p1"), "Quelle \u00e9t\u00e9?");
  EXPECT_EQ(column("basis", "p1"), R"([{"source_type": "doc", "source_id": "d-1"}])");
  EXPECT_EQ(column("opens_at", "p1"), "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(column("origin", "p1"), "reasoning");
  for (const char* absent : {"stated_confidence", "reference_class", "hypothesis_set",
                             "prior_at_creation", "abandoned_reason"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(column(absent, "p1"), "NULL");
  }
  EXPECT_EQ(column("prior_at_creation", "p2"),
            R"({"stated": 0.5, "calibrated": 0.25, "basis": "calibrated", "n_settled": 7})");
  const Prediction back = *sync(store.get("p2"));
  EXPECT_EQ(back, stored("p2", [](auto& f) {
              f.prior_at_creation = CalibratedPrior({.stated = 0.5,
                                                     .calibrated = 0.25,
                                                     .basis = CalibrationBasis::CALIBRATED,
                                                     .n_settled = 7});
              f.reference_class = "rc";
            }));
  EXPECT_EQ(sync(store.get("p1"))->assumptions(), (std::vector<std::string>{"\u00e9t\u00e9", "b"}));

  EvidenceFields e = testing::evidence_fields(0);
  sync(store.append_evidence("p1", Evidence(e)));
  EXPECT_EQ(column_text(conn,
                        "SELECT grade || '|' || observed_at || '|' || confidence || '|' || "
                        "error_kind FROM prediction_evidence"),
            "observed|2026-03-01T11:00:00+00:00|0.9|unknown");
  EXPECT_EQ(sync(store.list_evidence("p1")).at(0), Evidence(e).with_seq(1));
}

class CorruptRows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"good", "cut", "settled", "conf", "mixed", "origin", "x"}) {
      sync(store->put(stored(id)));
    }
    sync(store->append_evidence("settled", testing::make_evidence()));
    sync(store->append_evidence("conf", testing::make_evidence(0, "yes")));
    Connection conn(file.path);
    conn.exec("UPDATE predictions SET falsifier = '{\"comparator\": \"ex' WHERE id = 'cut'");
    conn.exec("UPDATE prediction_evidence SET grade = 'settled' WHERE prediction_id = 'settled'");
    conn.exec("UPDATE prediction_evidence SET confidence = 1.5 WHERE prediction_id = 'conf'");
    conn.exec("UPDATE predictions SET stated_confidence = 'x' WHERE id = 'x'");
    conn.exec("UPDATE predictions SET opens_at = '2026-03-01T10:00:00' WHERE id = 'mixed'");
    conn.exec("UPDATE predictions SET origin = 'oracle' WHERE id = 'origin'");
  }

  TemporaryFile file;
  std::shared_ptr<SQLitePredictionStore> store = std::make_shared<SQLitePredictionStore>(file.path);
};

TEST_F(CorruptRows, ListsShowUnreadableRowsFirstAndGetRefuses) {
  const std::vector<PredictionRow> rows = sync(store->list_by_status(std::nullopt));
  std::vector<std::string> order;
  for (const auto& row : rows) {
    order.push_back(std::holds_alternative<Prediction>(row)
                        ? std::get<Prediction>(row).id()
                        : "!" + std::get<UnreadablePrediction>(row).prediction.id());
  }
  // Equal creation times keep the order the table answers in (its key: namespace, id).
  EXPECT_EQ(order, (std::vector<std::string>{"!cut", "!mixed", "!x", "conf", "good", "origin",
                                             "settled"}));
  const auto& cut = std::get<UnreadablePrediction>(rows[0]);
  EXPECT_THAT(cut.message(), StartsWith("prediction 'cut' cannot be rebuilt from its stored row: "
                                        "JSONDecodeError: "));
  EXPECT_FALSE(cut.prediction.fields().falsifier);
  EXPECT_EQ(cut.prediction.question(), "Will it pass?");
  EXPECT_EQ(std::get<Prediction>(rows[5]).origin(),
            (MemberOrText<PredictionOrigin>(std::string("oracle"))));

  EXPECT_THAT(testing::refusal([&] { sync(store->get("cut")); }),
              HasSubstr("this route answers about one row and has nothing honest to return"));
  EXPECT_THAT(testing::refusal([&] { sync(store->get("x")); }),
              StartsWith("prediction.stated_confidence is a str ('x'), not a number"));
  EXPECT_THAT(testing::refusal([&] { sync(store->get("mixed")); }),
              StartsWith("timezone-aware and naive datetimes cannot be compared"));
  EXPECT_THAT(testing::refusal([&] { sync(store->list_evidence("settled")); }),
              StartsWith("stored grade is 'settled', which is not a EvidenceGrade"));
  EXPECT_THAT(testing::refusal([&] { sync(store->list_evidence("conf")); }),
              StartsWith("stored evidence.confidence is 1.5, outside [0.0, 1.0]"));
  EXPECT_EQ(sync(store->list_due(testing::at(13))).size(), 7u);
}

TEST_F(CorruptRows, AbandonCommitsWithoutTheGuardWhenARowCannotBeRebuilt) {
  bool guarded = false;
  const AbandonGuard guard = [&](const Prediction&, std::span<const Evidence>) { guarded = true; };
  const PredictionRow cut = sync(store->abandon("cut", "unreadable", guard));
  EXPECT_FALSE(guarded);
  const auto& withdrawn = std::get<UnreadablePrediction>(cut);
  EXPECT_EQ(withdrawn.prediction.abandoned_reason(), "unreadable");
  EXPECT_THAT(withdrawn.message(),
              StartsWith("prediction 'cut' was WITHDRAWN and no verdict was derived for it: "
                         "prediction 'cut' cannot be rebuilt"));
  const PredictionRow settled = sync(store->abandon("settled", "bad ledger", guard));
  EXPECT_TRUE(guarded);
  EXPECT_THAT(std::get<UnreadablePrediction>(settled).message(),
              HasSubstr("was WITHDRAWN and no verdict was derived for it: stored grade is"));
  const auto abandoned = sync(store->list_by_status(PredictionStatus::ABANDONED));
  EXPECT_EQ(abandoned.size(), 2u);
}

}  // namespace
}  // namespace korvel::runtime::prediction
