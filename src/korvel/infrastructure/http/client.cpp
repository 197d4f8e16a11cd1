#include "korvel/infrastructure/http/client.hpp"

#include "korvel/infrastructure/http/internal/transfer.hpp"

namespace korvel::infrastructure::http {

namespace {

using internal::Transfer;

// The body of a stream. The transfer is a parameter, so it lives in the generator's frame from the
// start: destroying the generator, started or not, ends the transfer.
async::Generator<std::string> body_chunks(std::unique_ptr<Transfer> transfer) {
  while (true) {
    std::string chunk = co_await transfer->next_chunk();
    if (chunk.empty()) co_return;
    co_yield std::move(chunk);
  }
}

}  // namespace

async::Task<HttpResponse> HttpClient::request(HttpRequest request) const {
  std::unique_ptr<Transfer> transfer = Transfer::start(std::move(request), Transfer::Mode::whole);
  co_await transfer->done();
  co_return transfer->take_response();
}

async::Task<HttpStream> HttpClient::stream(HttpRequest request) const {
  std::unique_ptr<Transfer> transfer = Transfer::start(std::move(request), Transfer::Mode::stream);
  co_await transfer->head();
  const int status = transfer->status();
  Headers headers = transfer->headers();
  std::string url = transfer->url();
  const bool retry_safe = transfer->retry_safe();
  co_return HttpStream{.status = status,
                       .headers = std::move(headers),
                       .url = std::move(url),
                       .body = HttpBody(body_chunks(std::move(transfer)), retry_safe)};
}

}  // namespace korvel::infrastructure::http
