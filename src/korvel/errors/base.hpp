// The root of the library's own errors.
//
// Every coded error of korvel derives from `KorvelError`, directly or through an area's base
// class, so a host catches all of the library's coded failures with one handler and branches on
// `code()`. The ordinary errors the library also raises (`ValueError`, `TypeError`, `KeyError`...)
// are not KorvelErrors: `korvel::host::Exception` is the base of both, the one a host catches to
// see every failure. The printable text (`what()`) is the message alone.
//
//   try {
//     co_await engine.run(request);
//   } catch (const korvel::KorvelError& e) {
//     if (e.code() == "TOOL_NOT_FOUND") report_missing_tool(e.what());
//   }
#pragma once

#include "korvel/host/value.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::errors {

// Outside text (a name, an id, a reason) as an error keeps it in `details`: with each ill-formed
// UTF-8 part (and lone surrogate) replaced by U+FFFD, so details can always be written as JSON.
std::string cleaned(std::string_view text);
std::vector<std::string> cleaned(const std::vector<std::string>& texts);

// Outside text as an error's message shows it: `cleaned`, then in display form (quoted, with
// newlines and other control characters escaped), so no raw line break or terminal escape code
// reaches a log. An ordinary name reads as `'name'`.
std::string quoted(std::string_view text);

// Outside text between the single quotes of a message template ("Tool '{tool}' not found"):
// `cleaned` and otherwise as it is, a quote or a line break inside included.
std::string single_quoted(std::string_view text);

class KorvelError : public host::Exception {
 public:
  // `code` is stored as given (an empty code stays empty). `details` becomes an empty map when
  // it is null or an empty map, so handlers can always read entries from it; any other value
  // that is not a map is kept under the key "details" rather than dropped.
  explicit KorvelError(std::string message, std::string code = "UNKNOWN_ERROR",
                       korvel::Value details = nullptr);

  const std::string& code() const noexcept { return code_; }
  void set_code(std::string code) { code_ = std::move(code); }

  const korvel::Value& details() const noexcept { return details_; }
  korvel::Value& details() noexcept { return details_; }

  std::string_view class_name() const noexcept override { return "KorvelError"; }

 private:
  std::string code_;
  korvel::Value details_;
};

}  // namespace korvel::errors

namespace korvel {
using errors::KorvelError;
}  // namespace korvel
