#include "korvel/interfaces/models.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvel::interfaces {
namespace {

using host::validate;
using host::ValidationError;
using host::Value;

TEST(InterfaceRecords, BuildFromValuesWithDefaultsAndIgnoreUnknownKeys) {
  EXPECT_EQ(validate<CompletionResult>(Value{{"text", "hi"}}), (CompletionResult{.text = "hi"}));
  EXPECT_EQ(validate<EmbeddingResult>(Value{{"vector", Value::array()}}), EmbeddingResult{});
  EXPECT_EQ(validate<SearchResult>(Value{{"id", "d"}, {"score", 1}}).score, 1.0);
  EXPECT_EQ(validate<RetrievalResult>(Value{{"content", "c"}, {"score", 0.5}}),
            (RetrievalResult{.content = "c", .score = 0.5}));
  EXPECT_EQ(validate<IngestResult>(Value::object()), IngestResult{});
  EXPECT_EQ(validate<Document>(Value{{"id", "d"}, {"content", "c"}, {"source", "x"}}),
            (Document{.id = "d", .content = "c"}));
  // No bounds: negative counts and scores out of 0..1 are kept.
  EXPECT_EQ(validate<CompletionResult>(Value{{"text", ""}, {"tokens_input", -3}}).tokens_input, -3);
  EXPECT_EQ(validate<SearchResult>(Value{{"id", "d"}, {"score", 7.5}}).score, 7.5);
}

TEST(InterfaceRecords, RefuseMissingRequiredFieldsAndValuesOfTheWrongKind) {
  std::function<void()> builds[] = {
      [] { validate<CompletionResult>(Value::object()); },
      [] {
        validate<SearchResult>(Value{{"id", "d"}});
      },
      [] {
        validate<Vector>(Value{{"id", "v"}, {"values", {1.0, "x"}}});
      },
      [] {
        validate<Document>(Value{{"id", 1}, {"content", "c"}});
      },
      [] {
        validate<RetrievalResult>(Value{{"content", "c"}, {"score", "high"}});
      },
      // Metadata is a map: text, null and lists are refused.
      [] {
        validate<SearchResult>(Value{{"id", "d"}, {"score", 1}, {"metadata", "x"}});
      },
      [] {
        validate<Vector>(Value{{"id", "v"}, {"values", {1.0}}, {"metadata", nullptr}});
      },
      [] {
        validate<Document>(Value{{"id", "d"}, {"content", "c"}, {"metadata", {1}}});
      },
      [] {
        validate<RetrievalResult>(Value{{"content", "c"}, {"score", 1}, {"metadata", 2}});
      },
  };
  for (const auto& build : builds) EXPECT_THROW(build(), ValidationError);
  try {
    validate<SearchResult>(Value::object());
    FAIL();
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.errors().size(), 2u);  // both missing fields, in one error
  }
}

TEST(InterfaceRecords, DefaultContainersAreFreshPerRecord) {
  IngestResult a;
  IngestResult b;
  a.errors.push_back("failed");
  EXPECT_TRUE(b.errors.empty());
  Document d1{.id = "1", .content = "x"};
  Document d2{.id = "2", .content = "y"};
  d1.metadata["k"] = 1;
  EXPECT_TRUE(d2.metadata.empty());
}

}  // namespace
}  // namespace korvel::interfaces
