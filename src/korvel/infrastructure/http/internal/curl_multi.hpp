// The loop's one curl multi handle, driven by the loop's readiness watches and timers: curl says
// which sockets and which time-out it waits for, the loop calls back when one is due, and curl
// moves every transfer on. Finished transfers are handed back to their owner.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/list.hpp"
#include "korvel/host/hash_tables.hpp"

namespace korvel::infrastructure::http::internal {

class Transfer;

class CurlMulti {
 public:
  explicit CurlMulti(async::EventLoop& loop);
  // Lets go of the transfers that still exist (a stream kept past its loop): each leaves curl now
  // and, when destroyed later, frees its own easy handle without this service.
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  async::EventLoop& loop() noexcept { return loop_; }

  // An easy handle with default options: a reset one that a finished transfer gave back, or a new
  // one. Raises RuntimeError when curl cannot make one.
  CURL* take_easy();
  // Takes back the easy handle of a destroyed transfer, for reuse: at once when it is out of the
  // multi handle, else once it has left (see remove).
  void give_back(CURL* easy) noexcept;

  // Counts `transfer` among this service's until it is destroyed (see ~CurlMulti).
  void enlist(Transfer& transfer) noexcept { transfers_.push_back(transfer); }

  // Starts `transfer` (its easy handle carries it as CURLINFO_PRIVATE).
  void add(Transfer& transfer);
  // Stops `transfer`; its connection is closed unless it was idle. From inside a call into curl (a
  // host part one of curl's callbacks called cancelled a task), it leaves curl once that call has
  // returned: curl may still be using it.
  void remove(Transfer& transfer) noexcept;
  // Lets curl go on with the paused `transfer` (it may hand the held bytes back at once). Not
  // from a curl callback.
  void resume(Transfer& transfer) noexcept;

 private:
  // Counts a call into curl while it lasts; the outermost one, as it ends, takes out of curl the
  // transfers stopped inside it.
  class CurlCall {
   public:
    explicit CurlCall(CurlMulti& multi) noexcept : multi_(multi) { ++multi_.calls_; }
    CurlCall(const CurlCall&) = delete;
    CurlCall& operator=(const CurlCall&) = delete;
    ~CurlCall();

   private:
    CurlMulti& multi_;
  };

  // Curl's callbacks never let an exception cross curl's frames.
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);

  // Lets curl act on `fd` (or on its time-outs), then hands back what has finished.
  void drive(curl_socket_t fd, int events);
  // Watches `fd` for what curl wants; raises what the loop raises, the watches so far kept.
  void watch(curl_socket_t fd, int what);
  // Fails the transfers whose socket the loop refused to watch; after each call into curl.
  void fail_unwatched() noexcept;

  async::EventLoop& loop_;
  CURLM* multi_;
  async::TimerHandle timer_;
  // What each socket is watched for now (CURL_POLL_IN / CURL_POLL_OUT bits).
  host::HashMap<curl_socket_t, int> watched_;
  // Easy handles kept for reuse: a new one costs more than a reset.
  std::vector<CURL*> spare_;
  async::internal::IntrusiveList<Transfer> transfers_;
  // Calls into curl under way, and the easy handles stopped inside them.
  int calls_ = 0;
  std::vector<CURL*> stopped_;
  // Transfers in curl and not stopped: room for each of them is kept in `stopped_`.
  std::size_t running_ = 0;
  // Transfers marked as unwatched since fail_unwatched last looked.
  std::size_t unwatched_ = 0;
  bool failing_unwatched_ = false;
};

}  // namespace korvel::infrastructure::http::internal
