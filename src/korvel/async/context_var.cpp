#include "korvel/async/context_var.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

std::shared_ptr<TokenState> set_context_value(std::uint64_t var,
                                              std::shared_ptr<const void> value) {
  Context& context = current_context();
  auto token = std::make_shared<TokenState>();
  token->var = var;
  token->context = current_context_id();
  if (const auto* previous = find_value(context, var)) token->previous = *previous;
  context = with_value(context, var, std::move(value));
  return token;
}

void reset_context_value(std::uint64_t var, const std::string& name, TokenState& token) {
  if (token.var != var) {
    throw ValueError("ContextVar '" + name + "': the token was created by a different ContextVar");
  }
  if (token.used) {
    throw RuntimeError("ContextVar '" + name + "': the token has already been used once");
  }
  Context& context = current_context();
  if (token.context != current_context_id()) {
    throw ValueError("ContextVar '" + name + "': the token was created in a different context");
  }
  token.used = true;
  context = with_value(context, var, token.previous);
}

void throw_no_value(const std::string& name) {
  throw LookupError("ContextVar '" + name + "' has no value and no default");
}

}  // namespace korvel::async::internal
