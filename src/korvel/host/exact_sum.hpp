// Summing floats so that the order of the terms cannot change the answer.
//
// A running `+=` rounds after every term, so the same terms in another order can give another
// float (0.3 + 0.2 + 0.1 is 0.6, 0.1 + 0.2 + 0.3 is 0.6000000000000001). `exact_sum` rounds
// once, at the end: one answer for one multiset of terms.
//
//   const double confidences[] = {0.1, 0.2, 0.3};
//   korvel::host::exact_sum(confidences);  // 0.6, in any order
//   const double huge[] = {1e308, 1e308, -1e308};
//   korvel::host::exact_sum(huge);  // 1e308
#pragma once

#include <span>

namespace korvel::host {

// The float nearest the exact sum of `values` (0.0 for none), whatever their order. A NaN, or
// infinities of both signs, give NaN; infinities of one sign give that infinity; a sum beyond
// the float range gives the infinity of its sign. When the largest magnitude times the number
// of terms passes a sixteenth of the largest float, the terms are summed scaled down by a power
// of two so that no partial sum overflows: the answer is then still one for one multiset, but
// terms below about 1e-287 may move its last bit away from the nearest float.
double exact_sum(std::span<const double> values);

}  // namespace korvel::host
