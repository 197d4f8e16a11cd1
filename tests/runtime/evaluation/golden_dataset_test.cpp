#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/evaluation/harness.hpp"

namespace korvel::runtime::evaluation::harness {
namespace {

using host::operators::operator<<;

// A fresh folder for golden files, removed with everything in it.
struct ScratchFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvel-golden-" + host::uuid4());
  ScratchFolder() { std::filesystem::create_directories(path); }
  ~ScratchFolder() { std::filesystem::remove_all(path); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
    return path / name;
  }
};

// The kind of error the load raised, or "loaded".
std::string load_failure(const std::filesystem::path& path) {
  try {
    load_golden_dataset(path);
    return "loaded";
  } catch (const host::KeyError& error) {
    return std::string("KeyError ") + error.what();
  } catch (const host::TypeError&) {
    return "TypeError";
  } catch (const host::ValueError&) {
    return "ValueError";
  } catch (const host::OverflowError&) {
    return "OverflowError";
  } catch (const host::OSError&) {
    return "OSError";
  }
}

TEST(GoldenDataset, LinesSplitAtEveryBoundaryAreTrimmedAndBlankOnesSkipped) {
  ScratchFolder folder;
  const auto path = folder.write(
      "golden.jsonl",
      "  {\"question\": \"one\"}\t\r\n"
      "\r\n   \n"
      "{\"question\": \"two\"}\r"
      "\xe2\x80\xa8{\"question\": \"three\", \"expected_answer\": \"line\\u2028sep\"}\n"
      "\xe3\x80\x80{\"question\": \"one\"}\xc2\x85"
      "{\"question\": \"last\"}");
  const std::vector<GoldenExample> expected = {
      {.question = "one"},
      {.question = "two"},
      {.question = "three", .expected_answer = "line\u2028sep"},
      {.question = "one"},
      {.question = "last"},
  };
  EXPECT_EQ(load_golden_dataset(path), expected);
}

TEST(GoldenDataset, MembersAreConvertedAndExtraOnesDropped) {
  struct Case {
    std::string line;
    GoldenExample example;
  };
  const std::vector<Case> cases = {
      {R"({"question": "q"})", {.question = "q"}},
      {R"({"question": "q", "expected_source_ids": [17, "doc-2", true, null, 2.5]})",
       {.question = "q", .expected_source_ids = {"17", "doc-2", "True", "None", "2.5"}}},
      {R"({"question": "q", "expected_answer": 42})", {.question = "q", .expected_answer = "42"}},
      {R"({"question": "q", "expected_answer": null})",
       {.question = "q", .expected_answer = "None"}},
      {R"({"question": "q", "unanswerable": "false"})", {.question = "q", .unanswerable = true}},
      {R"({"question": "q", "unanswerable": 0})", {.question = "q", .unanswerable = false}},
      {R"({"question": "q", "unanswerable": [0]})", {.question = "q", .unanswerable = true}},
      {R"({"question": "q", "expected_relevance": {}})",
       {.question = "q", .expected_relevance = RelevanceGrades{}}},
      {R"({"question": "q", "expected_relevance": {"d1": 2.7, "d2": " 3 ", "d3": true, "d4": -1.5}})",
       {.question = "q",
        .expected_relevance = RelevanceGrades{{"d1", 2}, {"d2", 3}, {"d3", 1}, {"d4", -1}}}},
      {R"({"extra": 1, "question": "q", "metadata": {"z": 1, "a": [2]}, "other": null})",
       {.question = "q", .metadata = {{"z", 1}, {"a", Value::array({2})}}}},
  };
  ScratchFolder folder;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.line);
    const auto loaded = load_golden_dataset(folder.write("one.jsonl", each.line + "\n"));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], each.example);
    if (each.example.expected_relevance) {
      // Grades keep the order of the file.
      std::vector<std::string> order;
      for (const auto& [id, grade] : *loaded[0].expected_relevance) order.push_back(id);
      std::vector<std::string> wanted;
      for (const auto& [id, grade] : *each.example.expected_relevance) wanted.push_back(id);
      EXPECT_EQ(order, wanted);
    }
  }
  const auto metadata =
      load_golden_dataset(folder.write("one.jsonl", cases.back().line))[0].metadata;
  EXPECT_EQ(metadata.begin().key(), "z");
}

TEST(GoldenDataset, OneBadLineFailsTheWholeLoad) {
  const std::string good = "{\"question\": \"fine\"}\n";
  struct Case {
    std::string bytes;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"\xef\xbb\xbf{\"question\": \"q\"}\n", "ValueError"},
      {good + "{\"question\": \"a\xe2\x80\xa8"
              "b\"}\n",
       "ValueError"},
      {good + "{\"question\": \"a\xc2\x85"
              "b\"}\n",
       "ValueError"},
      {good + "# a comment\n", "ValueError"},
      {good + "// a comment\n", "ValueError"},
      {good + "{\"question\": \"q\"} {\"question\": \"r\"}\n", "ValueError"},
      {good + "{\"question\": \"\xff\"}\n", "ValueError"},
      {good + "[{\"question\": \"q\"}]\n", "TypeError"},
      {good + "\"question\"\n", "TypeError"},
      {good + "null\n", "TypeError"},
      {good + "{\"expected_answer\": \"x\", \"expected_source_ids\": 5}\n", "KeyError 'question'"},
      {good + "{\"question\": 7}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_source_ids\": null}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_source_ids\": \"ab\"}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_source_ids\": true}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"metadata\": null}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"metadata\": [1]}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": null}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": [[\"d\", 1]]}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": {\"d\": \"high\"}}\n", "ValueError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": {\"d\": null}}\n", "TypeError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": {\"d\": NaN}}\n", "ValueError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": {\"d\": Infinity}}\n",
       "OverflowError"},
      {good + "{\"question\": \"q\", \"expected_relevance\": {\"d\": 1e19}}\n", "ValueError"},
  };
  ScratchFolder folder;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.bytes);
    EXPECT_EQ(load_failure(folder.write("bad.jsonl", each.bytes)), each.failure);
  }
  EXPECT_EQ(load_failure(folder.path / "missing.jsonl"), "OSError");
  EXPECT_EQ(load_failure(folder.path), "OSError");
}

TEST(GoldenDataset, OnlyARegularFileWithinTheCapIsRead) {
  // An endless device is refused before a byte is read, not read until memory runs out.
  EXPECT_EQ(load_failure("/dev/zero"), "OSError");
  ScratchFolder folder;
  const auto path = folder.write("one.jsonl", R"({"question": "q"})");
  EXPECT_EQ(load_golden_dataset(path, {.max_file_bytes = 17}).size(), 1u);
  EXPECT_THROW(load_golden_dataset(path, {.max_file_bytes = 16}), host::ValueError);
}

TEST(GoldenDataset, AFileWithoutCasesIsEmptyByThePathAsGiven) {
  ScratchFolder folder;
  const auto empty = folder.write("empty.jsonl", "");
  const auto blank = folder.write("blank.jsonl", "\n  \r\n\t\x0b\x0c\xe3\x80\x80\xe2\x80\xa9 \r");
  const auto relative = std::filesystem::relative(blank);
  ASSERT_TRUE(relative.is_relative());
  for (const auto& path : {empty, blank, relative}) {
    SCOPED_TRACE(path.string());
    try {
      load_golden_dataset(path);
      ADD_FAILURE() << "loaded";
    } catch (const host::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "golden dataset is empty: " + path.string());
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::evaluation::harness
