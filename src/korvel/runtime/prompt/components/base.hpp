// The contract of a prompt component and the one token estimate of the prompt area.
//
// A component renders one section of a prompt (a `PromptSegment`) from the typed
// `PromptContext`, or nothing when the context gives it nothing to say. `required` decides what
// a failing render does to a composition (abort, or skip with a warning); `capability_filter`
// limits the capabilities the component is offered for (absent: all).
//
//   class Greeting : public PromptComponent {
//    public:
//     std::string name() const override { return "greeting"; }
//     std::int64_t priority() const override { return 15; }
//     std::optional<PromptSegment> render(const PromptContext&) const override {
//       return segment("Hello.");
//     }
//   };
//   estimate_token_count("12345678");   // 2
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/runtime/prompt/context_types.hpp"
#include "korvel/runtime/prompt/types.hpp"

namespace korvel::runtime::prompt {

// max(1, code points of `text` / 4): 0 to 7 characters give 1, 8 to 11 give 2.
std::int64_t estimate_token_count(std::string_view text);

class PromptComponent {
 public:
  virtual ~PromptComponent() = default;

  // The component's identity: its key in a registry and in a source map.
  virtual std::string name() const = 0;
  // Lower is asked earlier.
  virtual std::int64_t priority() const = 0;
  // Whether a failing render aborts the composition (true) or only skips this section.
  virtual bool required() const { return true; }
  // The capabilities (exact text) the component is offered for; absent: every capability.
  virtual std::optional<std::vector<std::string>> capability_filter() const { return std::nullopt; }
  // The section for `context`, or nullopt when there is nothing to contribute.
  virtual std::optional<PromptSegment> render(const PromptContext& context) const = 0;
  // The estimate of what `render` gives now: 0 for nothing, else the estimate of its content
  // (the segment's own figure is not consulted). Errors of `render` pass through.
  virtual std::int64_t estimate_tokens(const PromptContext& context) const;

 protected:
  // A segment of this component: its name and priority, `content` and its estimate, `role`.
  PromptSegment segment(std::string content, std::optional<std::string> role = {}) const;
};

}  // namespace korvel::runtime::prompt
