// Names the request pipeline headers' examples leave to the reader: the executor and the
// capability registry it runs on, a stage of the reader's own and the small host functions the
// examples call.
#pragma once

#include <memory>
#include <string>

#include <korvel/async/task.hpp>
#include <korvel/capabilities/implementation.hpp>
#include <korvel/capabilities/registry.hpp>
#include <korvel/host/value.hpp>
#include <korvel/runtime/context.hpp>
#include <korvel/runtime/factory.hpp>
#include <korvel/runtime/pipeline.hpp>
#include <korvel/runtime/secrets.hpp>
#include <korvel/runtime/stages/base.hpp>
#include <korvel/runtime/stages/validation.hpp>

struct Audit : korvel::runtime::Stage {
  std::string name() const override;
  korvel::async::Task<korvel::runtime::StageResult> execute(
      korvel::runtime::RuntimeContext& context, korvel::runtime::NextStage next) override;
};
extern korvel::runtime::PipelineExecutor executor;
inline std::shared_ptr<korvel::capabilities::CapabilityRegistry> registry;
inline std::shared_ptr<korvel::runtime::Stage> my_stage;
inline std::shared_ptr<korvel::runtime::SecretStore> store;
void release_slot();
korvel::async::Task<void> notify_peer();
void record(double latency_ms);
bool blocked(const korvel::runtime::RuntimeContext& context);
korvel::async::Task<korvel::Value> echo(korvel::runtime::RuntimeContext& context);
void log(const std::string& text);
