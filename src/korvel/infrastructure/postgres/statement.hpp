// `Statement`, `Params`, `Step`: what a PostgreSQL connection runs.
//
// Parameters travel as text (or NULL) and the server converts them to the column's type, so
// values never become part of a statement's text. A statement with a name is prepared once per
// connection, on its first use there, and runs prepared afterwards.
//
//   const Statement by_id{.name = "get_by_id",
//                         .text = "SELECT * FROM items WHERE id = $1"};
//   Result rows = co_await connection.execute(by_id, {std::string("a1")});
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel::infrastructure::postgres {

struct Statement {
  std::string name{};  // empty: sent unprepared each time
  std::string text{};
};

// One parameter's text; nullopt binds NULL.
using Param = std::optional<std::string>;
using Params = std::vector<Param>;

// One statement of a batch with its parameters. `statement` must outlive the batch's run.
struct Step {
  const Statement* statement = nullptr;
  Params params{};
};

}  // namespace korvel::infrastructure::postgres
