#include "korvel/infrastructure/http/internal/curl_multi.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/internal/transfer.hpp"

namespace korvel::infrastructure::http::internal {

namespace {

void initialise_curl_once() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw RuntimeError("libcurl could not be initialised");
}

}  // namespace

CurlMulti::CurlMulti(async::EventLoop& loop) : loop_(loop) {
  initialise_curl_once();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw RuntimeError("libcurl could not create a multi handle");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
  while (Transfer* transfer = transfers_.pop_front()) transfer->let_go_of_service();
  for (CURL* easy : spare_) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi_);
  timer_.cancel();
  for (const auto& [fd, what] : watched_) {
    if (what & CURL_POLL_IN) loop_.remove_reader(fd);
    if (what & CURL_POLL_OUT) loop_.remove_writer(fd);
  }
}

CURL* CurlMulti::take_easy() {
  if (spare_.empty()) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) throw RuntimeError("libcurl could not create a transfer");
    return easy;
  }
  CURL* easy = spare_.back();
  spare_.pop_back();
  return easy;
}

void CurlMulti::give_back(CURL* easy) noexcept {
  // Stopped inside the call into curl under way, which still holds it: taken back as it leaves.
  if (std::find(stopped_.begin(), stopped_.end(), easy) != stopped_.end()) return;
  // A handful covers a loop's steady traffic; a burst of transfers does not stay cached.
  constexpr std::size_t kMostSpare = 16;
  if (spare_.size() >= kMostSpare) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  spare_.push_back(easy);
}

CurlMulti::CurlCall::~CurlCall() {
  if (multi_.calls_ > 1) {
    --multi_.calls_;
    return;
  }
  // Still counted while the stopped transfers leave: curl may call back as they do.
  while (!multi_.stopped_.empty()) {
    CURL* easy = multi_.stopped_.back();
    multi_.stopped_.pop_back();
    curl_multi_remove_handle(multi_.multi_, easy);
    if (Transfer::of(easy) == nullptr) multi_.give_back(easy);  // its transfer is gone
  }
  --multi_.calls_;
}

void CurlMulti::add(Transfer& transfer) {
  stopped_.reserve(stopped_.size() + running_ + 1);
  const CurlCall call(*this);
  const CURLMcode added = curl_multi_add_handle(multi_, transfer.easy());
  if (added != CURLM_OK) {
    throw RuntimeError(std::string("libcurl refused a transfer: ") + curl_multi_strerror(added));
  }
  ++running_;
}

void CurlMulti::remove(Transfer& transfer) noexcept {
  --running_;
  if (calls_ > 0) {
    stopped_.push_back(transfer.easy());  // room kept as the transfer was added
    return;
  }
  {
    const CurlCall call(*this);
    curl_multi_remove_handle(multi_, transfer.easy());
  }
  fail_unwatched();
}

void CurlMulti::resume(Transfer& transfer) noexcept {
  {
    const CurlCall call(*this);
    curl_easy_pause(transfer.easy(), CURLPAUSE_CONT);
  }
  fail_unwatched();
}

int CurlMulti::on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
  auto* multi = static_cast<CurlMulti*>(self);
  try {
    multi->watch(fd, what);
  } catch (...) {
    // What the loop refused (memory, the system's watch limit) stays out of curl's frames. The
    // socket's transfer would never move: it fails once curl's call returns (-1 here would end
    // every transfer of the multi handle, and the handle with them).
    Transfer* transfer = easy != nullptr ? Transfer::of(easy) : nullptr;
    if (transfer != nullptr) {
      transfer->socket_unwatched(std::current_exception());
      ++multi->unwatched_;
    }
  }
  return 0;
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* multi = static_cast<CurlMulti*>(self);
  if (timeout_ms < 0) {
    multi->timer_.cancel();
    return 0;
  }
  try {
    async::TimerHandle timer = multi->loop_.call_later(
        static_cast<double>(timeout_ms), [multi] { multi->drive(CURL_SOCKET_TIMEOUT, 0); });
    multi->timer_.cancel();
    multi->timer_ = std::move(timer);
  } catch (...) {
    // Memory ran out; nothing may cross curl's frames. The timer set before stays: when it fires
    // curl is driven and asks for its time-out again.
  }
  return 0;
}

void CurlMulti::watch(curl_socket_t fd, int what) {
  const int wanted = what == CURL_POLL_REMOVE ? 0 : what;
  auto found = watched_.find(fd);
  if (found == watched_.end()) {
    if (wanted == 0) return;
    found = watched_.try_emplace(fd, 0).first;
  }
  int& current = found->second;
  if (!(wanted & CURL_POLL_IN) && (current & CURL_POLL_IN)) {
    loop_.remove_reader(fd);
    current &= ~CURL_POLL_IN;
  }
  if (!(wanted & CURL_POLL_OUT) && (current & CURL_POLL_OUT)) {
    loop_.remove_writer(fd);
    current &= ~CURL_POLL_OUT;
  }
  // `current` says what is watched at every step, so a watch the loop refuses leaves it true.
  if ((wanted & CURL_POLL_IN) && !(current & CURL_POLL_IN)) {
    loop_.add_reader(fd, [this, fd] { drive(fd, CURL_CSELECT_IN); });
    current |= CURL_POLL_IN;
  }
  if ((wanted & CURL_POLL_OUT) && !(current & CURL_POLL_OUT)) {
    loop_.add_writer(fd, [this, fd] { drive(fd, CURL_CSELECT_OUT); });
    current |= CURL_POLL_OUT;
  }
  if (current == 0) watched_.erase(found);
}

void CurlMulti::drive(curl_socket_t fd, int events) {
  {
    const CurlCall call(*this);
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = Transfer::of(message->easy_handle);
    const CURLcode result = message->data.result;
    {
      const CurlCall call(*this);
      curl_multi_remove_handle(multi_, message->easy_handle);
    }
    --running_;
    transfer->finished(result);
  }
  fail_unwatched();
}

void CurlMulti::fail_unwatched() noexcept {
  // Failing one takes it out of curl, which may come back here: the outermost call does the work.
  if (unwatched_ == 0 || failing_unwatched_) return;
  failing_unwatched_ = true;
  while (unwatched_ > 0) {
    unwatched_ = 0;
    transfers_.for_each([](Transfer& transfer) { transfer.fail_if_unwatched(); });
  }
  failing_unwatched_ = false;
}

}  // namespace korvel::infrastructure::http::internal
