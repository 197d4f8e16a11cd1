#include "korvel/plugins/registration.hpp"

#include <set>
#include <utility>

namespace korvel::plugins {
namespace {

template <class Record>
std::vector<std::shared_ptr<Record>> of_plugin(const std::vector<std::shared_ptr<Record>>& records,
                                               const std::string& plugin_name) {
  std::vector<std::shared_ptr<Record>> out;
  for (const auto& record : records) {
    if (record->plugin_name == plugin_name) out.push_back(record);
  }
  return out;
}

template <class Record>
std::vector<std::shared_ptr<Record>> of_plugin(const std::vector<std::shared_ptr<Record>>& records,
                                               const std::optional<std::string>& plugin_name) {
  return plugin_name ? of_plugin(records, *plugin_name) : records;
}

template <class Record>
void drop_plugin(std::vector<std::shared_ptr<Record>>& records, const std::string& plugin_name) {
  std::erase_if(records, [&](const auto& record) { return record->plugin_name == plugin_name; });
}

template <class Record>
void collect_names(const std::vector<std::shared_ptr<Record>>& records,
                   std::set<std::string>& names) {
  for (const auto& record : records) names.insert(record->plugin_name);
}

}  // namespace

void RegistrationStore::add_service(std::string plugin, ServiceInterface interface,
                                    ServiceImplementation implementation, Lifetime lifetime,
                                    std::optional<std::string> name) {
  services_.push_back(std::make_shared<ServiceRegistration>(
      ServiceRegistration{std::move(plugin), std::move(interface), std::move(implementation),
                          lifetime, std::move(name)}));
}

void RegistrationStore::add_event_handler(std::string plugin, std::string event_name,
                                          events::EventHandlerPtr handler, std::int64_t priority) {
  event_handlers_.push_back(std::make_shared<EventHandlerRegistration>(EventHandlerRegistration{
      std::move(plugin), std::move(event_name), std::move(handler), priority}));
}

void RegistrationStore::add_middleware(std::string plugin, std::string name,
                                       std::shared_ptr<middleware::Middleware> middleware,
                                       MiddlewarePhase phase, std::int64_t order) {
  middleware_.push_back(std::make_shared<MiddlewareRegistration>(MiddlewareRegistration{
      std::move(plugin), std::move(name), std::move(middleware), phase, order}));
}

void RegistrationStore::add_command(std::string plugin, std::string name, CommandHandler handler,
                                    std::string description) {
  commands_.push_back(std::make_shared<CommandRegistration>(CommandRegistration{
      std::move(plugin), std::move(name), std::move(handler), std::move(description)}));
}

void RegistrationStore::add_scheduler_job(std::string plugin, std::string name, JobHandler handler,
                                          std::string schedule, bool enabled) {
  scheduler_jobs_.push_back(std::make_shared<SchedulerJobRegistration>(SchedulerJobRegistration{
      std::move(plugin), std::move(name), std::move(handler), std::move(schedule), enabled}));
}

std::vector<std::shared_ptr<ServiceRegistration>> RegistrationStore::get_services(
    const std::string& plugin_name) const {
  return of_plugin(services_, plugin_name);
}

std::vector<std::shared_ptr<EventHandlerRegistration>> RegistrationStore::get_event_handlers(
    const std::string& plugin_name) const {
  return of_plugin(event_handlers_, plugin_name);
}

std::vector<std::shared_ptr<MiddlewareRegistration>> RegistrationStore::get_middleware(
    const std::string& plugin_name) const {
  return of_plugin(middleware_, plugin_name);
}

std::vector<std::shared_ptr<CommandRegistration>> RegistrationStore::get_commands(
    const std::optional<std::string>& plugin_name) const {
  return of_plugin(commands_, plugin_name);
}

std::vector<std::shared_ptr<SchedulerJobRegistration>> RegistrationStore::get_scheduler_jobs(
    const std::optional<std::string>& plugin_name) const {
  return of_plugin(scheduler_jobs_, plugin_name);
}

std::vector<std::string> RegistrationStore::get_all_plugin_names() const {
  std::set<std::string> names;
  collect_names(services_, names);
  collect_names(event_handlers_, names);
  collect_names(middleware_, names);
  collect_names(commands_, names);
  collect_names(scheduler_jobs_, names);
  return {names.begin(), names.end()};
}

void RegistrationStore::remove_all(const std::string& plugin_name) {
  drop_plugin(services_, plugin_name);
  drop_plugin(event_handlers_, plugin_name);
  drop_plugin(middleware_, plugin_name);
  drop_plugin(commands_, plugin_name);
  drop_plugin(scheduler_jobs_, plugin_name);
}

}  // namespace korvel::plugins
