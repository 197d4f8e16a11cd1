// The C++17 face of libtorch: load a TorchScript module and run its forward on integer inputs.
// Kept free of C++20 so that the module built on libtorch (torch_runtime/) can see it. The module
// exports `korvel_torch_load`; korvel opens it on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::infrastructure::local_models::internal {

class TorchModule {
 public:
  virtual ~TorchModule() = default;
  // Inputs forward takes besides the module itself (2: ids and mask; 3: also segment ids).
  virtual int input_count() const = 0;
  // Runs forward under inference mode on `rows` x `columns` int64 inputs (row-major); the output
  // as doubles with its shape. Raises std::runtime_error (the runtime's own errors included).
  virtual std::vector<double> forward(const std::vector<std::int64_t>& ids,
                                      const std::vector<std::int64_t>& mask,
                                      const std::vector<std::int64_t>& segments, std::int64_t rows,
                                      std::int64_t columns,
                                      std::vector<std::int64_t>& shape) const = 0;
};

// The module's entry point: loads `path` on `device` ("" for the CPU) with `threads` intra-op
// threads into `out`. Raises std::runtime_error when it cannot.
using TorchLoad = void (*)(const std::string& path, const std::string& device, int threads,
                           std::shared_ptr<TorchModule>& out);
inline constexpr const char* TORCH_LOAD_SYMBOL = "korvel_torch_load";
inline constexpr const char* TORCH_MODULE_FILE = "libkorvel_torch.so";

// Whether this build has the runtime and its module could be opened (tried once per process).
bool torch_available();
// Loads through the module; std::runtime_error when the runtime is unavailable or fails.
std::shared_ptr<TorchModule> load_torch_module(const std::string& path, const std::string& device,
                                               int threads);

}  // namespace korvel::infrastructure::local_models::internal
