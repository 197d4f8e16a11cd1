#include "korvel/runtime/reflection/interfaces/runtime.hpp"

namespace korvel::runtime::reflection::interfaces {

async::Task<types::ReflectionResultPtr> ReflectionRuntimeInterface::reflect(
    types::ReflectionRequest /*request*/) {
  co_return nullptr;
}

async::Generator<types::ReflectionChunk> ReflectionRuntimeInterface::reflect_stream(
    types::ReflectionRequest /*request*/) {
  co_return;
}

types::ReflectionResultPtr ReflectionRuntimeInterface::get_reflection(
    const std::string& /*reflection_id*/) {
  return nullptr;
}

std::vector<types::ReflectionResultPtr> ReflectionRuntimeInterface::do_list_reflections(
    std::optional<std::string> /*execution_id*/, std::optional<std::string> /*reflection_type*/,
    std::int64_t /*limit*/) {
  return {};
}

}  // namespace korvel::runtime::reflection::interfaces
