#include "korvel/infrastructure/web/internal/chromium.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "korvel/async/to_thread.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/internal/request_vetting.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

// Switches every launch takes: no GPU or QUIC, and none of the browser's own calls home
// (updates, sync, first-run pages), which would only fail or leak on a closed network.
const char* const kQuietSwitches[] = {
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--remote-debugging-pipe",
};

// The page's markup as a browser would save it: its doctype, then its root element.
const char* const kContentScript =
    "(() => { let html = ''; if (document.doctype) html = new "
    "XMLSerializer().serializeToString(document.doctype); if (document.documentElement) html += "
    "document.documentElement.outerHTML; return html; })()";

const Value& intercept_all() {
  static const Value patterns = {{"patterns", Value::array({{{"urlPattern", "*"}}})},
                                 {"handleAuthRequests", true}};
  return patterns;
}

const Value& attach_to_children() {
  static const Value options = {
      {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  return options;
}

std::string text_of(const Value& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Raises the vetting's ValueError when the host of `url` resolves to an address the guard
// refuses.
async::Task<void> vet_host_of(const UrlGuard& guard, std::string url) {
  const http::UrlParts parts = http::parse_url(url);
  co_await vetted_addresses(
      guard, parts.hostname().value_or(""),
      static_cast<std::uint16_t>(parts.port().value_or(parts.scheme == "https" ? 443 : 80)));
}

}  // namespace

async::Task<std::unique_ptr<ChromiumBrowser>> ChromiumBrowser::launch(ChromiumLaunch options) {
  if (!options.guard) options.guard = UrlGuard::strict();
  if (!options.vetted_url.empty() && !options.proxy) {
    co_await vet_host_of(*options.guard, options.vetted_url);
  }
  const auto program =
      options.executable.empty()
          ? find_program({"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
          : find_program({options.executable});
  if (!program) {
    throw RuntimeError(options.executable.empty()
                           ? std::string("no Chromium or Chrome program found on PATH: install "
                                         "chromium, or name the program in the scraper's options")
                           : fmt::format("the browser program '{}' is not an executable file",
                                         options.executable));
  }
  auto profile = co_await fresh_profile("korvel-chromium");
  // Chromium keeps files of its own (its singleton socket) in the temporary folder and removes
  // them only when it shuts down in order; killed with its program, it cannot. Inside the
  // profile they go with it. The folder is named relative to the profile, where the browser
  // starts, so the socket's path stays within the length a socket address takes however deep
  // the system's temporary folder lies.
  const std::string temporary = profile->path() + "/tmp";
  co_await async::to_thread([temporary] {
    if (mkdir(temporary.c_str(), 0700) != 0) {
      throw RuntimeError(fmt::format("cannot make Chromium's temporary folder '{}': {}", temporary,
                                     std::strerror(errno)));
    }
  });
  // Named from this process's working folder, as found: the browser starts in its profile.
  std::vector<std::string> argv = {std::filesystem::absolute(*program).string()};
  if (options.headless) argv.emplace_back("--headless");
  for (const char* flag : kQuietSwitches) argv.emplace_back(flag);
  // Chromium will not start as root with its sandbox on. Anyone else keeps the sandbox, which
  // confines the renderers of the (untrusted) pages it loads.
  if (geteuid() == 0) argv.emplace_back("--no-sandbox");
  argv.push_back("--user-data-dir=" + profile->path());
  if (!options.user_agent.empty()) argv.push_back("--user-agent=" + options.user_agent);
  ForwardProxy proxy = ForwardProxy::start({.guard = options.guard, .upstream = options.proxy});
  // No host is exempt: Chromium would otherwise reach loopback directly.
  argv.push_back("--proxy-server=http://" + proxy.address());
  argv.emplace_back("--proxy-bypass-list=<-loopback>");
  // Peer connections use no UDP of their own, only what goes through the proxy.
  argv.emplace_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  argv.emplace_back("about:blank");
  process::Process child = process::Process::spawn(
      std::move(argv),
      {.environment = environment_with("TMPDIR", "tmp"),
       .working_directory = profile->path(),
       .stdin_mode = process::Stdio::discard,
       .stdout_mode = process::Stdio::discard,
       .stderr_mode = process::Stdio::discard,
       .extra_pipes = {process::ExtraPipe::to_child, process::ExtraPipe::from_child},
       .end_with_parent = true});
  std::unique_ptr<ChromiumBrowser> browser(new ChromiumBrowser(
      std::move(options), std::move(proxy), std::move(profile), std::move(child)));
  co_await browser->call("Browser.getVersion", Value::object());
  co_return browser;
}

ChromiumBrowser::ChromiumBrowser(ChromiumLaunch options, ForwardProxy proxy,
                                 std::unique_ptr<ProfileFolder> profile, process::Process child)
    : options_(std::move(options)),
      proxy_(std::move(proxy)),
      profile_(std::move(profile)),
      child_(std::move(child)),
      commands_(child_.extra_writer(3)),
      replies_(child_.extra_reader(4)) {}

ChromiumBrowser::~ChromiumBrowser() {
  // Not closed in order (a failure or a cancellation on the way): nothing of the browser stays.
  if (!child_.returncode()) child_.kill();
}

async::Task<std::string> ChromiumBrowser::new_context() {
  const Value created = co_await call("Target.createBrowserContext", Value::object());
  co_return text_of(created, "browserContextId");
}

async::Task<void> ChromiumBrowser::add_cookies(Value cookies, std::string context_id) {
  Value params = {{"cookies", std::move(cookies)}};
  if (!context_id.empty()) params["browserContextId"] = std::move(context_id);
  co_await call("Storage.setCookies", std::move(params));
}

async::Task<std::string> ChromiumBrowser::new_page(std::string context_id) {
  Value params = {{"url", "about:blank"}};
  if (!context_id.empty()) params["browserContextId"] = std::move(context_id);
  const Value target = co_await call("Target.createTarget", std::move(params));
  const Value attached = co_await call(
      "Target.attachToTarget", {{"targetId", text_of(target, "targetId")}, {"flatten", true}});
  std::string page = text_of(attached, "sessionId");
  // A page target's main frame has the target's id.
  main_frames_.emplace_back(page, text_of(target, "targetId"));
  co_await call("Fetch.enable", intercept_all(), page);
  co_await call("Target.setAutoAttach", attach_to_children(), page);
  co_await call("Page.enable", Value::object(), page);
  co_await call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, page);
  co_return page;
}

async::Task<void> ChromiumBrowser::navigate(std::string page, std::string url, std::string until) {
  last_refusal_.reset();
  std::erase_if(refused_navigations_, [&page](const auto& entry) { return entry.first == page; });
  const Value navigated = co_await call("Page.navigate", {{"url", url}}, page);
  const std::string error = text_of(navigated, "errorText");
  if (!error.empty()) {
    throw RuntimeError(fmt::format("navigation to {} failed: {}{}", http::url_for_display(url),
                                   error, last_refusal_ ? " (" + *last_refusal_ + ")" : ""));
  }
  std::erase_if(loaders_, [&page](const auto& loader) { return loader.first == page; });
  loaders_.emplace_back(page, text_of(navigated, "loaderId"));
  co_await wait_for_lifecycle(std::move(page), std::move(until));
}

async::Task<void> ChromiumBrowser::wait_for_lifecycle(std::string page, std::string name) {
  while (!lifecycle_seen(page, name)) {
    Value message = co_await next_message();
    if (!message.contains("id")) co_await handle_event(std::move(message));
    // A page that goes on to a refused address never finishes loading the document waited for.
    for (const auto& [session, refusal] : refused_navigations_) {
      if (session == page) {
        throw RuntimeError(fmt::format("the page navigated to a refused address ({})", refusal));
      }
    }
  }
}

async::Task<std::string> ChromiumBrowser::content(std::string page) {
  const Value evaluated = co_await call(
      "Runtime.evaluate", {{"expression", kContentScript}, {"returnByValue", true}}, page);
  if (evaluated.contains("exceptionDetails") || !evaluated.contains("result")) {
    throw RuntimeError("the page's content could not be read");
  }
  co_return text_of(evaluated["result"], "value");
}

async::Task<void> ChromiumBrowser::close() {
  if (!child_.returncode()) {
    try {
      co_await send("Browser.close", Value::object(), {});
      co_await async::wait_for(child_.wait(), 3000.0);
    } catch (const std::exception&) {
      // It did not go in time, or its pipe is already gone: it is ended below.
    }
    if (!child_.returncode()) co_await child_.stop(1000.0);
  }
  co_await proxy_.stop();
  co_await profile_->remove();
}

bool ChromiumBrowser::lifecycle_seen(const std::string& page, const std::string& name) const {
  for (const auto& [session, loader] : loaders_) {
    if (session == page) return lifecycle_.contains({loader, name});
  }
  return false;
}

async::Task<Value> ChromiumBrowser::call(std::string method, Value params, std::string session) {
  co_return co_await async::wait_for(
      exchange(std::move(method), std::move(params), std::move(session)),
      options_.command_timeout_ms);
}

async::Task<Value> ChromiumBrowser::exchange(std::string method, Value params,
                                             std::string session) {
  co_await send(method, std::move(params), std::move(session));
  const long long id = last_id_;
  for (;;) {
    Value message = co_await next_message();
    if (!message.contains("id")) {
      co_await handle_event(std::move(message));
      continue;
    }
    // Replies to commands sent without waiting are of no further interest.
    if (message["id"] != id) continue;
    if (message.contains("error")) {
      throw RuntimeError(
          fmt::format("the browser refused {}: {}", method, text_of(message["error"], "message")));
    }
    co_return message.contains("result") ? std::move(message["result"]) : Value::object();
  }
}

async::Task<void> ChromiumBrowser::send(std::string method, Value params, std::string session) {
  Value message = {
      {"id", ++last_id_}, {"method", std::move(method)}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = std::move(session);
  std::string text = message.dump();
  text.push_back('\0');
  co_await commands_.write(std::move(text));
}

async::Task<Value> ChromiumBrowser::next_message() {
  for (;;) {
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      Value message = json_loads(std::string_view(pending_).substr(0, end));
      pending_.erase(0, end + 1);
      co_return message;
    }
    if (pending_.size() > options_.max_message_bytes) {
      throw RuntimeError(fmt::format("the browser sent a message of more than {} bytes",
                                     options_.max_message_bytes));
    }
    std::string chunk = co_await replies_.read(64 * 1024);
    if (chunk.empty()) throw RuntimeError("the browser closed its DevTools pipe");
    pending_ += chunk;
  }
}

async::Task<void> ChromiumBrowser::handle_event(Value message) {
  const std::string method = text_of(message, "method");
  const std::string session = text_of(message, "sessionId");
  Value params = message.contains("params") ? std::move(message["params"]) : Value::object();
  if (method == "Fetch.requestPaused") {
    co_await vet_request(std::move(params), session);
  } else if (method == "Fetch.authRequired") {
    Value answer = {{"response", "CancelAuth"}};
    const bool from_proxy =
        params.contains("authChallenge") && text_of(params["authChallenge"], "source") == "Proxy";
    if (from_proxy && options_.proxy && options_.proxy->credentials) {
      answer = {{"response", "ProvideCredentials"},
                {"username", options_.proxy->credentials->first},
                {"password", options_.proxy->credentials->second}};
    }
    co_await send(
        "Fetch.continueWithAuth",
        {{"requestId", text_of(params, "requestId")}, {"authChallengeResponse", std::move(answer)}},
        session);
  } else if (method == "Target.attachedToTarget") {
    co_await watch_session(text_of(params, "sessionId"));
  } else if (method == "Page.lifecycleEvent") {
    lifecycle_.emplace(text_of(params, "loaderId"), text_of(params, "name"));
  }
}

async::Task<void> ChromiumBrowser::vet_request(Value params, std::string session) {
  const std::string request_id = text_of(params, "requestId");
  const std::string url =
      params.contains("request") ? text_of(params["request"], "url") : std::string();
  const std::optional<std::string> refusal =
      co_await refusal_of(*options_.guard, url, {.through_proxy = options_.proxy.has_value()});
  if (refusal) {
    last_refusal_ = refusal;
    const bool main_frame =
        std::any_of(main_frames_.begin(), main_frames_.end(), [&](const auto& frame) {
          return frame.first == session && frame.second == text_of(params, "frameId");
        });
    if (main_frame && text_of(params, "resourceType") == "Document") {
      refused_navigations_.emplace_back(session, *refusal);
    }
    co_await send("Fetch.failRequest",
                  {{"requestId", request_id}, {"errorReason", "BlockedByClient"}},
                  std::move(session));
  } else {
    co_await send("Fetch.continueRequest", {{"requestId", request_id}}, std::move(session));
  }
}

async::Task<void> ChromiumBrowser::watch_session(std::string session) {
  // Frames and workers start paused until their requests are intercepted too. A target without
  // the Fetch domain refuses it, and that refusal is of no interest.
  co_await send("Fetch.enable", intercept_all(), session);
  co_await send("Target.setAutoAttach", attach_to_children(), session);
  co_await send("Runtime.runIfWaitingForDebugger", Value::object(), std::move(session));
}

}  // namespace korvel::infrastructure::web::internal
