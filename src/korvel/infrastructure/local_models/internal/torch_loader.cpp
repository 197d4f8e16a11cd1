#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "korvel/infrastructure/local_models/internal/torch_bridge.hpp"

namespace korvel::infrastructure::local_models::internal {

namespace {

// The module's entry point, or null when this build has no runtime or the module cannot be
// opened. The module sits beside the library that holds this code.
TorchLoad open_module() {
#if KORVEL_WITH_TORCH
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&open_module), &self) == 0 || self.dli_fname == nullptr) {
    return nullptr;
  }
  const auto path = std::filesystem::path(self.dli_fname).parent_path() / TORCH_MODULE_FILE;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept open for the process
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<TorchLoad>(dlsym(handle, TORCH_LOAD_SYMBOL));
#else
  return nullptr;
#endif
}

TorchLoad module_entry() {
  static std::once_flag once;
  static TorchLoad entry = nullptr;
  std::call_once(once, [] { entry = open_module(); });
  return entry;
}

}  // namespace

bool torch_available() { return module_entry() != nullptr; }

std::shared_ptr<TorchModule> load_torch_module(const std::string& path, const std::string& device,
                                               int threads) {
  const TorchLoad load = module_entry();
  if (load == nullptr) throw std::runtime_error("the local model runtime is not available");
  std::shared_ptr<TorchModule> module;
  load(path, device, threads, module);
  return module;
}

}  // namespace korvel::infrastructure::local_models::internal
