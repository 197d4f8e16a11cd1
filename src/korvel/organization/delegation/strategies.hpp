// The five built-in delegation strategies in one include.
//
//   strategies::ParallelStrategy().name();   // "parallel"
#pragma once

#include "korvel/organization/delegation/strategies/conditional.hpp"
#include "korvel/organization/delegation/strategies/parallel.hpp"
#include "korvel/organization/delegation/strategies/retry.hpp"
#include "korvel/organization/delegation/strategies/sequential.hpp"
#include "korvel/organization/delegation/strategies/single.hpp"
