// Finds personal data and secrets in free text and masks them with "[REDACTED]".
//
// One pattern per category, compiled once per process; findings carry code-point offsets, are
// sorted by start (longer first on a tie, then category order) and never overlap. A pattern that
// hits the regex engine's limits raises: a write must fail rather than keep a secret in clear.
// No log line carries matched text.
//
//   PIIDetector detector;                                  // all eight categories
//   detector.mask("mail ada@example.org now");             // "mail [REDACTED] now"
//   mask_record_text(record, detector);                    // content, metadata, tags, category
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>

#include "korvel/host/value.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory {

enum class PIICategory { EMAIL, PHONE, NIK, NPWP, CREDIT_CARD, API_KEY, BEARER_TOKEN, JWT_TOKEN };
BOOST_DESCRIBE_ENUM(PIICategory, EMAIL, PHONE, NIK, NPWP, CREDIT_CARD, API_KEY, BEARER_TOKEN,
                    JWT_TOKEN)

// What a writer does with a text holding findings.
enum class PIIPolicy { ALLOW, MASK, REJECT, AUDIT };
BOOST_DESCRIBE_ENUM(PIIPolicy, ALLOW, MASK, REJECT, AUDIT)

struct PIIMatch {
  PIICategory type = PIICategory::EMAIL;
  std::string value{};
  std::int64_t start = 0;  // code points
  std::int64_t end = 0;
  double confidence = 0.0;

  bool operator==(const PIIMatch&) const = default;
};

class PIIDetector {
 public:
  // Empty: all eight categories in declaration order. The order decides ties; repeats count once.
  explicit PIIDetector(std::vector<PIICategory> categories = {});

  std::vector<PIIMatch> detect(std::string_view text) const;
  std::string mask(std::string_view text) const;
  bool has_pii(std::string_view text) const;

  const std::vector<PIICategory>& categories() const noexcept { return categories_; }

 private:
  struct Finding;
  std::vector<Finding> findings(std::string_view text) const;

  std::vector<PIICategory> categories_;
  std::vector<PIICategory> order_;  // distinct, in first-listed order
};

// Masks the record's content, every text in its metadata (maps and lists at any depth; keys stay),
// its tags and its category, in place; returns the record. Metadata nested deeper than
// `max_metadata_depth` is a ValueError.
MemoryRecord& mask_record_text(MemoryRecord& record, const PIIDetector& detector,
                               std::size_t max_metadata_depth = 256);

}  // namespace korvel::memory
