// Model answers from outside: a structured-output reader takes a record out of free text (the
// whole answer, a fenced block or the first balanced span), so a prompt the model has read can
// steer every byte of it. The reading either returns the record or raises a host error.
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/model/structured.hpp"

namespace {

enum class Priority { LOW, HIGH };
BOOST_DESCRIBE_ENUM(Priority, LOW, HIGH)

struct Step {
  std::string name{};
  std::optional<std::int64_t> minutes{};
};
BOOST_DESCRIBE_STRUCT(Step, (), (name, minutes))

struct Plan {
  std::string goal{};
  double confidence = 0.0;
  Priority priority = Priority::LOW;
  std::vector<Step> steps{};
  std::map<std::string, bool> checks{};
};
BOOST_DESCRIBE_STRUCT(Plan, (), (goal, confidence, priority, steps, checks))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    korvel::runtime::model::parse_structured<Plan>(korvel::fuzz::as_text(data, size));
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
