// `Result`: the rows and command status of one statement, as the server sent them in text form.
//
//   Result rows = co_await connection.execute(select_by_id, {id});
//   for (int r = 0; r < rows.rows(); ++r) {
//     if (!rows.is_null(r, 0)) use(rows.text(r, 0));
//   }
//   int column = rows.column("created_at");   // -1 when absent
//
// Values are views into the result and live as long as it does. Move-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::infrastructure::postgres {

class Result {
 public:
  Result() noexcept = default;
  // Takes ownership of a libpq result (`PGresult*`).
  explicit Result(void* pg_result) noexcept : result_(pg_result) {}
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();

  int rows() const noexcept;
  int columns() const noexcept;
  // The position of the column named `name`, or -1.
  int column(std::string_view name) const;
  std::string_view column_name(int column) const noexcept;
  bool is_null(int row, int column) const noexcept;
  // The value's text; empty for NULL.
  std::string_view text(int row, int column) const noexcept;
  // The text, or nullopt for NULL.
  std::optional<std::string_view> optional_text(int row, int column) const noexcept;
  // The server's status of the command, as "INSERT 0 1", "DELETE 3" or "SELECT 2".
  std::string_view command_status() const noexcept;
  // The rows the command inserted, updated, deleted or returned; 0 when it reports none.
  std::int64_t affected_rows() const noexcept;

 private:
  void* result_ = nullptr;
};

}  // namespace korvel::infrastructure::postgres
