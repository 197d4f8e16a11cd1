// Lazy providers: the nodes of the container's provider tree.
//
// A `Provider<T>` builds its object on the first call and hands the same object out afterwards;
// an override (another provider, or a fixed object) takes its place until it is reset. A builder
// that raises keeps nothing, so the next call builds again; a null result is kept like any other.
// First calls are serialised by a lock, so a provider first reached from a worker thread builds
// once. `ConfigSelector` yields a path of the configuration map, read at each call.
//
//   auto clock = std::make_shared<Provider<Clock>>("clock", [] { return make_clock(); });
//   std::shared_ptr<Clock> c = (*clock)();      // built now, kept
//   clock->override_with_object(fake_clock);    // (*clock)() is fake_clock from now on
//   clock->reset_override();                    // back to the kept object
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"

namespace korvel::core {

// Any node of the tree, addressed by its dotted path.
class ProviderBase {
 public:
  explicit ProviderBase(std::string path) : path_(std::move(path)) {}
  virtual ~ProviderBase() = default;
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;

  // The dotted path of this node in its tree ("tool.runtime").
  const std::string& path() const noexcept { return path_; }
  // The product, built if needed: `std::shared_ptr<T>` for a `Provider<T>`, `Value` for a
  // configuration node.
  virtual std::any get_any() = 0;
  // Makes this node yield what `other` yields. Raises TypeError when `other` yields another type.
  virtual void override_with(std::shared_ptr<ProviderBase> other) = 0;
  // Drops the override; the node yields its own product again.
  virtual void reset_override() = 0;

 private:
  std::string path_;
};

template <class T>
class Provider : public ProviderBase {
 public:
  using Builder = std::function<std::shared_ptr<T>()>;

  Provider(std::string path, Builder builder)
      : ProviderBase(std::move(path)), builder_(std::move(builder)) {}

  // The override's product when overridden, else the kept object, built on the first call.
  std::shared_ptr<T> operator()() {
    std::unique_lock lock(mutex_);
    if (overriding_) {
      std::shared_ptr<Provider<T>> overriding = overriding_;
      lock.unlock();
      return (*overriding)();
    }
    if (!built_) {
      // Taken out while it runs, so a builder that replaces it does not destroy itself; put back
      // afterwards unless it was replaced.
      Builder builder = std::exchange(builder_, nullptr);
      try {
        object_ = builder();  // a raising builder leaves built_ false
      } catch (...) {
        if (!builder_) builder_ = std::move(builder);
        throw;
      }
      if (!builder_) builder_ = std::move(builder);
      built_ = true;
    }
    return object_;
  }
  std::any get_any() override { return (*this)(); }

  // True once this node's own builder has run to completion.
  bool built() const {
    std::lock_guard lock(mutex_);
    return built_;
  }
  // True while an override stands in for this node's own product.
  bool overridden() const {
    std::lock_guard lock(mutex_);
    return overriding_ != nullptr;
  }

  void override_with(std::shared_ptr<Provider<T>> other) {
    std::lock_guard lock(mutex_);
    overriding_ = std::move(other);
  }
  void override_with(std::shared_ptr<ProviderBase> other) override {
    auto typed = std::dynamic_pointer_cast<Provider<T>>(other);
    if (!typed) {
      throw host::TypeError(path() + " cannot be overridden by " + other->path() + ": it yields " +
                            std::string(host::type_ref<T>().name()));
    }
    override_with(std::move(typed));
  }
  // Overrides with a provider that always yields `object`.
  void override_with_object(std::shared_ptr<T> object) {
    override_with(std::make_shared<Provider<T>>(path(), [object] { return object; }));
  }
  // Replaces this node's own builder and forgets what it built (the container installs its
  // configuration-reading builders this way, before anything is built).
  void replace_builder(Builder builder) {
    std::lock_guard lock(mutex_);
    builder_ = std::move(builder);
    object_.reset();
    built_ = false;
  }
  void reset_override() override {
    std::lock_guard lock(mutex_);
    overriding_.reset();
  }

 private:
  // Recursive: a builder may ask its own tree for other nodes, never (the tree has no cycles) for
  // this one, but a host override may.
  mutable std::recursive_mutex mutex_;
  Builder builder_;
  std::shared_ptr<Provider<T>> overriding_;
  std::shared_ptr<T> object_;
  bool built_ = false;
};

// A lazy singleton around `builder`.
template <class T>
std::shared_ptr<Provider<T>> make_singleton(std::string path,
                                            std::function<std::shared_ptr<T>()> builder) {
  return std::make_shared<Provider<T>>(std::move(path), std::move(builder));
}

// A provider that always yields `object` (for overrides).
template <class T>
std::shared_ptr<Provider<T>> make_object_provider(std::shared_ptr<T> object,
                                                  std::string path = "object") {
  return std::make_shared<Provider<T>>(std::move(path), [object] { return object; });
}

// The configuration map as a provider, and any path in it.
class ConfigProvider : public ProviderBase {
 public:
  ConfigProvider() : ProviderBase("config") {}

  // Replaces the whole map (the engine loads its configuration once, before anything is built).
  void load(Value config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
  }
  // The whole map (a copy: the map may be loaded again).
  Value operator()() const {
    std::lock_guard lock(mutex_);
    return config_;
  }
  // The value at the dotted `path` ("memory.options"); null when any step is missing or not a
  // map.
  Value section(std::string_view path) const;

  std::any get_any() override { return (*this)(); }
  // The map is loaded, never overridden.
  void override_with(std::shared_ptr<ProviderBase> other) override;
  void reset_override() override {}

 private:
  mutable std::mutex mutex_;
  Value config_ = Value::object();
};

// A path of the configuration, as a node of the tree (a bound placeholder such as
// `memory.options`): yields the value found there at each call.
class ConfigSelector : public ProviderBase {
 public:
  ConfigSelector(std::string path, std::shared_ptr<ConfigProvider> config, std::string selector)
      : ProviderBase(std::move(path)), config_(std::move(config)), selector_(std::move(selector)) {}

  Value operator()() const { return config_->section(selector_); }
  std::any get_any() override { return (*this)(); }
  void override_with(std::shared_ptr<ProviderBase> other) override;
  void reset_override() override {}

 private:
  std::shared_ptr<ConfigProvider> config_;
  std::string selector_;
};

}  // namespace korvel::core
