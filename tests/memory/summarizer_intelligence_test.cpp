#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/contradiction.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/summarizer.hpp"

namespace korvel::memory {
namespace {

std::shared_ptr<const MemoryRecord> shared(MemoryRecord record) {
  return std::make_shared<const MemoryRecord>(std::move(record));
}

TEST(ExtractiveSummarizer, LeadSentences) {
  struct Case {
    std::vector<std::string> texts;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{"", "   "}, ""},
           {{"The cat sat. It was happy."}, "The cat sat."},
           {{"No full stop here"}, "No full stop here."},
           {{"Ends with dots..."}, "Ends with dots."},
           {{"Wait... what. Yes"}, "Wait."},
           {{"Version 2.5 is out. Upgrade now"}, "Version 2.5 is out."},
           {{"Mr. Smith went home. Later"}, "Mr."},
           {{"Really? Yes. No"}, "Really? Yes."},
           {{"  Leading blanks. Second"}, "Leading blanks."},
           {{"First line\nSecond line. Third"}, "First line\nSecond line."},
           {{". Hello. World", "...."}, "."},
           {{"a", "b"}, "a. b."},
       }) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(async::run(ExtractiveSummarizer().summarize(c.texts)), c.expected);
  }
  EXPECT_EQ(ExtractiveSummarizer(10).summarize_now({"Alpha beta gamma.", "Delta."}), "Alpha beta");
  EXPECT_EQ(ExtractiveSummarizer(3).summarize_now({"éèê ü"}), "éèê");
  EXPECT_EQ(ExtractiveSummarizer(0).summarize_now({"a"}), "");
  EXPECT_THROW(ExtractiveSummarizer(-1), ValueError);
}

TEST(IntelligenceEngine, Scores) {
  const IntelligenceEngine engine;
  const MemoryRecord plain{.content = std::string(20, 'x')};
  EXPECT_EQ(engine.score_importance(plain), 0.5);
  EXPECT_EQ(engine.score_confidence(plain), 0.5);
  EXPECT_EQ(engine.score_quality(plain), 0.5);

  MemoryRecord rich{.content = std::string(51, 'x'), .category = "c", .tags = {"t"}};
  EXPECT_EQ(engine.score_quality(rich), 0.8999999999999999);
  EXPECT_EQ(engine.score_importance(rich), 0.6);
  rich.content = std::string(50, 'x');
  EXPECT_EQ(engine.score_importance(rich), 0.5);
  rich.content = std::string(21, 'x');
  EXPECT_EQ(engine.score_quality(rich), 0.8999999999999999);
  rich.content = std::string(50, 'x') + "é";  // characters, not bytes
  rich.source_reliability = 0.9;
  rich.related_to = {"m0"};
  EXPECT_EQ(engine.score_importance(rich), 0.8999999999999999);

  struct Case {
    double reliability;
    bool confirmed, disputed;
    double expected;
  };
  for (const Case& c :
       {Case{0.9, false, false, 0.8}, Case{0.9, false, true, 0.5}, Case{0.8, false, false, 0.5},
        Case{0.2, false, true, 0.2}, Case{0.1, false, false, 0.2}, Case{0.1, false, true, 0.0},
        Case{0.1, true, false, 1.0}, Case{0.9, true, true, 0.7}}) {
    SCOPED_TRACE(c.reliability);
    const MemoryRecord record{.source_reliability = c.reliability,
                              .is_confirmed = c.confirmed,
                              .is_disputed = c.disputed};
    EXPECT_NEAR(engine.score_confidence(record), c.expected, 1e-12);
  }
  EXPECT_EQ(
      engine.classify(rich),
      (MemoryClassification{.memory_type = MemoryType::FACT, .category = "c", .tags = {"t"}}));
}

TEST(IntelligenceEngine, ReportsOppositionsOnly) {
  set_negation_vocabulary({"not"});
  const IntelligenceEngine engine;
  const MemoryRecord item{.id = "new", .content = "the cache is not stale"};
  const std::vector<std::shared_ptr<const MemoryRecord>> existing{
      shared({.id = "a", .content = "the cache is stale"}),
      shared({.id = "b", .content = "unrelated words"}),
      shared({.id = "c", .content = "the cache is stale", .embedding = std::vector<double>{1.0}}),
      shared({.id = "a", .content = "the cache is stale"})};
  const auto found = engine.detect_contradictions(item, existing);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (MemoryContradiction{.memory_id = "new",
                                           .contradicts = {"a"},
                                           .conflict_score = 0.7,
                                           .reason = "negation detected"}));
  EXPECT_EQ(found[1].contradicts, std::vector<std::string>{"c"});
  EXPECT_EQ(found[2].contradicts, std::vector<std::string>{"a"});
  EXPECT_TRUE(engine.detect_contradictions(item, {}).empty());

  // An advisory same-topic signal is never reported.
  set_negation_vocabulary({});
  const MemoryRecord left{.id = "l", .content = "tea is hot", .embedding = std::vector{1.0, 0.0}};
  const MemoryRecord right{.content = "tea is warm", .embedding = std::vector{1.0, 0.1}};
  EXPECT_TRUE(engine.detect_contradictions(left, std::vector{shared(right)}).empty());
}

}  // namespace
}  // namespace korvel::memory
