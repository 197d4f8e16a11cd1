#include "korvel/interfaces/rag/adapter.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "korvel/host/record.hpp"

namespace korvel::interfaces::rag {
namespace {

TEST(RagRetrievalCandidate, DefaultsToNoDocumentAndAMapOfItsOwn) {
  RetrievalCandidate first{.content = "a", .score = -42.5, .source_id = "s"};
  RetrievalCandidate second{.content = "a", .score = -42.5, .source_id = "s"};
  EXPECT_EQ(first.document_id, std::nullopt);
  first.metadata["k"] = 1;
  EXPECT_TRUE(second.metadata.empty());
  EXPECT_NE(first, second);
  second.metadata = {{"k", 1.0}};
  EXPECT_EQ(first, second);  // maps compare as dicts: 1 == 1.0
  EXPECT_EQ(host::to_value(first), (Value{{"content", "a"},
                                          {"score", -42.5},
                                          {"source_id", "s"},
                                          {"document_id", nullptr},
                                          {"metadata", {{"k", 1}}}}));
  EXPECT_TRUE(std::is_abstract_v<RetrievalProvider>);
}

}  // namespace
}  // namespace korvel::interfaces::rag
