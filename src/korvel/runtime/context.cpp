#include "korvel/runtime/context.hpp"

#include <algorithm>

#include "korvel/errors/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/errors.hpp"

namespace korvel::runtime {

ErrorDescription describe_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const KorvelError& e) {
    return {.code = e.code(), .message = e.what(), .type = host::class_name_of(e)};
  } catch (const std::exception& e) {
    return {.code = std::nullopt, .message = e.what(), .type = host::class_name_of(e)};
  } catch (...) {
    return {.code = std::nullopt, .message = "", .type = host::class_name_of(error)};
  }
}

void RuntimeContext::register_secret(const std::string& name, SecretRef ref) {
  secrets.refs_.insert_or_assign(name, std::move(ref));
}

void RuntimeContext::set_secret_store(std::shared_ptr<SecretStore> store) {
  secrets.store_ = std::move(store);
}

async::Task<std::optional<std::string>> RuntimeContext::get_secret(std::string name) {
  auto it = secrets.refs_.find(name);
  if (it == secrets.refs_.end()) throw SecretNotFoundError(name);
  if (!secrets.store_) throw SecretStoreNotConfiguredError();
  // Copies: the context may change while the store is awaited.
  SecretRef ref = it->second;
  std::shared_ptr<SecretStore> store = secrets.store_;
  co_return co_await ref.resolve(*store);
}

void RuntimeContext::record_error(const std::string& stage, const std::exception_ptr& error,
                                  bool retryable) {
  ErrorDescription description = describe_error(error);
  errors.push_back({.stage = stage,
                    .error_type = std::move(description.type),
                    .error_code = description.code.value_or("UNKNOWN"),
                    .message = std::move(description.message),
                    .retryable = retryable});
}

bool RuntimeContext::has_permission(const std::string& permission) const {
  return std::any_of(user_permissions.begin(), user_permissions.end(),
                     [&](const std::string& held) { return held == permission || held == "*"; });
}

bool RuntimeContext::has_permissions(const std::vector<std::string>& permissions) const {
  return std::all_of(permissions.begin(), permissions.end(),
                     [&](const std::string& permission) { return has_permission(permission); });
}

}  // namespace korvel::runtime
