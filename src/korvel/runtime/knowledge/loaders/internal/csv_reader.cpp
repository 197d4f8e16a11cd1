#include "korvel/runtime/knowledge/loaders/internal/csv_reader.hpp"

#include <optional>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::loaders::internal {
namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Code points in `text`: the bytes that do not continue a sequence.
size_t code_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

void CsvReader::check_limit(const std::string& field) {
  // Bytes bound code points from above, so the count is needed only past the limit; from there
  // it runs on from the bytes counted before, so a cell that grows piece by piece is counted once.
  if (field.size() <= CSV_FIELD_LIMIT) return;
  field_points_ += code_points(std::string_view(field).substr(field_counted_));
  bytes_counted_ += field.size() - field_counted_;
  field_counted_ = field.size();
  if (field_points_ > CSV_FIELD_LIMIT) throw ValueError("field larger than field limit (131072)");
}

bool CsvReader::next(std::vector<std::string>& row) {
  if (pos_ >= text_.size()) {
    row.clear();
    return false;
  }
  const size_t n = text_.size();
  // An empty line is a row without cells.
  if (is_line_end(text_[pos_])) {
    if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    row.clear();
    return true;
  }
  // The cells are written into the strings `row` already holds, which keep their capacity from
  // row to row: a large file then allocates almost nothing per cell.
  size_t used = 0;
  auto finish = [&] {
    row.resize(used);
    return true;
  };
  for (;;) {
    // At the start of a field.
    if (used == row.size()) row.emplace_back();
    std::string& field = row[used];
    field.clear();
    field_counted_ = 0;
    field_points_ = 0;
    if (pos_ < n && text_[pos_] == '"') {
      ++pos_;
      bool open = true;
      while (pos_ < n) {
        char c = text_[pos_];
        if (open) {
          size_t quote = text_.find('"', pos_);
          if (quote == std::string_view::npos) quote = n;
          field.append(text_.data() + pos_, quote - pos_);
          pos_ = quote;
          if (pos_ < n) {
            ++pos_;
            open = false;
          }
          check_limit(field);
          continue;
        }
        // Just after a quote inside a quoted field.
        if (c == '"') {
          field += '"';
          ++pos_;
          open = true;
        } else if (c == ',' || is_line_end(c)) {
          break;
        } else {
          // Text after the closing quote is appended; the field goes on unquoted.
          size_t end = pos_;
          while (end < n && text_[end] != ',' && !is_line_end(text_[end])) ++end;
          field.append(text_.data() + pos_, end - pos_);
          pos_ = end;
          check_limit(field);
          break;
        }
      }
    } else {
      size_t end = pos_;
      while (end < n && text_[end] != ',' && !is_line_end(text_[end])) ++end;
      field.assign(text_.data() + pos_, end - pos_);
      pos_ = end;
      check_limit(field);
    }
    ++used;
    if (pos_ >= n) return finish();
    char c = text_[pos_++];
    if (c == ',') {
      if (pos_ >= n) {
        if (used == row.size()) row.emplace_back();
        row[used++].clear();
        return finish();
      }
      continue;
    }
    if (c == '\r' && pos_ < n && text_[pos_] == '\n') ++pos_;
    return finish();
  }
}

std::string csv_to_text(std::string_view text) {
  CsvReader reader(text);
  std::vector<std::string> names;
  if (!reader.next(names)) return {};
  // Each distinct name keeps its first position; a repeated name takes its last cell.
  std::vector<std::string> distinct;
  std::vector<size_t> slot_of_column;
  {
    host::TextHashMap<size_t> slots;
    for (const auto& name : names) {
      auto [it, added] = slots.emplace(name, distinct.size());
      if (added) distinct.push_back(name);
      slot_of_column.push_back(it->second);
    }
  }
  std::string out;
  // The names repeat on every line, so the text is larger than the file.
  out.reserve(text.size() + text.size() / 2);
  std::vector<std::string> row;
  std::vector<std::optional<std::string_view>> values(distinct.size());
  bool first_line = true;
  while (reader.next(row)) {
    if (row.empty()) continue;
    std::fill(values.begin(), values.end(), std::nullopt);
    size_t paired = std::min(row.size(), names.size());
    for (size_t i = 0; i < paired; ++i) values[slot_of_column[i]] = row[i];
    // Names beyond the row's cells are set to None after the pairing, in header order.
    for (size_t i = paired; i < names.size(); ++i) values[slot_of_column[i]] = std::nullopt;
    if (!first_line) out += '\n';
    first_line = false;
    for (size_t slot = 0; slot < distinct.size(); ++slot) {
      if (slot > 0) out += ", ";
      out += distinct[slot];
      out += ": ";
      out += values[slot] ? *values[slot] : std::string_view("None");
    }
    if (row.size() > names.size()) {
      Value surplus = Value::array();
      for (size_t i = names.size(); i < row.size(); ++i) surplus.push_back(row[i]);
      if (!distinct.empty()) out += ", ";
      out += "None: ";
      out += host::repr(surplus);
    }
  }
  return out;
}

}  // namespace korvel::runtime::knowledge::loaders::internal
