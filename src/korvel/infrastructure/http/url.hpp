// URL helpers shared by the HTTP client and the web tools: splitting a URL reference into its
// parts, resolving a reference (a `Location` value, a link) against a base URL, and the form of a
// URL that is safe to show in errors and logs.
//
//   resolve_url("http://a/b/c/d;p?q", "../g");           // "http://a/b/g"
//   resolve_url("https://api.example/v1/x", "//cdn.example/y");  // "https://cdn.example/y"
//   url_for_display("https://user:pw@host/p?key=k#f");   // "https://host/p"
//
// References are handled as generic URI syntax: no percent-decoding, no case or port
// normalisation, no check that a host is well formed (curl refuses what it cannot speak).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/record.hpp"

namespace korvel::infrastructure::http {

// The five parts of a URL reference. An absent part differs from an empty one: "http://h?" has
// an empty query, "http://h" none.
struct UrlReference {
  std::optional<std::string> scheme{};
  std::optional<std::string> authority{};
  std::string path{};
  std::optional<std::string> query{};
  std::optional<std::string> fragment{};

  bool operator==(const UrlReference&) const = default;
};
BOOST_DESCRIBE_STRUCT(UrlReference, (), (scheme, authority, path, query, fragment))

// Splits any string into the parts of a URL reference (every string is one). A leading word
// before ':' counts as a scheme only when it is a valid scheme name.
UrlReference split_url(std::string_view reference);

// The reference written back from its parts.
std::string join_url(const UrlReference& parts);

// `reference` resolved against the absolute URL `base`, dot segments removed. Raises ValueError
// when `base` has no scheme.
std::string resolve_url(std::string_view base, std::string_view reference);

// `url` without user information, query or fragment: the form errors and logs show, since those
// parts may carry credentials. The authority ends at the first '/', '?' or '#' and its user
// information at its last '@', so the host shown is the one connected to
// ("https://h?to=a@b" shows "https://h"); text that is no URL ("1x://u:pw@h") loses its user
// information all the same. A password holding '/', '?' or '#' ends the authority early, so
// when in doubt what may be the rest of one is left out: an authority that is no host[:port]
// with an '@' after it ("http://u:pw?x@h" shows "http://"), and a path whose '@' has a ':'
// before it ("http://u:12/pw@h/x" shows "http://u:12"). A list of hosts ended by a '/' is shown
// when the path holds no such '@' ("postgresql://u:pw@h1:5432,h2:5433/db?x=a@b" shows
// "postgresql://h1:5432,h2:5433/db").
std::string url_for_display(std::string_view url);

// `text` (a message of a library the URLs went to: a request's and its proxy's) with each URL
// shown as `url_for_display` gives it, and every other copy of what that form leaves out as secret
// hidden as "***": the password of the user information, an authority left out whole, the possible
// password running into the path, and the query. The secrets of all the URLs are found in `text`
// as given before any is hidden, so one hidden never leaves part of another in view (a request's
// password "1" inside its proxy's "hunter12"); an empty URL hides nothing.
std::string without_url_secrets(std::string text, std::initializer_list<std::string_view> urls);
std::string without_url_secrets(std::string text, std::string_view url);

// The six parts of an address as the web tools read it (the address guard, the robots check, the
// page fetcher). Nothing is percent-decoded; only the scheme is lower-cased.
//
//   UrlParts parts = parse_url("HTTP://User@Example.COM:8080/a;p?q#f");
//   parts.scheme;      // "http"
//   parts.hostname();  // "example.com"
//   parts.port();      // 8080
//   parts.netloc = "proxy:3128";
//   unparse_url(parts);  // "http://proxy:3128/a;p?q#f"
struct UrlParts {
  std::string scheme{};  // lower case; "" when the address has none
  std::string netloc{};  // after "//" up to the next "/", "?" or "#"; "" without "//"
  std::string path{};    // up to "?" or "#", without the parameters
  std::string params{};  // after a ";" in the last path segment
  std::string query{};
  std::string fragment{};

  // The network location without user information and port, lower-cased, an IPv6 literal
  // without its brackets (its zone keeps its case); none when there is no host. A trailing "."
  // stays.
  std::optional<std::string> hostname() const;
  // The port the network location names, none when it names none. Raises ValueError when it is
  // not a decimal number from 0 to 65535.
  std::optional<int> port() const;

  bool operator==(const UrlParts&) const = default;
};
BOOST_DESCRIBE_STRUCT(UrlParts, (), (scheme, netloc, path, params, query, fragment))

// Splits `url` into its six parts. Raises ValueError when the network location holds an
// unbalanced "[" or "]".
UrlParts parse_url(std::string_view url);

// The first parts of `url` as `parse_url` reads them, as views into `url` and unchecked: for
// callers that look at the host of many addresses and need nothing copied.
struct UrlHead {
  std::string_view scheme{};  // as written; empty when the address has none
  std::string_view netloc{};
  bool has_netloc = false;  // "//" follows the scheme
  std::string_view rest{};  // path, parameters, query and fragment
};
UrlHead view_url_head(std::string_view url) noexcept;

// The host of a network location as written: what `UrlParts::hostname` gives before lower-casing
// (no user information or port, an IPv6 literal without brackets); empty when there is none.
std::string_view host_of_netloc(std::string_view netloc) noexcept;

// The address written back from its six parts.
std::string unparse_url(const UrlParts& parts);

}  // namespace korvel::infrastructure::http
