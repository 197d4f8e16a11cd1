#include "korvel/memory/pii.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"

namespace korvel::memory {
namespace {

using C = PIICategory;

TEST(PIIDetector, FindingsInCodePoints) {
  const PIIDetector detector;
  const std::string jwt_head = "eyJhbGciOiJIUzI1";  // "eyJ" + 13
  const std::string jwt_body = "eyJzdWIiOiIxMjM0";
  const std::string jwt = jwt_head + "." + jwt_body + ".sig_part";
  struct Case {
    std::string text;
    std::vector<PIIMatch> expected;
  };
  const std::vector<Case> cases{
      {"é ada@example.org", {{C::EMAIL, "ada@example.org", 2, 17, 0.7 + 0.15 + 0.1}}},
      {"tel\u00a0+6281234567890 ok", {{C::PHONE, "+6281234567890", 4, 18, 0.8 + 0.1 + 0.05}}},
      {"x9081234567890123", {{C::PHONE, "0812345678901", 2, 15, 0.8 + 0.05}}},
      {"3201001234567890", {{C::NIK, "3201001234567890", 0, 16, 0.7}}},
      {"3213131234567890", {{C::NIK, "3213131234567890", 0, 16, 0.4}}},
      {"é3201001234567890", {}},  // a letter of any script is a word character
      {"4111 1111-1111\n1111", {{C::CREDIT_CARD, "4111 1111-1111\n1111", 0, 19, 0.85}}},
      {"12345678901234567", {}},
      {"npwp 01.234.567.8-901.234", {{C::NPWP, "01.234.567.8-901.234", 5, 25, 0.95}}},
      {"api_key: abcdefghijklmnopqrstuvwx!",
       {{C::API_KEY, "api_key: abcdefghijklmnopqrstuvwx", 0, 33, 0.9}}},
      {"API_KEY: abcdefghijklmnopqrstuvwx api_key : abcdefghijklmnopqrstuvwx", {}},
      {"key AKIAABCDEFGHIJKLMNOP", {{C::API_KEY, "AKIAABCDEFGHIJKLMNOP", 4, 24, 0.95}}},
      {"Bearer " + jwt, {{C::BEARER_TOKEN, "Bearer " + jwt_head + "." + jwt_body, 0, 40, 0.95}}},
      {jwt, {{C::JWT_TOKEN, jwt, 0, 42, 0.9}}},
      {"a@b.cc0812345678",
       {{C::EMAIL, "a@b.cc", 0, 6, 0.7 + 0.15 + 0.1}, {C::PHONE, "0812345678", 6, 16, 0.8 + 0.05}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = detector.detect(c.text);
    ASSERT_EQ(found.size(), c.expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].type, c.expected[i].type);
      EXPECT_EQ(found[i].value, c.expected[i].value);
      EXPECT_EQ(found[i].start, c.expected[i].start);
      EXPECT_EQ(found[i].end, c.expected[i].end);
      EXPECT_NEAR(found[i].confidence, c.expected[i].confidence, 1e-12);
    }
    EXPECT_EQ(detector.has_pii(c.text), !c.expected.empty());
  }

  // Category order decides a tie over the same 16 digits.
  EXPECT_EQ(PIIDetector({C::CREDIT_CARD, C::NIK}).detect("3201001234567890")[0].type,
            C::CREDIT_CARD);
  EXPECT_EQ(PIIDetector({C::EMAIL}).detect("3201001234567890").size(), 0u);
  EXPECT_EQ(PIIDetector({}).categories().size(), 8u);
}

TEST(PIIDetector, Masking) {
  const PIIDetector detector;
  EXPECT_EQ(detector.mask("no secrets"), "no secrets");
  EXPECT_EQ(detector.mask(""), "");
  EXPECT_EQ(detector.mask("é a@b.cc0812345678 ü"), "é [REDACTED][REDACTED] ü");
  EXPECT_EQ(detector.mask("Bearer eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig"), "[REDACTED].sig");

  MemoryRecord record{.content = "mail a@b.cc",
                      .metadata = {{"contact", "x@y.org"},
                                   {"count", 3},
                                   {"nested", {{"list", {"z@w.io", 7}}}},
                                   {"q@r.io", true}},
                      .category = "c@d.ee",
                      .tags = {"plain", "t@u.vv"}};
  EXPECT_EQ(&mask_record_text(record, detector), &record);
  EXPECT_EQ(record.content, "mail [REDACTED]");
  EXPECT_EQ(record.metadata, (Value{{"contact", "[REDACTED]"},
                                    {"count", 3},
                                    {"nested", {{"list", {"[REDACTED]", 7}}}},
                                    {"q@r.io", true}}));
  EXPECT_EQ(record.tags, (std::vector<std::string>{"plain", "[REDACTED]"}));
  EXPECT_EQ(record.category, "[REDACTED]");

  // A deep chain is refused rather than walked to the end of the stack.
  Value deep = "a@b.cc";
  for (int i = 0; i < 300; ++i) deep = Value::array({deep});
  MemoryRecord nested{.content = "a@b.cc", .metadata = {{"deep", deep}}};
  EXPECT_THROW(mask_record_text(nested, detector), ValueError);
  EXPECT_EQ(nested.content, "[REDACTED]");
  MemoryRecord shallow{.metadata = {{"deep", deep}}};
  EXPECT_NO_THROW(mask_record_text(shallow, detector, 400));
}

}  // namespace
}  // namespace korvel::memory
