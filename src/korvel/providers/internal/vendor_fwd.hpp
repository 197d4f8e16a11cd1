// What a vendor provider's header names of the HTTP side without pulling it in.
#pragma once

namespace korvel::infrastructure::http {
class HttpClient;
}  // namespace korvel::infrastructure::http

namespace korvel::providers::internal {
class VendorTransport;
}  // namespace korvel::providers::internal
