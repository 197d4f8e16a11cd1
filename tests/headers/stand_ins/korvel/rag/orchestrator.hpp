// What the rag/orchestrator.hpp example leaves to the reader: the orchestrator's collaborators.
#pragma once

#include <memory>

#include <korvel/interfaces/rag/registry.hpp>
#include <korvel/providers/base.hpp>
#include <korvel/rag/post.hpp>
#include <korvel/runtime/model/runtime.hpp>
#include <korvel/runtime/planning/rag_runtime.hpp>
#include <korvel/runtime/prompt/runtime.hpp>

extern std::shared_ptr<korvel::runtime::planning::RAGPlanningRuntime> planning;
extern std::shared_ptr<korvel::interfaces::rag::RetrievalRegistry> registry;
extern std::shared_ptr<korvel::rag::PostRetrievalPipeline> post;
extern std::shared_ptr<korvel::runtime::prompt::PromptRuntime> prompts;
extern std::shared_ptr<korvel::runtime::model::ModelRuntime> models;
extern std::shared_ptr<korvel::providers::LLMProvider> llm;
