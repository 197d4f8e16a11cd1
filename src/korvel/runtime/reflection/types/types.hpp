// The vocabulary of reflection in one include: the six enumerations, the six errors and the
// seventeen records, with the list of the names this package offers.
//
//   #include "korvel/runtime/reflection/types/types.hpp"
//   namespace rt = korvel::runtime::reflection::types;
//   rt::ReflectionIssue issue;          // QUALITY, MEDIUM
//   rt::public_names().size();          // 29
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/types/enums.hpp"
#include "korvel/runtime/reflection/types/errors.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::types {

// The names of the vocabulary, in order: enumerations, errors, records (each group alphabetical).
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::types
