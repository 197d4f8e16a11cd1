#if KORVEL_WITH_OFFICE
#include "korvel/runtime/knowledge/loaders/internal/xlsx_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/knowledge/loaders/internal/office_archive.hpp"

namespace korvel::runtime::knowledge::loaders::internal {
namespace {

constexpr std::string_view MAIN_NS_FREE_SHEET = "/worksheet";

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

std::string_view local_name(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Element names of a part under its root's prefix: writers may bind the main namespace to a
// prefix ("x:worksheet") rather than make it the default, and every element of that namespace
// then carries it.
class Tags {
 public:
  explicit Tags(const pugi::xml_node& root) {
    std::string_view name = root.name();
    size_t colon = name.find(':');
    if (colon != std::string_view::npos) prefix_ = name.substr(0, colon + 1);
  }
  std::string operator()(std::string_view local) const { return prefix_ + std::string(local); }

 private:
  std::string prefix_;
};

// The root element of `document` when its local name is `local`, else an empty node.
pugi::xml_node root_named(const pugi::xml_document& document, std::string_view local) {
  pugi::xml_node root = document.document_element();
  return local_name(root.name()) == local ? root : pugi::xml_node();
}

// Text of every <t> below `node`, leaving out phonetic runs.
std::string string_item_text(const pugi::xml_node& item) {
  std::string text;
  for (pugi::xml_node node = item.first_child(); node;) {
    std::string_view name = local_name(node.name());
    bool descend = true;
    if (name == "t") {
      text += node.text().get();
      descend = false;
    } else if (name == "rPh") {
      descend = false;
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != item && !node.next_sibling()) node = node.parent();
    if (!node || node == item) break;
    node = node.next_sibling();
  }
  return text;
}

// Whether a number format code shows a date or a time: a d, m, y, h or s outside quoted text,
// brackets and escaped characters.
bool is_date_code(std::string_view code) {
  if (code == "General" || code == "@") return false;
  bool quoted = false;
  int bracket = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      bracket = std::max(0, bracket - 1);
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (bracket == 0) {
      char lower = static_cast<char>(c | 0x20);
      if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's') return true;
    }
  }
  return false;
}

bool is_builtin_date(long id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Days since 0000-03-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::string clock_text(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  std::string text =
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (fraction != 0) text += fmt::format(".{:06}", fraction);
  return text;
}

// A serial date as the workbook's epoch reads it: a time of day for a fraction alone, else a
// date and time, rounded to the millisecond. None for a serial whose date falls outside the years
// 1 to 9999 (NaN and the infinities among them), which has no four-digit year to show.
std::optional<std::string> serial_date_text(double serial, bool date1904) {
  // About 3.65 million days span the years that can be shown; the bound keeps every sum below
  // far from the limits of 64 bits.
  constexpr double kMostDays = 1e7;
  if (!(std::fabs(serial) < kMostDays)) return std::nullopt;
  double day = std::floor(serial);
  double fraction = serial - day;
  std::int64_t millis = std::llround(fraction * 86'400'000.0);
  if (serial >= 0 && serial < 1 && millis < 86'400'000) return clock_text(millis * 1000);
  // 1899-12-30 and 1904-01-01 as days since 1970-01-01; serials below 60 skip the leap day
  // that the 1900 system counts but that never was.
  std::int64_t days = date1904 ? -24107 : -25569;
  std::int64_t whole = static_cast<std::int64_t>(day);
  if (!date1904 && serial > 0 && serial < 60) whole += 1;
  days += whole + millis / 86'400'000;
  millis %= 86'400'000;
  std::int64_t year;
  unsigned month, dom;
  civil_from_days(days, year, month, dom);
  if (year < 1 || year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {}", year, month, dom, clock_text(millis * 1000));
}

// A cell stored as ISO 8601 text ("d" type) in the same text form as a serial date: a date with
// its time of day (midnight when none is given), or a time of day alone. An offset is applied,
// giving the same instant in UTC.
std::string iso_date_text(std::string_view raw) {
  bool time_alone = raw.size() > 2 && raw[2] == ':';
  std::string iso = time_alone ? "1970-01-01T" + std::string(raw) : std::string(raw);
  Timestamp stamp;
  try {
    stamp = Timestamp::fromisoformat(iso).as_naive();
  } catch (const ValueError&) {
    throw ValueError(fmt::format("XLSX cell holds an unreadable date: {}", raw));
  }
  std::string text = stamp.isoformat(' ');
  return time_alone ? text.substr(11) : text;
}

// The stored digits of a number cell as its text form.
std::string number_text(std::string_view raw, bool as_date, bool date1904) {
  bool is_float = raw.find_first_of(".eE") != std::string_view::npos;
  if (!is_float && !as_date) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (error == std::errc() && end == raw.data() + raw.size()) return std::to_string(value);
  }
  double value = 0;
  auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (error != std::errc() || end != raw.data() + raw.size()) {
    throw ValueError(fmt::format("XLSX cell holds an unreadable number: {}", raw));
  }
  if (as_date) {
    // A number no calendar date can show (an amount typed into a date column) reads as the
    // number it is, as a spreadsheet shows such a cell's value.
    std::optional<std::string> date = serial_date_text(value, date1904);
    return date ? *std::move(date) : number_text(raw, false, date1904);
  }
  if (!is_float) return std::string(raw);  // digits beyond 64 bits, as written
  return host::repr_float(value);
}

constexpr long kMaxColumn = 16384;
constexpr long kMaxRow = 1048576;

// Column and row (from 1) of a reference such as "AB12"; 0 for a part that is missing. Each
// digit only grows the number, so the range is checked as it is read: a long run of letters or
// digits is refused before it can overflow.
void parse_reference(std::string_view ref, long& column, long& row) {
  column = 0;
  row = 0;
  const auto out_of_range = [&] {
    return ValueError(fmt::format("XLSX cell reference out of range: {}", ref));
  };
  size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
    column = column * 26 + (ref[i] - 'A' + 1);
    if (column > kMaxColumn) throw out_of_range();
  }
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    row = row * 10 + (ref[i] - '0');
    if (row > kMaxRow) throw out_of_range();
  }
}

struct Styles {
  std::vector<bool> date_by_xf;
};

Styles read_styles(OfficeArchive& archive) {
  Styles styles;
  auto document = archive.read_xml("xl/styles.xml");
  if (!document) return styles;
  pugi::xml_node sheet = root_named(*document, "styleSheet");
  Tags tag(sheet);
  // The loops below keep pointers to the names, which must outlive them.
  const std::string format_tag = tag("numFmt"), xf_tag = tag("xf");
  NumberFormatDates custom;
  for (pugi::xml_node format : sheet.child(tag("numFmts").c_str()).children(format_tag.c_str())) {
    custom[format.attribute("numFmtId").as_int()] =
        is_date_code(format.attribute("formatCode").value());
  }
  for (pugi::xml_node xf : sheet.child(tag("cellXfs").c_str()).children(xf_tag.c_str())) {
    long id = xf.attribute("numFmtId").as_int();
    auto it = custom.find(id);
    styles.date_by_xf.push_back(it != custom.end() ? it->second : is_builtin_date(id));
  }
  return styles;
}

std::vector<std::string> read_shared_strings(OfficeArchive& archive) {
  std::vector<std::string> strings;
  auto document = archive.read_xml("xl/sharedStrings.xml");
  if (!document) return strings;
  pugi::xml_node root = root_named(*document, "sst");
  const std::string item_tag = Tags(root)("si");
  for (pugi::xml_node item : root.children(item_tag.c_str()))
    strings.push_back(string_item_text(item));
  return strings;
}

// The sheet's "id" attribute of the relationships namespace, under whatever prefix it is bound to
// (writers use "r:" by custom).
std::string_view relationship_id(const pugi::xml_node& sheet) {
  if (pugi::xml_attribute id = sheet.attribute("r:id")) return id.value();
  for (pugi::xml_attribute attribute : sheet.attributes()) {
    std::string_view name = attribute.name();
    if (!name.starts_with("xmlns") && name.find(':') != std::string_view::npos &&
        local_name(name) == "id")
      return attribute.value();
  }
  return {};
}

std::string part_path(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

// A cell's place and where its text lies in the sheet's text arena: one buffer for all texts
// keeps a large sheet from allocating a string per cell.
struct Cell {
  long row;
  long column;
  std::size_t begin;
  std::size_t size;
};

// Raises ValueError when the text of a sheet whose range spans `rows` and `columns`, beside
// `text_bytes` of cell and earlier text, would pass `max_text_bytes`. A far-off cell widens the
// range to rows of separators only, so a few bytes of XML could ask for gigabytes of text.
void check_text_size(const std::string& name, long rows, long columns, std::size_t text_bytes,
                     std::int64_t max_text_bytes) {
  const double total = static_cast<double>(text_bytes) +
                       static_cast<double>(rows) * (2.0 * static_cast<double>(columns));
  if (total > static_cast<double>(max_text_bytes)) {
    throw ValueError(fmt::format(
        "XLSX sheet {} spans {} rows and {} columns, whose text would exceed the cap on "
        "uncompressed bytes (LoaderOptions.max_uncompressed_bytes)",
        name, rows, columns));
  }
}

void append_sheet(OfficeArchive& archive, const std::string& path, const std::string& name,
                  const Styles& styles, const std::vector<std::string>& shared, bool date1904,
                  std::int64_t max_text_bytes, std::string& out) {
  auto document = archive.read_xml(path);
  if (!document)
    throw ValueError(fmt::format("XLSX workbook has no part {} for sheet {}", path, name));
  std::vector<Cell> cells;
  std::string arena;
  long max_row = 0;
  long max_column = 0;
  long row_number = 0;
  pugi::xml_node root = root_named(*document, "worksheet");
  Tags tag(root);
  const std::string row_tag = tag("row"), cell_tag = tag("c"), inline_tag = tag("is"),
                    value_tag = tag("v");
  for (pugi::xml_node row : root.child(tag("sheetData").c_str()).children(row_tag.c_str())) {
    pugi::xml_attribute row_ref = row.attribute("r");
    row_number = row_ref ? row_ref.as_int() : row_number + 1;
    if (row_number < 1 || row_number > kMaxRow)
      throw ValueError(fmt::format("XLSX row number out of range: {}", row_number));
    long column_number = 0;
    for (pugi::xml_node c : row.children(cell_tag.c_str())) {
      long column = column_number + 1;
      long r = row_number;
      std::string_view type;
      long style = 0;
      for (pugi::xml_attribute attribute : c.attributes()) {
        std::string_view key = attribute.name();
        if (key == "r") {
          parse_reference(attribute.value(), column, r);
          if (r == 0) r = row_number;
          if (column == 0) column = column_number + 1;
        } else if (key == "t") {
          type = attribute.value();
        } else if (key == "s") {
          style = attribute.as_int(0);
        }
      }
      column_number = column;
      const std::size_t begin = arena.size();
      // The sheet's text is held to the cap as it is built: cells naming one long shared string
      // would otherwise copy it without bound before the sheet is done.
      const auto add_text = [&](std::string_view text) {
        check_text_size(name, std::max(max_row, r), std::max(max_column, column),
                        out.size() + arena.size() + text.size(), max_text_bytes);
        arena += text;
      };
      if (type == "inlineStr") {
        pugi::xml_node is = c.child(inline_tag.c_str());
        if (!is) continue;
        add_text(string_item_text(is));
      } else if (pugi::xml_node v = c.child(value_tag.c_str()); v && *v.text().get()) {
        std::string_view raw = v.text().get();
        if (type == "s") {
          long index = v.text().as_int(-1);
          if (index < 0 || static_cast<size_t>(index) >= shared.size()) {
            throw ValueError(fmt::format("XLSX cell refers to a missing shared string: {}", raw));
          }
          add_text(shared[static_cast<size_t>(index)]);
        } else if (type == "b") {
          add_text(raw == "1" || raw == "true" ? "True" : "False");
        } else if (type == "e" || type == "str") {
          add_text(raw);
        } else if (type == "d") {
          add_text(iso_date_text(raw));
        } else {
          bool as_date = style >= 0 && static_cast<size_t>(style) < styles.date_by_xf.size() &&
                         styles.date_by_xf[static_cast<size_t>(style)];
          add_text(number_text(raw, as_date, date1904));
        }
      } else {
        continue;
      }
      max_row = std::max(max_row, r);
      max_column = std::max(max_column, column);
      cells.push_back({r, column, begin, arena.size() - begin});
    }
  }
  out += "# ";
  out += name;
  out += '\n';
  auto before = [](const Cell& a, const Cell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  // Writers keep cells in order; only a sheet that does not needs the sort.
  if (!std::is_sorted(cells.begin(), cells.end(), before))
    std::stable_sort(cells.begin(), cells.end(), before);
  size_t next = 0;
  for (long r = 1; r <= max_row; ++r) {
    if (r > 1) out += '\n';
    for (long column = 1; column <= max_column; ++column) {
      if (column > 1) out += ", ";
      // A later cell at the same place replaces an earlier one.
      const Cell* here = nullptr;
      for (; next < cells.size() && cells[next].row == r && cells[next].column == column; ++next)
        here = &cells[next];
      if (here) out.append(arena, here->begin, here->size);
    }
  }
  // Every cell lies within the range by construction; one that did not would stop the walk
  // above and drop every cell after it.
  if (next != cells.size()) {
    throw ValueError(
        fmt::format("XLSX sheet {} holds a cell at row {}, column {} that cannot be "
                    "placed",
                    name, cells[next].row, cells[next].column));
  }
}

}  // namespace

std::string xlsx_text(const std::string& bytes, const LoaderOptions& options) {
  OfficeArchive archive(bytes, "XLSX", options);
  auto workbook = archive.read_xml("xl/workbook.xml");
  if (!workbook) throw ValueError("XLSX archive has no xl/workbook.xml part");
  auto rels = archive.read_xml("xl/_rels/workbook.xml.rels");
  if (!rels) throw ValueError("XLSX archive has no xl/_rels/workbook.xml.rels part");
  host::TextHashMap<std::pair<std::string, bool>> targets;
  pugi::xml_node relationships = root_named(*rels, "Relationships");
  const std::string relationship_tag = Tags(relationships)("Relationship");
  for (pugi::xml_node rel : relationships.children(relationship_tag.c_str())) {
    targets[rel.attribute("Id").value()] = {
        part_path(rel.attribute("Target").value()),
        ends_with(rel.attribute("Type").value(), MAIN_NS_FREE_SHEET)};
  }
  pugi::xml_node root = root_named(*workbook, "workbook");
  Tags tag(root);
  std::string_view epoch = root.child(tag("workbookPr").c_str()).attribute("date1904").value();
  bool date1904 = epoch == "1" || epoch == "true";
  Styles styles = read_styles(archive);
  std::vector<std::string> shared = read_shared_strings(archive);
  std::string out;
  bool first = true;
  const std::string sheet_tag = tag("sheet");
  for (pugi::xml_node sheet : root.child(tag("sheets").c_str()).children(sheet_tag.c_str())) {
    auto it = targets.find(std::string(relationship_id(sheet)));
    if (it == targets.end()) {
      throw ValueError(fmt::format("XLSX sheet {} has no part", sheet.attribute("name").value()));
    }
    if (!it->second.second) continue;  // a chart sheet
    if (!first) out += "\n\n";
    first = false;
    append_sheet(archive, it->second.first, sheet.attribute("name").value(), styles, shared,
                 date1904, options.max_uncompressed_bytes, out);
  }
  return out;
}

}  // namespace korvel::runtime::knowledge::loaders::internal
#endif  // KORVEL_WITH_OFFICE
