// The default request pipeline: validation, context creation, capability resolution, execution
// (over the given capability registry) and post-processing, in that order.
//
//   auto registry = std::make_shared<capabilities::CapabilityRegistry>();
//   std::shared_ptr<PipelineExecutor> pipeline = build_pipeline(registry);
//   core::Response response = co_await pipeline->execute({.id = "r1"});
#pragma once

#include <memory>

#include "korvel/capabilities/registry.hpp"
#include "korvel/runtime/pipeline.hpp"
#include "korvel/runtime/policy.hpp"

namespace korvel::runtime {

// A new executor with five new stages; the registry and the policy are shared, not copied. Without
// a registry, requests end at the execution stage with a STAGE_EXECUTION_ERROR response.
std::shared_ptr<PipelineExecutor> build_pipeline(
    std::shared_ptr<capabilities::CapabilityRegistry> registry = nullptr,
    std::shared_ptr<RuntimePolicy> policy = nullptr);

}  // namespace korvel::runtime
