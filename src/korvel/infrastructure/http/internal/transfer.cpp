#include "korvel/infrastructure/http/internal/transfer.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/http/internal/curl_multi.hpp"
#include "korvel/infrastructure/http/internal/request_check.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::infrastructure::http::internal {

namespace {

// Unread stream bytes beyond which curl is paused until the consumer catches up.
constexpr std::size_t kStreamHighWater = 64 * 1024;

// Curl counts a connection's idle time in whole seconds and drops one idle for longer than this:
// a request sent on a reused connection finds it idle for less than 2 s.
constexpr long kMostIdleSecondsForUnsafe = 1;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Methods whose effect on the server is the same however often a request is received.
bool is_idempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS" || method == "TRACE";
}

}  // namespace

std::unique_ptr<Transfer> Transfer::start(HttpRequest request, Mode mode) {
  check_request(request);
  auto& multi = async::current_loop().service<CurlMulti>();
  std::unique_ptr<Transfer> transfer(new Transfer(std::move(request), mode, multi));
  transfer->configure();
  multi.add(*transfer);
  transfer->in_multi_ = true;
  return transfer;
}

Transfer::Transfer(HttpRequest request, Mode mode, CurlMulti& multi)
    : request_(std::move(request)),
      mode_(mode),
      multi_(multi),
      retry_safe_(request_.retry_safe || is_idempotent(request_.method)) {
  multi_.enlist(*this);
}

Transfer::~Transfer() {
  read_timer_.cancel();
  if (linked()) {
    stop();
    if (easy_ != nullptr) {
      // Curl may hold the handle until its call under way returns (a host part called inside it
      // dropped a stream): it keeps nothing of this object, and its callbacks find no transfer.
      curl_easy_setopt(easy_, CURLOPT_PRIVATE, static_cast<void*>(nullptr));
      curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      multi_.give_back(easy_);
    }
  } else if (easy_ != nullptr) {
    curl_easy_cleanup(easy_);  // the multi handle went with the loop: the handle is ours alone
  }
  curl_slist_free_all(header_list_);
}

void Transfer::let_go_of_service() noexcept {
  // Ended here, so that nothing of the service is touched again (its read timer would fire on a
  // loop run anew, a read would wait for what curl no longer moves): a read of what came fails.
  std::exception_ptr error;
  try {
    error = failure(HttpConnectionError(
        fmt::format("{}: the event loop's HTTP client shut down before the exchange ended; "
                    "run the exchange again on the loop now running",
                    describe())));
  } catch (...) {
    error = std::current_exception();
  }
  fail(std::move(error));
}

void Transfer::configure() {
  easy_ = multi_.take_easy();
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const std::string& method = request_.method;
  const bool sends_body =
      !request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    // Curl's own copy: a transfer destroyed inside a call into curl (a host policy dropping a
    // stream whose body is still going out) leaves curl sending from it until the call returns.
    // The request's copy is let go of, so the body is held once.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.body.size()));
    if (curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, request_.body.data()) != CURLE_OK) {
      throw std::bad_alloc();
    }
    request_.body = std::string();
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  for (const auto& [name, value] : request_.headers) {
    // "Name;" is curl's spelling of a field sent with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // Curl would add a form content type to any body, and make larger bodies wait for a
  // "100 Continue" that many servers never send.
  if (sends_body && !request_.headers.contains("Content-Type")) {
    header_list_ = curl_slist_append(header_list_, "Content-Type:");
  }
  if (!request_.headers.contains("Expect"))
    header_list_ = curl_slist_append(header_list_, "Expect:");
  if (!request_.cookies.empty()) {
    // A caller-set Cookie field goes only to the request's own host and port: curl drops it on a
    // redirect elsewhere.
    std::string cookie = "Cookie: ";
    for (const auto& [name, value] : request_.cookies) {
      if (cookie.size() > 8) cookie += "; ";
      cookie += name + "=" + value;
    }
    header_list_ = curl_slist_append(header_list_, cookie.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, easy_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, easy_);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, easy_);
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket_made);
  curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, easy_);
  if (request_.address_policy) {
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, easy_);
  }

  if (request_.connect_timeout_ms > 0) {
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, request_.connect_timeout_ms)));
  }
  if (request_.timeout_ms > 0) {
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max(1.0, request_.timeout_ms)));
  }
  // A server closes a connection idle past its keep-alive time-out, and may do so while the next
  // request is being written on it: that request fails with nothing known of its fate. One that
  // is not safe to send twice goes out only on a connection idle for less than this.
  if (!retry_safe_) curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, kMostIdleSecondsForUnsafe);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(request_.max_redirects));
  curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request_.max_response_bytes));
  if (request_.proxy) curl_easy_setopt(easy_, CURLOPT_PROXY, request_.proxy->c_str());
}

async::Task<void> Transfer::head() {
  while (!head_ready_ && !ended_) co_await wait();
  if (!head_ready_ && failure_) std::rethrow_exception(failure_);
}

async::Task<void> Transfer::done() {
  while (!ended_) co_await wait();
  if (failure_) std::rethrow_exception(failure_);
}

async::Task<std::string> Transfer::next_chunk() {
  while (body_.empty() && !ended_) co_await wait();
  if (!body_.empty()) {
    std::string chunk = std::exchange(body_, std::string());
    if (paused_ && !ended_) {
      // Curl hands the bytes it held back again, possibly from inside this call.
      paused_ = false;
      last_received_ = multi_.loop().time();
      multi_.resume(*this);
    }
    co_return chunk;
  }
  if (failure_) std::rethrow_exception(failure_);
  co_return std::string();
}

async::Task<void> Transfer::wait() {
  async::Completion<void> woken;
  woken.on_cancel([this] {
    // The waiting task has gone: nothing may reach it any more.
    waiter_.reset();
    fail(failure(HttpError(fmt::format("{}: aborted, its task was cancelled", describe()))));
  });
  waiter_ = woken;
  co_await woken;
}

void Transfer::wake() noexcept {
  if (!waiter_) return;
  async::Completion<void> woken = std::move(*waiter_);
  waiter_.reset();
  woken.complete();
}

void Transfer::stop() noexcept {
  if (!in_multi_) return;
  in_multi_ = false;
  multi_.remove(*this);
}

void Transfer::socket_unwatched(std::exception_ptr error) noexcept {
  unwatched_ = true;
  callback_failure_ = std::move(error);
}

void Transfer::fail_if_unwatched() noexcept {
  if (std::exchange(unwatched_, false)) fail(callback_failure_);
}

void Transfer::fail(std::exception_ptr error) {
  if (ended_) return;
  stop();
  read_timer_.cancel();
  ended_ = true;
  failure_ = std::move(error);
  wake();
}

void Transfer::finished(CURLcode result) {
  in_multi_ = false;
  ended_ = true;
  read_timer_.cancel();
  if (result != CURLE_OK) {
    failure_ = callback_failure_ ? callback_failure_ : refusal_ ? refusal_ : error_for(result);
  } else if (!head_ready_) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    head_ready_ = true;
  }
  wake();
}

std::string Transfer::url() const {
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  return effective != nullptr ? std::string(effective) : request_.url;
}

HttpResponse Transfer::take_response() {
  return HttpResponse{.status = status_,
                      .headers = std::move(headers_),
                      .body = std::move(body_),
                      .url = url(),
                      .retry_safe = retry_safe_};
}

std::string Transfer::describe() const {
  return fmt::format("{} {}", request_.method, url_for_display(request_.url));
}

template <class Error>
std::exception_ptr Transfer::failure(Error error) const {
  error.with_delivery(may_have_been_delivered(), retry_safe_);
  return std::make_exception_ptr(std::move(error));
}

long Transfer::counted_request_bytes() const {
  long bytes = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &bytes);
  return bytes;
}

void Transfer::end_sending() {
  if (!sending_from_) return;
  last_sending_bytes_ = counted_request_bytes() - *sending_from_;
  sending_from_.reset();
  sent_before_ += last_sending_bytes_;
}

long Transfer::written() const {
  if (!sending_from_) return sent_before_;
  // Curl counts body bytes sent after the head apart, for the sending under way only.
  curl_off_t body_bytes = 0;
  curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
  return sent_before_ + (counted_request_bytes() - *sending_from_) + static_cast<long>(body_bytes);
}

bool Transfer::may_have_been_delivered() const { return answer_began_ || written() > 0; }

bool Transfer::may_send() {
  // Curl asks before every sending: the first, a followed redirect's (an answer began since the
  // one before), or its own sending again after the reused connection the request went out on
  // closed before a byte of answer.
  const bool again = sends_++ > 0 && !answer_began_since_send_;
  answer_began_since_send_ = false;
  end_sending();
  sending_from_ = counted_request_bytes();
  // A connection that closed before it took a byte of the request delivered nothing.
  if (retry_safe_ || !again || last_sending_bytes_ == 0) return true;
  callback_failure_ = failure(HttpConnectionError(
      fmt::format("{}: the connection closed after the request was sent and before its answer "
                  "began; the server may have acted on it, so it is not sent again",
                  describe())));
  return false;
}

std::exception_ptr Transfer::error_for(CURLcode result) const {
  // curl's own text may quote the URL or the proxy, credentials and all; the secrets of both are
  // hidden at once, as hiding one first may break the other's copy.
  std::string detail =
      without_url_secrets(error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result),
                          {request_.url, request_.proxy.value_or("")});
  const std::string what = fmt::format("{}: {}", describe(), detail);
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      if (!connected_) {
        return failure(HttpTimeoutError(
            TimeoutKind::connect, fmt::format("{}: no connection within {} ms (connect_timeout_ms)",
                                              describe(), request_.connect_timeout_ms)));
      }
      return failure(HttpTimeoutError(
          TimeoutKind::total,
          fmt::format("{}: not done within {} ms (timeout_ms)", describe(), request_.timeout_ms)));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return failure(HttpRefusedError(what));
    case CURLE_FILESIZE_EXCEEDED:
      return failure(HttpProtocolError(
          fmt::format("{}: the response is larger than {} bytes (max_response_bytes)", describe(),
                      request_.max_response_bytes)));
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return failure(HttpProtocolError(what));
    default:
      return failure(HttpConnectionError(what));
  }
}

bool Transfer::count_received(std::size_t bytes) {
  last_received_ = multi_.loop().time();
  received_ += bytes;
  if (received_ <= request_.max_response_bytes) return true;
  callback_failure_ = failure(
      HttpProtocolError(fmt::format("{}: the response is larger than {} bytes (max_response_bytes)",
                                    describe(), request_.max_response_bytes)));
  return false;
}

Transfer* Transfer::of(CURL* easy) noexcept {
  Transfer* transfer = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
  return transfer;
}

template <class Result, class Body>
Result Transfer::in_callback(void* easy, Result stop, Body body) noexcept {
  // Ended or destroyed inside this call into curl (a host part cancelled its task or dropped its
  // stream): curl lets go of it once the call returns, and nothing more of the exchange is done
  // meanwhile.
  Transfer* transfer = of(static_cast<CURL*>(easy));
  if (transfer == nullptr || transfer->ended_) return stop;
  try {
    return body(*transfer);
  } catch (...) {
    transfer->callback_failure_ = std::current_exception();
    return stop;
  }
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* easy) {
  return in_callback(easy, std::size_t{0}, [&](Transfer& transfer) -> std::size_t {
    const std::size_t bytes = size * count;
    if (!transfer.header_line(std::string_view(data, bytes))) return 0;
    return bytes;
  });
}

bool Transfer::header_line(std::string_view raw) {
  answer_began_ = true;
  answer_began_since_send_ = true;
  if (raw.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx, a redirect hop, the final one).
    fields_.clear();
    received_ = 0;
  }
  if (!count_received(raw.size())) return false;
  if (raw.starts_with("HTTP/")) return true;
  const std::string_view line = trim(raw);
  if (!line.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
    // An obsolete continuation of the previous field's value.
    if (!fields_.empty()) fields_.back().second += " " + std::string(line);
    return true;
  }
  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      fields_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return true;
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  status_ = static_cast<int>(status);
  headers_ = Headers();
  for (auto& [name, value] : fields_) headers_.add(std::move(name), std::move(value));
  fields_.clear();
  const bool interim = status_ < 200;
  const bool followed =
      request_.follow_redirects && is_followed_redirect(status_) && headers_.contains("Location");
  if (!interim && !followed && !head_ready_) {
    head_ready_ = true;
    wake();
  }
  return true;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* easy) {
  return in_callback(easy, std::size_t{0}, [&](Transfer& transfer) -> std::size_t {
    const std::size_t bytes = size * count;
    if (transfer.mode_ == Mode::stream && transfer.body_.size() >= kStreamHighWater) {
      transfer.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!transfer.count_received(bytes)) return 0;
    transfer.body_.append(data, bytes);
    if (transfer.mode_ == Mode::stream) {
      transfer.head_ready_ = true;
      transfer.wake();
    }
    return bytes;
  });
}

bool Transfer::allowed(const ConnectAddress& to) {
  if (!request_.address_policy) return true;
  bool allows = false;
  try {
    allows = request_.address_policy->allows(to);
  } catch (...) {
    // A policy that cannot answer (its store is down, say) allows nothing.
    HttpRefusedError refused(fmt::format(
        "{}: the address policy failed on a connection to {} port {}", describe(), to.ip, to.port));
    refused.with_cause(std::current_exception());
    refusal_ = failure(std::move(refused));
    return false;
  }
  // A policy that ended the exchange (cancelled its task) leaves nothing more of it to send.
  if (allows) return !ended_;
  refusal_ = failure(HttpRefusedError(fmt::format(
      "{}: the address policy refused a connection to {} port {}", describe(), to.ip, to.port)));
  return false;
}

curl_socket_t Transfer::on_open_socket(void* easy, curlsocktype, curl_sockaddr* address) {
  return in_callback(easy, CURL_SOCKET_BAD,
                     [&](Transfer& transfer) { return transfer.open_socket(*address); });
}

curl_socket_t Transfer::open_socket(const curl_sockaddr& address) {
  ConnectAddress to;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    const auto* ip4 = reinterpret_cast<const sockaddr_in*>(&address.addr);
    inet_ntop(AF_INET, &ip4->sin_addr, text, sizeof text);
    to = {.ip = text, .port = ntohs(ip4->sin_port)};
  } else if (address.family == AF_INET6) {
    const auto* ip6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
    inet_ntop(AF_INET6, &ip6->sin6_addr, text, sizeof text);
    to = {.ip = text, .port = ntohs(ip6->sin6_port)};
  } else {
    to = {.ip = fmt::format("<address family {}>", address.family)};
  }
  if (!allowed(to)) return CURL_SOCKET_BAD;
  return socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
}

int Transfer::on_connected(void* easy, char* primary_ip, char*, int primary_port, int) {
  return in_callback(easy, CURL_PREREQFUNC_ABORT, [&](Transfer& transfer) {
    return transfer.about_to_send(primary_ip, primary_port);
  });
}

int Transfer::about_to_send(const char* primary_ip, int primary_port) {
  connected_ = true;
  // Reused connections are asked about too: an earlier request may have opened one to an
  // address this request's policy refuses.
  if (!allowed({.ip = primary_ip, .port = static_cast<std::uint16_t>(primary_port)})) {
    return CURL_PREREQFUNC_ABORT;
  }
  if (!may_send()) return CURL_PREREQFUNC_ABORT;
  // The request goes out on this connection: a refusal of an address curl tried before it and
  // moved past is not how the exchange ends.
  refusal_ = nullptr;
  if (request_.read_timeout_ms > 0 && !read_timer_armed_) {
    read_timer_armed_ = true;
    last_received_ = multi_.loop().time();
    arm_read_timer(request_.read_timeout_ms);
  }
  return CURL_PREREQFUNC_OK;
}

int Transfer::on_socket_made(void* easy, curl_socket_t, curlsocktype) {
  // A new connection: the sending before it, if any, has ended, and what curl counts from here
  // until the request goes out is the connection's own (a proxy's CONNECT).
  Transfer* transfer = of(static_cast<CURL*>(easy));
  if (transfer != nullptr) transfer->end_sending();
  return CURL_SOCKOPT_OK;
}

void Transfer::arm_read_timer(double delay_ms) {
  read_timer_ = multi_.loop().call_later(delay_ms, [this] { read_timer_fired(); });
}

void Transfer::read_timer_fired() {
  if (ended_) return;
  const double now = multi_.loop().time();
  if (paused_) last_received_ = now;  // the consumer, not the peer, is behind
  const double idle = now - last_received_;
  if (idle < request_.read_timeout_ms) {
    arm_read_timer(request_.read_timeout_ms - idle);
    return;
  }
  fail(failure(HttpTimeoutError(
      TimeoutKind::read, fmt::format("{}: nothing received for {} ms (read_timeout_ms)", describe(),
                                     request_.read_timeout_ms))));
}

}  // namespace korvel::infrastructure::http::internal
