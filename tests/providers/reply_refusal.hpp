// Asking a protocol's reply reader for its refusal of a broken reply.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::providers::test {

// The message of the TypeError with which `read` refuses `answer`; a test failure when it takes
// the reply.
template <typename Read>
std::string refusal_of(Read read, const Value& answer) {
  try {
    read(answer);
  } catch (const TypeError& error) {
    return error.what();
  }
  ADD_FAILURE() << "the reply was taken: " << answer.dump();
  return {};
}

}  // namespace korvel::providers::test
