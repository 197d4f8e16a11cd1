#include "korvel/infrastructure/local_models/internal/torch_bridge.hpp"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <stdexcept>

namespace korvel::infrastructure::local_models::internal {

namespace {

class LoadedModule : public TorchModule {
 public:
  LoadedModule(torch::jit::Module module, torch::Device device)
      : module_(std::move(module)), device_(device) {
    // The schema lists `self` first.
    inputs_ =
        static_cast<int>(module_.get_method("forward").function().getSchema().arguments().size()) -
        1;
  }

  int input_count() const override { return inputs_; }

  std::vector<double> forward(const std::vector<std::int64_t>& ids,
                              const std::vector<std::int64_t>& mask,
                              const std::vector<std::int64_t>& segments, std::int64_t rows,
                              std::int64_t columns,
                              std::vector<std::int64_t>& shape) const override {
    const c10::InferenceMode inference;
    const auto options = torch::TensorOptions().dtype(torch::kLong);
    const auto tensor = [&](const std::vector<std::int64_t>& values) {
      return torch::from_blob(const_cast<std::int64_t*>(values.data()), {rows, columns}, options)
          .clone()
          .to(device_);
    };
    try {
      std::vector<torch::jit::IValue> inputs{tensor(ids), tensor(mask)};
      if (inputs_ >= 3) inputs.emplace_back(tensor(segments));
      // forward is not const in the runtime's API; running it does not change the module.
      auto& module = const_cast<torch::jit::Module&>(module_);
      const torch::Tensor out =
          module.forward(inputs).toTensor().to(torch::kCPU, torch::kDouble).contiguous();
      shape.assign(out.sizes().begin(), out.sizes().end());
      return std::vector<double>(out.data_ptr<double>(), out.data_ptr<double>() + out.numel());
    } catch (const c10::Error& error) {
      throw std::runtime_error(error.what_without_backtrace());
    }
  }

 private:
  torch::jit::Module module_;
  torch::Device device_;
  int inputs_ = 0;
};

}  // namespace

}  // namespace korvel::infrastructure::local_models::internal

extern "C" __attribute__((visibility("default"))) void korvel_torch_load(
    const std::string& path, const std::string& device, int threads,
    std::shared_ptr<korvel::infrastructure::local_models::internal::TorchModule>& out) {
  using korvel::infrastructure::local_models::internal::LoadedModule;
  try {
    if (threads > 0) at::set_num_threads(threads);
    const torch::Device where(device.empty() ? std::string("cpu") : device);
    torch::jit::Module module = torch::jit::load(path, where);
    module.eval();
    out = std::make_shared<LoadedModule>(std::move(module), where);
  } catch (const c10::Error& error) {
    throw std::runtime_error(error.what_without_backtrace());
  }
}
