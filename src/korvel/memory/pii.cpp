#include "korvel/memory/pii.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::memory {

namespace {

constexpr std::string_view REDACTED = "[REDACTED]";

using Confidence = double (*)(std::string_view);

double email_confidence(std::string_view match) {
  double score = 0.7;
  const std::size_t at = match.rfind('@');
  if (at != std::string_view::npos && match.substr(at + 1).find('.') != std::string_view::npos) {
    score += 0.15;
  }
  if (match.size() > 5) score += 0.1;  // the pattern matches ASCII only: bytes are characters
  return std::min(score, 1.0);
}

double phone_confidence(std::string_view match) {
  double score = 0.8;
  if (match.starts_with("+62")) score += 0.1;
  if (match.size() >= 10) score += 0.05;
  return std::min(score, 1.0);
}

double nik_confidence(std::string_view match) {
  const int region = (match[0] - '0') * 10 + (match[1] - '0');
  const int month = (match[4] - '0') * 10 + (match[5] - '0');
  return region >= 30 && region <= 99 && month <= 12 ? 0.7 : 0.4;
}

double api_key_confidence(std::string_view match) {
  return match.starts_with("sk-") || match.starts_with("AKIA") ? 0.95 : 0.9;
}

struct Pattern {
  host::Regex regex;
  Confidence confidence;
};

const std::array<Pattern, 8>& patterns() {
  static const std::array<Pattern, 8> table{{
      {host::Regex(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"), email_confidence},
      {host::Regex(R"((?:\+62|62|0)8[1-9][0-9]{7,10})"), phone_confidence},
      {host::Regex(R"(\b[0-9]{16}\b)"), nik_confidence},
      {host::Regex(R"(\b[0-9]{2}\.[0-9]{3}\.[0-9]{3}\.[0-9]\-[0-9]{3}\.[0-9]{3}\b)"),
       [](std::string_view) { return 0.95; }},
      {host::Regex(R"(\b(?:[0-9]{4}[\s\-]?){3}[0-9]{4}\b)"), [](std::string_view) { return 0.85; }},
      {host::Regex(R"((?:sk-[a-zA-Z0-9\-_]{20,}|api_key[=:]\s*[a-zA-Z0-9\-_]{20,}|)"
                   R"(apikey[=:]\s*[a-zA-Z0-9\-_]{20,}|AKIA[0-9A-Z]{16}))"),
       api_key_confidence},
      {host::Regex(R"(Bearer\s+eyJ[a-zA-Z0-9\-_]+\.eyJ[a-zA-Z0-9\-_]+)"),
       [](std::string_view) { return 0.95; }},
      {host::Regex(R"(\beyJ[a-zA-Z0-9\-_]{10,}\.eyJ[a-zA-Z0-9\-_]{10,}\.[a-zA-Z0-9\-_]+\b)"),
       [](std::string_view) { return 0.9; }},
  }};
  return table;
}

const Pattern& pattern_of(PIICategory category) {
  return patterns()[static_cast<std::size_t>(category)];
}

const std::shared_ptr<logging::NamedLogger>& pii_logger() {
  static const auto logger = logging::get_named_logger("korvel.memory.pii");
  return logger;
}

Value mask_tree(const Value& value, const PIIDetector& detector, std::size_t depth_left) {
  if (value.is_string()) return detector.mask(value.get_ref<const std::string&>());
  if (!value.is_object() && !value.is_array()) return value;
  if (depth_left == 0) throw ValueError("metadata is nested too deeply to mask");
  Value out = value.is_object() ? Value::object() : Value::array();
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      out[key] = mask_tree(item, detector, depth_left - 1);
  } else {
    for (const Value& item : value) out.push_back(mask_tree(item, detector, depth_left - 1));
  }
  return out;
}

}  // namespace

// A finding before its text is copied: only the kept ones need it.
struct PIIDetector::Finding {
  PIICategory type;
  std::int64_t start;  // code points
  std::int64_t end;
  std::size_t byte_start;
  std::size_t byte_end;
};

PIIDetector::PIIDetector(std::vector<PIICategory> categories) : categories_(std::move(categories)) {
  if (categories_.empty()) {
    const auto all = host::members<PIICategory>();
    categories_.assign(all.begin(), all.end());
  }
  for (PIICategory category : categories_) {
    if (std::find(order_.begin(), order_.end(), category) == order_.end()) {
      order_.push_back(category);
    }
  }
  if (pii_logger()->is_enabled_for(logging::Level::DEBUG)) {
    Value names = Value::array();
    for (PIICategory category : categories_) names.push_back(to_string(category));
    pii_logger()->debug("PIIDetector initialized with categories: " + host::repr(names));
  }
}

std::vector<PIIDetector::Finding> PIIDetector::findings(std::string_view text) const {
  std::vector<Finding> raw;
  if (text.empty()) return raw;
  for (PIICategory category : order_) {
    for (const host::RegexSpan& m : pattern_of(category).regex.find_all_spans(text)) {
      raw.push_back({category, m.start, m.end, m.byte_start, m.byte_end});
    }
  }
  std::stable_sort(raw.begin(), raw.end(), [](const Finding& a, const Finding& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end - a.start > b.end - b.start;
  });
  std::size_t kept = 0;
  std::int64_t last_end = -1;
  for (const Finding& finding : raw) {
    if (finding.start >= last_end) {
      last_end = finding.end;
      raw[kept++] = finding;
    }
  }
  raw.resize(kept);
  if (pii_logger()->is_enabled_for(logging::Level::DEBUG)) {
    pii_logger()->debug(
        host::percent_format("Detected %d PII matches in %d chars",
                             {Value(raw.size()), Value(host::unicode::length(text))}));
  }
  return raw;
}

std::vector<PIIMatch> PIIDetector::detect(std::string_view text) const {
  std::vector<PIIMatch> matches;
  for (const Finding& finding : findings(text)) {
    std::string value(text.substr(finding.byte_start, finding.byte_end - finding.byte_start));
    const double confidence = pattern_of(finding.type).confidence(value);
    matches.push_back({finding.type, std::move(value), finding.start, finding.end, confidence});
  }
  return matches;
}

std::string PIIDetector::mask(std::string_view text) const {
  const std::vector<Finding> found = findings(text);
  if (found.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Finding& finding : found) {
    out.append(text.substr(copied, finding.byte_start - copied));
    out.append(REDACTED);
    copied = finding.byte_end;
  }
  out.append(text.substr(copied));
  return out;
}

bool PIIDetector::has_pii(std::string_view text) const {
  for (PIICategory category : order_) {
    if (pattern_of(category).regex.search(text)) {
      pii_logger()->debug(
          host::percent_format("PII found (%s) in text", {Value(to_string(category))}));
      return true;
    }
  }
  return false;
}

MemoryRecord& mask_record_text(MemoryRecord& record, const PIIDetector& detector,
                               std::size_t max_metadata_depth) {
  record.content = detector.mask(record.content);
  if (!record.metadata.is_null() && !record.metadata.empty()) {
    record.metadata = mask_tree(record.metadata, detector, max_metadata_depth);
  }
  for (std::string& tag : record.tags) tag = detector.mask(tag);
  if (!record.category.empty()) record.category = detector.mask(record.category);
  return record;
}

}  // namespace korvel::memory
