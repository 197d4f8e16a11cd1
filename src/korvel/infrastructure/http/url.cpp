#include "korvel/infrastructure/http/url.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::http {

namespace {

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme(std::string_view text) noexcept {
  if (text.empty() || !is_alpha(text[0])) return false;
  for (char c : text) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Drops "." and ".." segments the way a reference's path is interpreted against a hierarchy.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  auto drop_last_segment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// The base path with its last segment replaced by the reference's relative path.
std::string merge_paths(const UrlReference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return fmt::format("/{}", path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

UrlReference split_url(std::string_view reference) {
  UrlReference parts;
  if (const std::size_t hash = reference.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(reference.substr(hash + 1));
    reference = reference.substr(0, hash);
  }
  if (const std::size_t question = reference.find('?'); question != std::string_view::npos) {
    parts.query = std::string(reference.substr(question + 1));
    reference = reference.substr(0, question);
  }
  if (const std::size_t colon = reference.find(':'); colon != std::string_view::npos) {
    const std::string_view scheme = reference.substr(0, colon);
    if (scheme.find('/') == std::string_view::npos && is_scheme(scheme)) {
      parts.scheme = std::string(scheme);
      reference = reference.substr(colon + 1);
    }
  }
  if (reference.starts_with("//")) {
    reference.remove_prefix(2);
    const std::size_t slash = reference.find('/');
    parts.authority = std::string(reference.substr(0, slash));
    reference = slash == std::string_view::npos ? std::string_view() : reference.substr(slash);
  }
  parts.path = std::string(reference);
  return parts;
}

std::string join_url(const UrlReference& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

std::string resolve_url(std::string_view base_url, std::string_view reference) {
  const UrlReference base = split_url(base_url);
  if (!base.scheme) {
    throw ValueError(fmt::format("cannot resolve against {}: the base URL has no scheme",
                                 url_for_display(base_url)));
  }
  const UrlReference relative = split_url(reference);
  UrlReference target;
  if (relative.scheme) {
    target = relative;
    target.path = remove_dot_segments(relative.path);
  } else {
    target.scheme = base.scheme;
    if (relative.authority) {
      target.authority = relative.authority;
      target.path = remove_dot_segments(relative.path);
      target.query = relative.query;
    } else {
      target.authority = base.authority;
      if (relative.path.empty()) {
        target.path = base.path;
        target.query = relative.query ? relative.query : base.query;
      } else {
        const std::string path =
            relative.path.starts_with('/') ? relative.path : merge_paths(base, relative.path);
        target.path = remove_dot_segments(path);
        target.query = relative.query;
      }
    }
    target.fragment = relative.fragment;
  }
  return join_url(target);
}

std::string url_for_display(std::string_view url) {
  UrlReference parts = split_url(url);
  if (parts.authority) {
    if (const std::size_t at = parts.authority->rfind('@'); at != std::string::npos) {
      parts.authority->erase(0, at + 1);
    }
  }
  parts.query.reset();
  parts.fragment.reset();
  return join_url(parts);
}

}  // namespace korvel::infrastructure::http
