// One HTTP exchange on the loop's multi handle: the curl easy handle set up from an HttpRequest,
// the response as it arrives, the read time-out, and the waits of the task that owns it.
//
// The owner (a request's coroutine, a stream's body generator) holds it by unique_ptr; destroying
// it removes the transfer from curl at once (inside a call into curl, once that call returned).
// Curl's callbacks only record what arrived and wake the waiting task through the loop: no task
// code ever runs inside curl. A transfer may outlive its loop (a stream kept past it): the loop's
// multi handle lets go of it as it goes, and the transfer's destruction then touches nothing of
// either.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/completion.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/list.hpp"
#include "korvel/async/task.hpp"
#include "korvel/infrastructure/http/request.hpp"
#include "korvel/infrastructure/http/response.hpp"

namespace korvel::infrastructure::http::internal {

class CurlMulti;

// Linked into the multi handle's transfers from its creation until it is destroyed or the multi
// handle lets go of it.
class Transfer : public async::internal::ListNode {
 public:
  // whole: the body is gathered for one HttpResponse; stream: it is handed out in chunks, and
  // curl is paused while too much waits unread.
  enum class Mode { whole, stream };

  // Checks the request (ValueError for a method or header that would break the request line,
  // HttpRefusedError for a scheme other than http/https) and starts it on the loop's multi handle.
  static std::unique_ptr<Transfer> start(HttpRequest request, Mode mode);

  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Waits until the final response head has arrived (or the exchange ended); raises its failure.
  async::Task<void> head();
  // Waits until the exchange has ended; raises its failure.
  async::Task<void> done();
  // The next body bytes; "" once the body has ended. Raises the failure after the bytes that came
  // before it.
  async::Task<std::string> next_chunk();

  int status() const noexcept { return status_; }
  const Headers& headers() const noexcept { return headers_; }
  // The URL the response came from.
  std::string url() const;
  // Whether the request is safe to send twice: an idempotent method or the caller's mark.
  bool retry_safe() const noexcept { return retry_safe_; }
  HttpResponse take_response();

  CURL* easy() const noexcept { return easy_; }
  // The transfer `easy` carries; none once it was destroyed while curl still held the handle.
  static Transfer* of(CURL* easy) noexcept;
  // Called by the multi handle once curl has ended the exchange (the handle is out of it already).
  void finished(CURLcode result);
  // Called by the multi handle when the loop refused to watch the exchange's socket, inside a curl
  // call: `error` becomes the exchange's failure once fail_if_unwatched is called after it.
  void socket_unwatched(std::exception_ptr error) noexcept;
  void fail_if_unwatched() noexcept;
  // Called by the multi handle as it is destroyed with its loop (already unlinked): the exchange
  // leaves curl and ends now, failing what reads it later with HttpConnectionError, and the easy
  // handle is later freed here instead of given back.
  void let_go_of_service() noexcept;

 private:
  Transfer(HttpRequest request, Mode mode, CurlMulti& multi);

  void configure();
  // Stops the exchange with `error` (a time-out, a cap, a refusal found outside curl's result).
  void fail(std::exception_ptr error);
  void stop() noexcept;
  void wake() noexcept;
  // Waits for the next wake(); the transfer is aborted when the waiting task is cancelled.
  async::Task<void> wait();

  std::exception_ptr error_for(CURLcode result) const;
  // `error` as the exchange's failure, saying whether the request may have been delivered.
  template <class Error>
  std::exception_ptr failure(Error error) const;
  bool may_have_been_delivered() const;
  // The request's own bytes written so far, on every connection it went out on.
  long written() const;
  // Curl's count of written request bytes, which also holds every CONNECT request that opened a
  // proxy tunnel for the transfer.
  long counted_request_bytes() const;
  // Ends the sending under way, if any.
  void end_sending();
  // Asked before every sending of the request; false when curl would send again, on a new
  // connection, a request that is not safe to send twice and went out on a reused connection
  // that closed before its answer began.
  bool may_send();
  std::string describe() const;

  // Curl's callbacks, each given the easy handle (its transfer found through `of`). Each runs its
  // body on the transfer through in_callback: what the body raises (a host's address policy,
  // memory running out) must not cross curl's frames, which would leave curl inside its own call
  // and the exchange never ending. It becomes the exchange's failure instead, and curl is told to
  // stop the exchange with `stop`; the easy handle stays usable.
  template <class Result, class Body>
  static Result in_callback(void* easy, Result stop, Body body) noexcept;
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* easy);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* easy);
  static curl_socket_t on_open_socket(void* easy, curlsocktype purpose, curl_sockaddr* address);
  static int on_connected(void* easy, char* primary_ip, char* local_ip, int primary_port,
                          int local_port);
  static int on_socket_made(void* easy, curl_socket_t socket, curlsocktype purpose);

  bool header_line(std::string_view line);
  // A socket for a connection to `address`, or CURL_SOCKET_BAD when the policy refuses it.
  curl_socket_t open_socket(const curl_sockaddr& address);
  // Curl is about to send the request on a connection to `primary_ip`: a CURL_PREREQFUNC_ value.
  int about_to_send(const char* primary_ip, int primary_port);
  // Whether the request's policy allows `to`, and the exchange goes on after the policy's call (the
  // policy may cancel its task); a refusal (or the policy's own failure) is kept as the exchange's
  // failure unless the request then goes out on another connection.
  bool allowed(const ConnectAddress& to);
  // Received bytes count toward the response cap; false when it is passed.
  bool count_received(std::size_t bytes);
  void arm_read_timer(double delay_ms);
  void read_timer_fired();

  HttpRequest request_;
  Mode mode_;
  CurlMulti& multi_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};

  bool in_multi_ = false;
  bool connected_ = false;
  bool head_ready_ = false;
  bool ended_ = false;
  bool paused_ = false;
  bool read_timer_armed_ = false;
  bool unwatched_ = false;
  // Whether the server may act on the request twice without harm: computed once, from the method
  // and the caller's mark.
  bool retry_safe_ = false;
  // Connections the request was about to go out on (curl's pre-request calls), and whether an
  // answer began on the latest one or on any.
  int sends_ = 0;
  bool answer_began_since_send_ = false;
  bool answer_began_ = false;
  // A sending runs from a pre-request call (its connection, any proxy tunnel and TLS set up) to
  // the next one or to a new socket of the transfer, so a tunnel's CONNECT never counts as the
  // request's: curl's count when the sending under way began, the request bytes of those that
  // ended, and of the latest of them.
  std::optional<long> sending_from_;
  long sent_before_ = 0;
  long last_sending_bytes_ = 0;
  int status_ = 0;
  // The fields of the response head being received; they become headers_ at its end.
  std::vector<Headers::Field> fields_;
  Headers headers_;
  std::string body_;
  std::size_t received_ = 0;
  std::exception_ptr failure_;
  // A failure found inside a curl callback, reported when curl ends the exchange.
  std::exception_ptr callback_failure_;
  // The address policy's latest refusal, reported when curl ends the exchange before the request
  // went out on a connection after it.
  std::exception_ptr refusal_;

  std::optional<async::Completion<void>> waiter_;
  async::TimerHandle read_timer_;
  double last_received_ = 0;
};

}  // namespace korvel::infrastructure::http::internal
