// What the harness/run.hpp example leaves to the reader: the pipeline under test, a judge model
// and an embedder.
#pragma once

#include <memory>
#include <string>

#include <korvel/async/task.hpp>
#include <korvel/embedding/base.hpp>
#include <korvel/host/value.hpp>
#include <korvel/providers/base.hpp>

korvel::async::Task<korvel::Value> answer_with_my_rag(std::string question);
extern std::shared_ptr<korvel::providers::LLMProvider> judge_model;
extern std::shared_ptr<korvel::embedding::EmbeddingProvider> embedder;
