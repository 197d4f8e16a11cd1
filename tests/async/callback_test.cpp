#include "korvel/async/callback.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

namespace korvel::async {
namespace {

// A callable kept inside the Callback and one too large for that both own a shared counter: what
// a Callback holds is moved, never copied, and released exactly once.
template <class Payload>
void check_ownership(const char* label, Payload payload) {
  SCOPED_TRACE(label);
  auto owned = std::make_shared<int>(0);
  {
    Callback first([owned, payload]() mutable { *owned += static_cast<int>(payload.size()); });
    EXPECT_EQ(owned.use_count(), 2);
    Callback second(std::move(first));
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    second();
    EXPECT_EQ(*owned, static_cast<int>(payload.size()));
    Callback third;
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(owned.use_count(), 2);
    // Assigning over a full Callback releases what it held.
    third = Callback([] {});
    EXPECT_EQ(owned.use_count(), 1);
    third = Callback([owned, payload] { (void)payload; });
    EXPECT_EQ(owned.use_count(), 2);
  }
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(Callback, MovesAndReleasesWhatItOwnsOnceWhateverItsSize) {
  check_ownership("inline", std::array<char, 1>{});
  check_ownership("on the heap", std::array<char, 64>{});
}

TEST(Callback, TakesMoveOnlyCallables) {
  auto value = std::make_unique<int>(7);
  int seen = 0;
  Callback callback([value = std::move(value), &seen] { seen = *value; });
  Callback moved = std::move(callback);
  moved();
  EXPECT_EQ(seen, 7);
}

}  // namespace
}  // namespace korvel::async
