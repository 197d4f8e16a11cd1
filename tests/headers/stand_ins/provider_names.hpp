// Names the provider headers' examples leave to the reader: a key, a conversation, tool and
// response schemas, providers to wrap and a provider class of the reader's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/core/types.hpp>
#include <korvel/errors/provider.hpp>
#include <korvel/host/value.hpp>
#include <korvel/providers/base.hpp>
#include <korvel/providers/factory.hpp>
#include <korvel/providers/registry.hpp>

inline std::string key;
inline std::vector<korvel::core::Message> messages;
inline std::vector<korvel::Value> tools;
inline korvel::Value schema, weather_tool;
inline std::shared_ptr<korvel::providers::LLMProvider> primary, backup, vendor;
inline korvel::providers::ProviderRegistry my_registry;

struct EchoProvider : korvel::providers::LLMProvider {
  static std::shared_ptr<korvel::providers::LLMProvider> from_options(const korvel::Value& options);
};
