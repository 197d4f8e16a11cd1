// `Headers`: HTTP header fields as ordered name/value pairs with case-insensitive look-up.
//
// Fields keep the order and the spelling they were given or received in; a name may repeat
// (several `Set-Cookie` fields, say). Names compare without regard to ASCII case.
//
//   Headers headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer ..."}};
//   headers.set("content-type", "text/plain");       // replaces, keeps the first place
//   std::optional<std::string> type = headers.get("CONTENT-TYPE");  // "text/plain"
//   for (const auto& [name, value] : headers) send(name, value);
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::infrastructure::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Field>::const_iterator;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // The value of the first field named `name`, or std::nullopt.
  std::optional<std::string> get(std::string_view name) const;
  // The values of every field named `name`, in order.
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;

  // Appends a field, keeping any field of the same name.
  void add(std::string name, std::string value);
  // Gives the first field named `name` this value and drops the others of that name; appends it
  // when there is none.
  void set(std::string_view name, std::string value);
  // Drops every field named `name`; returns how many there were.
  std::size_t erase(std::string_view name);

  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }
  const_iterator begin() const noexcept { return fields_.begin(); }
  const_iterator end() const noexcept { return fields_.end(); }

  // Same fields in the same order, names compared without regard to case.
  bool operator==(const Headers& other) const;

 private:
  std::vector<Field> fields_;
};

// Whether two header names are the same name (ASCII case-insensitive).
bool same_header_name(std::string_view a, std::string_view b) noexcept;

}  // namespace korvel::infrastructure::http
