#include "korvel/infrastructure/web/internal/firefox.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/process/errors.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/internal/request_vetting.hpp"
#include "korvel/infrastructure/web/internal/scrape_frame.hpp"
#include "korvel/infrastructure/web/internal/tcp_stream.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

// The page's markup as a browser would save it: its doctype, then its root element.
const char* const kContentScript =
    "(() => { let html = ''; if (document.doctype) html = new "
    "XMLSerializer().serializeToString(document.doctype); if (document.documentElement) html += "
    "document.documentElement.outerHTML; return html; })()";

// A profile that starts straight away and makes none of the browser's own calls home (updates,
// telemetry, safe-browsing lists, portal checks), which would only fail or leak on a closed
// network.
const std::pair<const char*, Value> kQuietPreferences[] = {
    {"browser.shell.checkDefaultBrowser", false},
    {"browser.startup.homepage_override.mstone", "ignore"},
    {"browser.aboutwelcome.enabled", false},
    {"datareporting.policy.dataSubmissionEnabled", false},
    {"toolkit.telemetry.reportingpolicy.firstRun", false},
    {"app.update.disabledForTesting", true},
    {"app.normandy.enabled", false},
    {"network.captive-portal-service.enabled", false},
    {"network.connectivity-service.enabled", false},
    {"browser.safebrowsing.malware.enabled", false},
    {"browser.safebrowsing.phishing.enabled", false},
    {"browser.safebrowsing.update.enabled", false},
    {"extensions.update.enabled", false},
    {"browser.search.update", false},
};

// Where the browser finds its proxy inside its own network, which holds nothing else.
constexpr std::uint16_t kProxyPort = 3128;

std::string text_of(const Value& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string preference(const std::string& name, const Value& value) {
  // JSON text is a valid script literal, so no value can break out of its line.
  return fmt::format("user_pref({}, {});\n", Value(name).dump(), value.dump());
}

std::string preferences_for(const FirefoxLaunch& options, int proxy_port) {
  std::string text;
  for (const auto& [name, value] : kQuietPreferences) text += preference(name, value);
  if (!options.locale.empty()) {
    text += preference("intl.accept_languages", options.locale);
    text += preference("intl.locale.requested", options.locale);
  }
  // Every connection goes through the browser's own proxy, loopback included, and none is opened
  // ahead of a request (speculative connections, prefetching, name lookups of links).
  const std::pair<const char*, Value> through_proxy[] = {
      {"network.proxy.type", 1},
      {"network.proxy.http", "127.0.0.1"},
      {"network.proxy.http_port", proxy_port},
      {"network.proxy.ssl", "127.0.0.1"},
      {"network.proxy.ssl_port", proxy_port},
      {"network.proxy.share_proxy_settings", false},
      {"network.proxy.socks", ""},
      {"network.proxy.no_proxies_on", ""},
      {"network.proxy.allow_hijacking_localhost", true},
      {"network.proxy.failover_direct", false},
      {"network.http.speculative-parallel-limit", 0},
      {"network.predictor.enabled", false},
      {"network.predictor.enable-prefetch", false},
      {"network.prefetch-next", false},
      {"network.dns.disablePrefetch", true},
      {"network.dns.disablePrefetchFromHTTPS", true},
      {"browser.urlbar.speculativeConnect.enabled", false},
      {"browser.places.speculativeConnect.enabled", false},
      {"network.http.http3.enable", false},
      {"media.peerconnection.enabled", false},
  };
  for (const auto& [name, value] : through_proxy) text += preference(name, value);
  return text;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw RuntimeError(fmt::format("cannot write '{}'", path));
}

// The control port's address once the browser has written it into the profile.
std::optional<std::string> read_server_address(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const Value server = json_loads(text.str());
    if (!server.contains("ws_host") || !server.contains("ws_port")) return std::nullopt;
    std::string host = server["ws_host"].get<std::string>();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return fmt::format("ws://{}:{}/session", host, server["ws_port"].get<int>());
  } catch (const std::exception&) {
    return std::nullopt;  // still being written
  }
}

async::Task<std::string> await_server_address(std::string path, process::Process* child) {
  for (;;) {
    if (auto address = co_await async::to_thread([path] { return read_server_address(path); })) {
      co_return *address;
    }
    if (child->poll()) throw RuntimeError("Firefox exited before it opened its control port");
    co_await async::sleep(50.0);
  }
}

// A cookie record in the form the browser's storage takes.
Value stored_cookie(const Value& record) {
  if (!record.is_object() || !record.contains("name") || !record.contains("value")) {
    throw ValueError("a cookie needs a \"name\" and a \"value\"");
  }
  std::string domain = text_of(record, "domain");
  std::string path = text_of(record, "path");
  if (domain.empty() && record.contains("url")) {
    const http::UrlParts parts = http::parse_url(text_of(record, "url"));
    domain = parts.hostname().value_or("");
    if (path.empty()) path = parts.path;
  }
  if (domain.empty()) throw ValueError("a cookie needs a \"url\" or a \"domain\"");
  Value cookie = {{"name", record["name"]},
                  {"value", {{"type", "string"}, {"value", record["value"]}}},
                  {"domain", domain},
                  {"path", path.empty() ? "/" : path}};
  if (record.contains("secure")) cookie["secure"] = record["secure"];
  if (record.contains("httpOnly")) cookie["httpOnly"] = record["httpOnly"];
  if (record.contains("sameSite")) {
    cookie["sameSite"] = korvel::host::unicode::ascii_lower(text_of(record, "sameSite"));
  }
  if (record.contains("expires") && record["expires"].is_number() && record["expires"] > 0) {
    cookie["expiry"] = static_cast<long long>(std::floor(record["expires"].get<double>()));
  }
  return cookie;
}

}  // namespace

async::Task<std::unique_ptr<FirefoxBrowser>> FirefoxBrowser::launch(FirefoxLaunch options) {
  const auto program = options.executable.empty() ? find_program({"firefox-esr", "firefox"})
                                                  : find_program({options.executable});
  if (!program) {
    throw RuntimeError(options.executable.empty()
                           ? std::string("no Firefox program found on PATH: install firefox-esr, "
                                         "or name the program in the scraper's options")
                           : fmt::format("the browser program '{}' is not an executable file",
                                         options.executable));
  }
  if (!options.guard) options.guard = UrlGuard::strict();
  auto profile = co_await fresh_profile("korvel-firefox");
  co_await async::to_thread(
      [path = profile->path() + "/user.js", text = preferences_for(options, kProxyPort)] {
        write_file(path, text);
      });
  std::vector<std::string> argv = {*program, "--no-remote", "--profile", profile->path(),
                                   "--remote-debugging-port=0"};
  if (options.headless) argv.emplace_back("--headless");
  argv.emplace_back("about:blank");
  // The control port takes no credentials: in a network of the browser's own, no other local
  // user can reach it, and the only way out is the proxy served from here.
  process::SpawnOptions spawn{
      .stdin_mode = process::Stdio::discard,
      .stdout_mode = process::Stdio::discard,
      .stderr_mode = process::Stdio::discard,
      .end_with_parent = true,
      .private_network = process::PrivateNetwork{.listeners = {kProxyPort}, .sockets = 1}};
  if (!options.timezone.empty()) spawn.environment = environment_with("TZ", options.timezone);
  std::optional<process::Process> started;
  std::optional<std::string> refusal;
  try {
    started.emplace(process::Process::spawn(argv, spawn));
  } catch (const process::NoPrivateNetworkError& error) {
    refusal = error.what();
  }
  // Held here until handed on, so a launch that fails on the way closes them.
  std::vector<TcpStream> sockets;
  std::optional<ForwardProxy> proxy;
  if (started) {
    for (const int socket : started->network_sockets()) {
      sockets.push_back(TcpStream::adopt(socket));
    }
    if (sockets.size() != 2) {
      throw RuntimeError("Firefox's network was not set up: the sockets into it are missing");
    }
    proxy.emplace(ForwardProxy::start(
        {.guard = options.guard, .upstream = options.proxy, .listener = sockets[0].release()}));
  } else {
    // Where the system makes no namespace, the browser shares this machine's loopback: its
    // control port is a random one, named only in the private profile, and its one session is
    // taken below before anyone could find the port by trying.
    logger().warning("firefox_shares_loopback",
                     {{"reason", *refusal},
                      {"isolation",
                       "Firefox's control port listens on this machine's loopback, where other "
                       "local users could reach it, not in a network of its own"}});
    proxy.emplace(ForwardProxy::start({.guard = options.guard, .upstream = options.proxy}));
    co_await async::to_thread(
        [path = profile->path() + "/user.js", text = preferences_for(options, proxy->port())] {
          write_file(path, text);
        });
    spawn.private_network.reset();
    started.emplace(process::Process::spawn(std::move(argv), std::move(spawn)));
  }
  std::unique_ptr<FirefoxBrowser> browser(new FirefoxBrowser(
      std::move(options), std::move(*proxy), std::move(profile), std::move(*started)));
  const std::string address =
      co_await within(await_server_address(browser->profile_->path() + "/WebDriverBiDiServer.json",
                                           &browser->child_),
                      browser->options_.startup_timeout_ms, "starting Firefox");
  browser->socket_.emplace(co_await within(
      WebSocket::connect(address, {.max_message_bytes = browser->options_.max_message_bytes,
                                   .socket = sockets.empty() ? -1 : sockets[1].release()}),
      browser->options_.command_timeout_ms, "connecting to Firefox"));
  co_await browser->call("session.new", {{"capabilities", Value::object()}});
  co_await browser->call(
      "session.subscribe",
      {{"events", Value::array({"network.beforeRequestSent", "network.responseCompleted",
                                "network.fetchError", "network.authRequired"})}});
  co_await browser->call("network.addIntercept",
                         {{"phases", Value::array({"beforeRequestSent", "authRequired"})}});
  co_return browser;
}

FirefoxBrowser::FirefoxBrowser(FirefoxLaunch options, ForwardProxy proxy,
                               std::unique_ptr<ProfileFolder> profile, process::Process child)
    : options_(std::move(options)),
      proxy_(std::move(proxy)),
      profile_(std::move(profile)),
      child_(std::move(child)) {}

FirefoxBrowser::~FirefoxBrowser() {
  // Not closed in order (a failure or a cancellation on the way): nothing of the browser stays.
  if (!child_.returncode()) child_.kill();
}

async::Task<std::string> FirefoxBrowser::new_context() {
  const Value created = co_await call("browser.createUserContext", Value::object());
  co_return text_of(created, "userContext");
}

async::Task<void> FirefoxBrowser::add_cookies(Value cookies, std::string context_id) {
  for (const Value& record : cookies) {
    Value params = {{"cookie", stored_cookie(record)}};
    if (!context_id.empty()) {
      params["partition"] = {{"type", "storageKey"}, {"userContext", context_id}};
    }
    co_await call("storage.setCookie", std::move(params));
  }
}

async::Task<std::string> FirefoxBrowser::new_page(std::string context_id) {
  Value params = {{"type", "tab"}};
  if (!context_id.empty()) params["userContext"] = std::move(context_id);
  const Value created = co_await call("browsingContext.create", std::move(params));
  co_return text_of(created, "context");
}

async::Task<void> FirefoxBrowser::navigate(std::string page, std::string url) {
  last_refusal_.reset();
  std::string failure;
  try {
    co_await call("browsingContext.navigate",
                  {{"context", page}, {"url", url}, {"wait", "interactive"}});
    co_return;
  } catch (const RuntimeError& error) {
    failure = error.what();
  }
  throw RuntimeError(fmt::format("navigation to {} failed: {}{}", http::url_for_display(url),
                                 failure, last_refusal_ ? " (" + *last_refusal_ + ")" : ""));
}

async::Task<void> FirefoxBrowser::wait_for_network_idle(std::string page) {
  const auto busy = [this, &page] {
    const auto first = in_flight_.lower_bound({page, std::string()});
    return first != in_flight_.end() && first->first == page;
  };
  for (;;) {
    Value message;
    if (busy()) {
      message = co_await next_message();
    } else {
      try {
        message = co_await async::wait_for(next_message(), 500.0);
      } catch (const TimeoutError&) {
        co_return;
      }
    }
    if (text_of(message, "type") == "event") co_await handle_event(std::move(message));
  }
}

async::Task<std::string> FirefoxBrowser::content(std::string page) {
  const Value evaluated = co_await call(
      "script.evaluate",
      {{"expression", kContentScript}, {"target", {{"context", page}}}, {"awaitPromise", false}});
  if (text_of(evaluated, "type") != "success" || !evaluated.contains("result")) {
    throw RuntimeError("the page's content could not be read");
  }
  co_return text_of(evaluated["result"], "value");
}

async::Task<void> FirefoxBrowser::close() {
  if (!child_.returncode()) {
    try {
      if (socket_) co_await send("browser.close", Value::object());
      co_await async::wait_for(child_.wait(), 5000.0);
    } catch (const std::exception&) {
      // It did not go in time, or its connection is already gone: it is ended below.
    }
    if (!child_.returncode()) co_await child_.stop(2000.0);
  }
  socket_.reset();
  co_await proxy_.stop();
  co_await profile_->remove();
}

async::Task<Value> FirefoxBrowser::call(std::string method, Value params) {
  co_return co_await async::wait_for(exchange(std::move(method), std::move(params)),
                                     options_.command_timeout_ms);
}

async::Task<Value> FirefoxBrowser::exchange(std::string method, Value params) {
  co_await send(method, std::move(params));
  const long long id = last_id_;
  for (;;) {
    Value message = co_await next_message();
    if (text_of(message, "type") == "event") {
      co_await handle_event(std::move(message));
      continue;
    }
    // Replies to commands sent without waiting are of no further interest.
    if (!message.contains("id") || message["id"] != id) continue;
    if (text_of(message, "type") == "error") {
      throw RuntimeError(fmt::format("the browser refused {}: {}: {}", method,
                                     text_of(message, "error"), text_of(message, "message")));
    }
    co_return message.contains("result") ? std::move(message["result"]) : Value::object();
  }
}

async::Task<void> FirefoxBrowser::send(std::string method, Value params) {
  const Value message = {
      {"id", ++last_id_}, {"method", std::move(method)}, {"params", std::move(params)}};
  co_await socket_->send_text(message.dump());
}

async::Task<Value> FirefoxBrowser::next_message() {
  const std::string text = co_await socket_->receive();
  co_return json_loads(text);
}

async::Task<void> FirefoxBrowser::handle_event(Value message) {
  const std::string method = text_of(message, "method");
  const Value params = message.contains("params") ? std::move(message["params"]) : Value::object();
  const std::string page = text_of(params, "context");
  const Value details = params.contains("request") ? params["request"] : Value::object();
  const std::string request = text_of(details, "request");
  const bool blocked = params.value("isBlocked", false);
  if (method == "network.beforeRequestSent") {
    if (!page.empty()) in_flight_.emplace(page, request);
    if (!blocked) co_return;
    const std::optional<std::string> refusal = co_await refusal_of(
        *options_.guard, text_of(details, "url"), {.through_proxy = options_.proxy.has_value()});
    if (refusal) {
      last_refusal_ = refusal;
      co_await send("network.failRequest", {{"request", request}});
    } else {
      co_await send("network.continueRequest", {{"request", request}});
    }
  } else if (method == "network.responseCompleted" || method == "network.fetchError") {
    in_flight_.erase({page, request});
  } else if (method == "network.authRequired" && blocked) {
    const bool from_proxy =
        params.contains("response") && params["response"].value("status", 0) == 407;
    if (from_proxy && options_.proxy && options_.proxy->credentials) {
      co_await send("network.continueWithAuth",
                    {{"request", request},
                     {"action", "provideCredentials"},
                     {"credentials",
                      {{"type", "password"},
                       {"username", options_.proxy->credentials->first},
                       {"password", options_.proxy->credentials->second}}}});
    } else {
      co_await send("network.continueWithAuth", {{"request", request}, {"action", "cancel"}});
    }
  }
}

}  // namespace korvel::infrastructure::web::internal
