#include "korvel/tools/builtin/internal/time_zone.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace korvel::tools::builtin::internal {

namespace {

constexpr std::string_view kZoneRoot = "/usr/share/zoneinfo/";
constexpr std::size_t kMaxZoneFileBytes = 1 << 20;

bool well_formed_key(std::string_view key) {
  if (key.empty() || key.front() == '/' || key.size() > 255) return false;
  for (char c : key) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' || c == '/' ||
                         c == '.';
    if (!allowed) return false;
  }
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('/', start), key.size());
    const std::string_view part = key.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  std::int64_t be(std::size_t bytes) {
    if (pos_ + bytes > data_.size()) throw UnknownTimeZone("truncated zone file");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      value = (value << 8) | static_cast<std::uint8_t>(data_[pos_ + i]);
    }
    pos_ += bytes;
    if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  void skip(std::size_t bytes) {
    if (pos_ + bytes > data_.size()) throw UnknownTimeZone("truncated zone file");
    pos_ += bytes;
  }
  std::size_t pos() const { return pos_; }

 private:
  const std::string& data_;
  std::size_t pos_ = 0;
};

struct Counts {
  std::int64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

Counts header(Reader& reader) {
  if (reader.be(4) != 0x545a6966) throw UnknownTimeZone("not a zone file");  // "TZif"
  reader.skip(16);
  Counts c{};
  c.isutcnt = reader.be(4);
  c.isstdcnt = reader.be(4);
  c.leapcnt = reader.be(4);
  c.timecnt = reader.be(4);
  c.typecnt = reader.be(4);
  c.charcnt = reader.be(4);
  if (c.typecnt <= 0 || c.timecnt < 0 || c.charcnt < 0 || c.leapcnt < 0 || c.isutcnt < 0 ||
      c.isstdcnt < 0 || c.timecnt > 100000 || c.typecnt > 256) {
    throw UnknownTimeZone("malformed zone file");
  }
  return c;
}

}  // namespace

TimeZone TimeZone::load(std::string_view key) {
  if (!well_formed_key(key)) throw UnknownTimeZone("not a well-formed zone key");
  std::ifstream file(std::string(kZoneRoot) + std::string(key), std::ios::binary);
  std::string data;
  if (file) {
    data.resize(kMaxZoneFileBytes + 1);
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(file.gcount()));
  }
  if (data.empty() || data.size() > kMaxZoneFileBytes) throw UnknownTimeZone("no such zone");

  Reader reader(data);
  Counts counts = header(reader);
  std::size_t time_bytes = 4;
  // Version 2 and later repeat the data with 64-bit times after the first block: use those.
  if (data[4] >= '2') {
    reader.skip(static_cast<std::size_t>(counts.timecnt * 5 + counts.typecnt * 6 + counts.charcnt +
                                         counts.leapcnt * 8 + counts.isstdcnt + counts.isutcnt));
    counts = header(reader);
    time_bytes = 8;
  }
  TimeZone zone;
  for (std::int64_t i = 0; i < counts.timecnt; ++i) {
    zone.transitions_.push_back(reader.be(time_bytes));
  }
  for (std::int64_t i = 0; i < counts.timecnt; ++i) {
    const auto type = static_cast<std::uint8_t>(reader.be(1));
    if (type >= counts.typecnt) throw UnknownTimeZone("malformed zone file");
    zone.transition_types_.push_back(type);
  }
  for (std::int64_t i = 0; i < counts.typecnt; ++i) {
    zone.type_offsets_.push_back(static_cast<std::int32_t>(reader.be(4)));
    reader.skip(2);  // is-DST flag, abbreviation index
  }
  zone.initial_offset_ = zone.type_offsets_.front();
  if (time_bytes == 8) {
    // The footer between two newlines holds the rule for times past the last transition.
    reader.skip(static_cast<std::size_t>(counts.charcnt + counts.leapcnt * 12 + counts.isstdcnt +
                                         counts.isutcnt));
    const std::string_view rest = std::string_view(data).substr(reader.pos());
    if (rest.size() >= 2 && rest.front() == '\n') {
      const std::size_t close = rest.find('\n', 1);
      if (close != std::string_view::npos) {
        zone.rule_ = PosixZoneRule::parse(rest.substr(1, close - 1));
      }
    }
  }
  return zone;
}

std::int32_t TimeZone::offset_at(std::int64_t epoch_seconds) const {
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), epoch_seconds);
  if (after == transitions_.end() && rule_) return rule_->offset_at(epoch_seconds);
  if (after == transitions_.begin()) return initial_offset_;
  return type_offsets_[transition_types_[static_cast<std::size_t>(after - transitions_.begin() -
                                                                  1)]];
}

}  // namespace korvel::tools::builtin::internal
