// What the embedding/openai.hpp example leaves to the reader: a key, a provider, and an endpoint
// client with the free coroutine that calls it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"

struct EndpointClient {};
inline std::string key;
inline std::shared_ptr<korvel::providers::LLMProvider> existing_provider;
std::shared_ptr<EndpointClient> connect_endpoint();
korvel::async::Task<std::vector<double>> call_endpoint(std::shared_ptr<EndpointClient> client,
                                                       std::string text);
