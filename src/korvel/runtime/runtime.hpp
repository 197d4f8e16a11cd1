// The request pipeline's building blocks in one include: the executor, the runtime context,
// policy, budget and cancellation token, the strategy, stage, hook and interceptor contracts,
// secret references and the pipeline errors. The default pipeline comes from
// "korvel/runtime/factory.hpp".
//
//   #include "korvel/runtime/runtime.hpp"
//   korvel::runtime::PipelineExecutor pipeline({my_stage});
//   korvel::core::Response response = co_await pipeline.execute({.id = "r1"});
#pragma once

#include "korvel/runtime/budget.hpp"
#include "korvel/runtime/cancellation.hpp"
#include "korvel/runtime/context.hpp"
#include "korvel/runtime/errors.hpp"
#include "korvel/runtime/hooks/base.hpp"
#include "korvel/runtime/implementation.hpp"
#include "korvel/runtime/interceptors/base.hpp"
#include "korvel/runtime/pipeline.hpp"
#include "korvel/runtime/policy.hpp"
#include "korvel/runtime/secrets.hpp"
#include "korvel/runtime/stages/base.hpp"
#include "korvel/runtime/strategy.hpp"
