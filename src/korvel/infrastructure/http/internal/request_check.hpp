// The checks a request passes before curl sees it.
#pragma once

#include "korvel/infrastructure/http/request.hpp"

namespace korvel::infrastructure::http::internal {

// Refuses a scheme other than http/https (HttpRefusedError) and caller text that would change
// the request's shape, such as a line break in a header value adding header fields (ValueError).
// Messages name the offending header or cookie, never its value: it may be a credential.
void check_request(const HttpRequest& request);

}  // namespace korvel::infrastructure::http::internal
