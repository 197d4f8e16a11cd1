// The providers package in one include: the provider interface and its result records, the
// registry and factory (with the five built-in vendors "gemini", "openai", "ollama",
// "openrouter", "anthropic"), the vendor providers and the resilience wrappers.
//
//   #include "korvel/providers/providers.hpp"
//   auto model = korvel::providers::create("anthropic", {{"api_key", key}});
//   auto text = co_await model->complete("Hi");
#pragma once

#include "korvel/providers/anthropic.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/providers/contracts.hpp"
#include "korvel/providers/factory.hpp"
#include "korvel/providers/gemini.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/providers/registry.hpp"
#include "korvel/providers/resilience.hpp"
