#include "korvel/tools/builtin/internal/expression.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "korvel/host/unicode.hpp"

namespace korvel::tools::builtin::internal {

namespace {

constexpr int kMaxDepth = 200;

struct Token {
  enum class Kind { NUMBER, STRING, NAME, KEYWORD, OP, END };
  Kind kind = Kind::END;
  std::string text{};  // NAME, KEYWORD, OP; STRING contents
  double number = 0.0;
  bool imaginary = false;
  bool bytes = false;      // STRING
  bool formatted = false;  // STRING with an f prefix
};

bool is_keyword(std::string_view word) {
  static constexpr std::array<std::string_view, 33> kKeywords = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while"};
  for (auto keyword : kKeywords) {
    if (keyword == word) return true;
  }
  return word == "with" || word == "yield";
}

class Lexer {
 public:
  explicit Lexer(std::u32string source) : s_(std::move(source)) {}

  std::vector<Token> run() {
    if (!s_.empty() && (s_[0] == U' ' || s_[0] == U'\t')) throw ParseError("unexpected indent");
    std::vector<Token> tokens;
    tokens.reserve(8);  // a short expression's tokens in one allocation, not four growing ones
    while (true) {
      skip_blanks();
      if (i_ >= s_.size()) break;
      const char32_t c = s_[i_];
      if (c == U'\n' || c == U'\r') {
        if (depth_ > 0) {
          ++i_;
          continue;
        }
        // A line end outside brackets ends the expression; only blank lines may follow.
        while (i_ < s_.size()) {
          skip_blanks();
          if (i_ < s_.size() && (s_[i_] == U'\n' || s_[i_] == U'\r')) {
            ++i_;
          } else if (i_ < s_.size()) {
            throw ParseError("unexpected text after the expression");
          }
        }
        break;
      }
      if (is_digit(c) || (c == U'.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
        tokens.push_back(number());
      } else if (c == U'\'' || c == U'"') {
        tokens.push_back(string_literal(""));
      } else if (is_name_start(c)) {
        const std::size_t start = i_;
        while (i_ < s_.size() && host::unicode::is_word_char(s_[i_])) ++i_;
        std::string word =
            host::unicode::from_code_points(std::u32string_view(s_).substr(start, i_ - start));
        if (i_ < s_.size() && (s_[i_] == U'\'' || s_[i_] == U'"') && word.size() <= 2 &&
            word.find_first_not_of("rRbBuUfF") == std::string::npos) {
          tokens.push_back(string_literal(word));
        } else {
          Token token{.kind = is_keyword(word) ? Token::Kind::KEYWORD : Token::Kind::NAME,
                      .text = std::move(word)};
          tokens.push_back(std::move(token));
        }
      } else {
        tokens.push_back(op());
      }
    }
    if (depth_ != 0) throw ParseError("unclosed bracket");
    tokens.push_back(Token{});
    return tokens;
  }

 private:
  static bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
  static bool is_name_start(char32_t c) {
    return c == U'_' ||
           (c < 128 ? std::isalpha(static_cast<int>(c)) != 0 : host::unicode::isalpha(c));
  }

  void skip_blanks() {
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (c == U' ' || c == U'\t' || c == U'\f') {
        ++i_;
      } else if (c == U'#') {
        while (i_ < s_.size() && s_[i_] != U'\n' && s_[i_] != U'\r') ++i_;
      } else if (c == U'\\' && i_ + 1 < s_.size() && s_[i_ + 1] == U'\n') {
        i_ += 2;
      } else {
        return;
      }
    }
  }

  // Digits of `base` with single underscores between them, appended to `out`.
  void digits(int base, std::string& out, bool allow_leading_underscore = false) {
    bool last_was_digit = allow_leading_underscore;
    const std::size_t start = out.size();
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      int value = -1;
      if (c >= U'0' && c <= U'9')
        value = static_cast<int>(c - U'0');
      else if (c >= U'a' && c <= U'f')
        value = static_cast<int>(c - U'a' + 10);
      else if (c >= U'A' && c <= U'F')
        value = static_cast<int>(c - U'A' + 10);
      if (c == U'_') {
        if (!last_was_digit) throw ParseError("invalid underscore in number");
        last_was_digit = false;
        ++i_;
        continue;
      }
      if (value < 0 || value >= base) break;
      out.push_back(static_cast<char>(c));
      last_was_digit = true;
      ++i_;
    }
    if (!last_was_digit && out.size() > start) throw ParseError("invalid underscore in number");
    if (!last_was_digit && allow_leading_underscore && out.size() == start) {
      throw ParseError("invalid number");
    }
  }

  static double decimal_value(const std::string& text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero.
      const auto e = text.find_first_of("eE");
      const std::string mantissa = text.substr(0, e);
      const long exponent =
          e == std::string::npos ? 0 : std::strtol(text.c_str() + e + 1, nullptr, 10);
      const auto point = mantissa.find('.');
      const auto first = mantissa.find_first_of("123456789");
      // How many digits stand before the point from the first non-zero one; compared with the
      // exponent instead of added to it, as strtol saturates a long exponent at the type's ends.
      const long leading = static_cast<long>(point == std::string::npos ? mantissa.size() : point) -
                           static_cast<long>(first == std::string::npos ? mantissa.size() : first);
      return exponent > -leading ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (error != std::errc() || end != text.data() + text.size())
      throw ParseError("invalid number");
    return value;
  }

  Token number() {
    Token token{.kind = Token::Kind::NUMBER};
    if (s_[i_] == U'0' && i_ + 1 < s_.size()) {
      const char32_t p = s_[i_ + 1];
      const int base = (p == U'x' || p == U'X')   ? 16
                       : (p == U'o' || p == U'O') ? 8
                       : (p == U'b' || p == U'B') ? 2
                                                  : 0;
      if (base != 0) {
        i_ += 2;
        std::string text;
        digits(base, text, true);
        if (text.empty()) throw ParseError("invalid number");
        double value = 0.0;
        for (char d : text) {
          const int v = d <= '9' ? d - '0' : (std::tolower(d) - 'a' + 10);
          value = value * base + v;
        }
        token.number = value;
        end_of_number();
        return token;
      }
    }
    std::string text;
    digits(10, text);
    const std::string integer_part = text;
    bool fractional = false;
    if (i_ < s_.size() && s_[i_] == U'.') {
      fractional = true;
      text.push_back('.');
      ++i_;
      if (i_ < s_.size() && s_[i_] == U'_') throw ParseError("invalid underscore in number");
      digits(10, text);
    }
    if (i_ < s_.size() && (s_[i_] == U'e' || s_[i_] == U'E')) {
      std::size_t save = i_;
      std::string exponent = "e";
      ++i_;
      if (i_ < s_.size() && (s_[i_] == U'+' || s_[i_] == U'-')) {
        exponent.push_back(static_cast<char>(s_[i_]));
        ++i_;
      }
      const std::size_t before = exponent.size();
      digits(10, exponent);
      if (exponent.size() == before) {
        i_ = save;
        throw ParseError("invalid exponent");
      }
      fractional = true;
      text += exponent;
    }
    if (i_ < s_.size() && (s_[i_] == U'j' || s_[i_] == U'J')) {
      ++i_;
      token.imaginary = true;
    } else if (!fractional && integer_part.size() > 1 && integer_part[0] == '0' &&
               integer_part.find_first_not_of('0') != std::string::npos) {
      throw ParseError("leading zeros in a decimal integer");
    }
    if (text.front() == '.') text.insert(text.begin(), '0');
    if (text.back() == '.') text.push_back('0');
    token.number = decimal_value(text);
    end_of_number();
    return token;
  }

  void end_of_number() {
    if (i_ < s_.size() && (host::unicode::is_word_char(s_[i_]) || s_[i_] == U'.')) {
      throw ParseError("invalid number");
    }
  }

  Token string_literal(const std::string& prefix) {
    bool raw = false, bytes = false, formatted = false;
    for (char p : prefix) {
      raw = raw || p == 'r' || p == 'R';
      bytes = bytes || p == 'b' || p == 'B';
      formatted = formatted || p == 'f' || p == 'F';
    }
    if (bytes && formatted) throw ParseError("invalid string prefix");
    const char32_t quote = s_[i_++];
    std::u32string out;
    while (true) {
      if (i_ >= s_.size() || s_[i_] == U'\n' || s_[i_] == U'\r') {
        throw ParseError("unterminated string literal");
      }
      const char32_t c = s_[i_++];
      if (c == quote) break;
      if (c != U'\\' || raw) {
        out.push_back(c);
        if (c == U'\\' && i_ < s_.size()) out.push_back(s_[i_++]);
        continue;
      }
      if (i_ >= s_.size()) throw ParseError("unterminated string literal");
      const char32_t e = s_[i_++];
      switch (e) {
        case U'n':
          out.push_back(U'\n');
          break;
        case U't':
          out.push_back(U'\t');
          break;
        case U'r':
          out.push_back(U'\r');
          break;
        case U'0':
          out.push_back(U'\0');
          break;
        case U'\\':
        case U'\'':
        case U'"':
          out.push_back(e);
          break;
        case U'\n':
          break;
        default:
          out.push_back(U'\\');
          out.push_back(e);
      }
    }
    for (char32_t& c : out) {
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    }
    return Token{.kind = Token::Kind::STRING,
                 .text = host::unicode::from_code_points(out),
                 .bytes = bytes,
                 .formatted = formatted};
  }

  Token op() {
    static constexpr std::array<std::string_view, 5> kThree = {"...", "**=", "//=", ">>=", "<<="};
    static constexpr std::array<std::string_view, 19> kTwo = {
        "**", "//", "<<", ">>", "<=", ">=", "==", "!=", ":=", "->",
        "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "@="};
    static constexpr std::string_view kOne = "+-*/%@&|^~<>()[]{},:.;=";
    auto matches = [&](std::string_view candidate) {
      if (i_ + candidate.size() > s_.size()) return false;
      for (std::size_t k = 0; k < candidate.size(); ++k) {
        if (s_[i_ + k] != static_cast<char32_t>(candidate[k])) return false;
      }
      return true;
    };
    for (auto candidate : kThree) {
      if (matches(candidate)) return advance_op(candidate);
    }
    for (auto candidate : kTwo) {
      if (matches(candidate)) return advance_op(candidate);
    }
    if (s_[i_] < 128 && kOne.find(static_cast<char>(s_[i_])) != std::string_view::npos) {
      const char c = static_cast<char>(s_[i_]);
      if (c == '(' || c == '[' || c == '{') ++depth_;
      if (c == ')' || c == ']' || c == '}') {
        if (depth_ == 0) throw ParseError("unmatched closing bracket");
        --depth_;
      }
      return advance_op(std::string_view(&c, 1));
    }
    throw ParseError("invalid character");
  }

  Token advance_op(std::string_view text) {
    i_ += text.size();
    return Token{.kind = Token::Kind::OP, .text = std::string(text)};
  }

  std::u32string s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

using NodePtr = std::unique_ptr<Node>;

NodePtr make(std::string kind, std::string op = {}) {
  auto node = std::make_unique<Node>();
  node->kind = std::move(kind);
  node->op = std::move(op);
  return node;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  NodePtr run() {
    if (peek().kind == Token::Kind::END) throw ParseError("empty expression");
    NodePtr node = tuple_or_test();
    if (peek().kind != Token::Kind::END) throw ParseError("unexpected token");
    return node;
  }

 private:
  // One level per nesting the text writes: every bracketed, called, subscripted or conditional
  // part enters through test(); signs, `not`, powers and starred operands nest without it and
  // count where they recurse.
  struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) {
      if (++depth_ > kMaxDepth) throw ParseError("expression nested too deeply");
    }
    ~DepthGuard() { --depth_; }
    int& depth_;
  };

  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  bool is_op(std::string_view text, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::OP && peek(ahead).text == text;
  }
  bool is_keyword(std::string_view text, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::KEYWORD && peek(ahead).text == text;
  }
  bool accept_op(std::string_view text) {
    if (!is_op(text)) return false;
    ++pos_;
    return true;
  }
  void expect_op(std::string_view text) {
    if (!accept_op(text)) throw ParseError("expected " + std::string(text));
  }
  bool at_close() const {
    return is_op(")") || is_op("]") || is_op("}") || peek().kind == Token::Kind::END;
  }

  NodePtr element() {
    if (accept_op("*")) {
      auto starred = make("Starred");
      starred->children.push_back(nested_bit_or());
      return starred;
    }
    return test();
  }

  NodePtr tuple_or_test() {
    NodePtr first = element();
    if (!is_op(",")) {
      if (first->kind == "Starred") throw ParseError("starred expression outside a display");
      return first;
    }
    auto tuple = make("Tuple");
    tuple->children.push_back(std::move(first));
    while (accept_op(",")) {
      if (at_close()) break;
      tuple->children.push_back(element());
    }
    return tuple;
  }

  NodePtr test() {
    DepthGuard guard(depth_);
    if (is_keyword("lambda")) {
      ++pos_;
      while (!is_op(":")) {
        if (peek().kind == Token::Kind::NAME || is_op(",") || is_op("*") || is_op("**") ||
            is_op("=")) {
          if (is_op("=")) {
            ++pos_;
            test();
            continue;
          }
          ++pos_;
        } else {
          throw ParseError("invalid lambda parameters");
        }
      }
      ++pos_;
      auto lambda = make("Lambda");
      lambda->children.push_back(test());
      return lambda;
    }
    NodePtr body = or_test();
    if (!is_keyword("if")) return body;
    ++pos_;
    auto node = make("IfExp");
    NodePtr condition = or_test();
    if (!is_keyword("else")) throw ParseError("expected else");
    ++pos_;
    node->children.push_back(std::move(condition));
    node->children.push_back(std::move(body));
    node->children.push_back(test());
    return node;
  }

  NodePtr or_test() {
    return bool_chain("or", [this] { return and_test(); });
  }
  NodePtr and_test() {
    return bool_chain("and", [this] { return not_test(); });
  }

  template <class Next>
  NodePtr bool_chain(std::string_view word, Next next) {
    NodePtr left = next();
    if (!is_keyword(word)) return left;
    auto node = make("BoolOp", word == "or" ? "Or" : "And");
    node->children.push_back(std::move(left));
    while (is_keyword(word)) {
      ++pos_;
      node->children.push_back(next());
    }
    return node;
  }

  NodePtr not_test() {
    if (!is_keyword("not")) return comparison();
    DepthGuard guard(depth_);
    ++pos_;
    auto node = make("UnaryOp", "Not");
    node->children.push_back(not_test());
    return node;
  }

  bool comparison_ahead() const {
    if (peek().kind == Token::Kind::OP) {
      const auto& t = peek().text;
      return t == "<" || t == ">" || t == "==" || t == ">=" || t == "<=" || t == "!=";
    }
    return is_keyword("in") || is_keyword("is") || (is_keyword("not") && is_keyword("in", 1));
  }

  NodePtr comparison() {
    NodePtr left = bit_or();
    if (!comparison_ahead()) return left;
    auto node = make("Compare");
    node->children.push_back(std::move(left));
    while (comparison_ahead()) {
      if (is_keyword("not")) ++pos_;
      if (is_keyword("is") && is_keyword("not", 1)) ++pos_;
      ++pos_;
      node->children.push_back(bit_or());
    }
    return node;
  }

  template <class Next>
  NodePtr binary(std::initializer_list<std::pair<std::string_view, std::string_view>> ops,
                 Next next) {
    NodePtr left = next();
    while (true) {
      std::string_view found;
      for (const auto& [text, name] : ops) {
        if (is_op(text)) found = name;
      }
      if (found.empty()) return left;
      ++pos_;
      auto node = make("BinOp", std::string(found));
      node->children.reserve(2);
      node->children.push_back(std::move(left));
      node->children.push_back(next());
      left = std::move(node);
    }
  }

  NodePtr bit_or() {
    return binary({{"|", "BitOr"}}, [this] { return bit_xor(); });
  }
  // A starred or double-starred operand: a level of its own, like a bracketed one.
  NodePtr nested_bit_or() {
    DepthGuard guard(depth_);
    return bit_or();
  }
  NodePtr bit_xor() {
    return binary({{"^", "BitXor"}}, [this] { return bit_and(); });
  }
  NodePtr bit_and() {
    return binary({{"&", "BitAnd"}}, [this] { return shift(); });
  }
  NodePtr shift() {
    return binary({{"<<", "LShift"}, {">>", "RShift"}}, [this] { return arith(); });
  }
  NodePtr arith() {
    return binary({{"+", "Add"}, {"-", "Sub"}}, [this] { return term(); });
  }
  NodePtr term() {
    return binary({{"*", "Mult"}, {"/", "Div"}, {"//", "FloorDiv"}, {"%", "Mod"}, {"@", "MatMult"}},
                  [this] { return factor(); });
  }

  NodePtr factor() {
    const char* op = is_op("+") ? "UAdd" : is_op("-") ? "USub" : is_op("~") ? "Invert" : nullptr;
    if (!op) return power();
    DepthGuard guard(depth_);
    ++pos_;
    auto node = make("UnaryOp", op);
    node->children.push_back(factor());
    return node;
  }

  NodePtr power() {
    NodePtr base = primary();
    if (!accept_op("**")) return base;
    DepthGuard guard(depth_);
    auto node = make("BinOp", "Pow");
    node->children.reserve(2);
    node->children.push_back(std::move(base));
    node->children.push_back(factor());
    return node;
  }

  NodePtr primary() {
    NodePtr node = atom();
    while (true) {
      if (accept_op("(")) {
        auto call = make("Call");
        call->children.push_back(std::move(node));
        while (!accept_op(")")) {
          if (accept_op("**")) {
            call->children.push_back(test());
          } else if (peek().kind == Token::Kind::NAME && is_op("=", 1)) {
            pos_ += 2;
            call->children.push_back(test());
          } else {
            call->children.push_back(element());
          }
          if (!is_op(")")) expect_op(",");
        }
        node = std::move(call);
      } else if (accept_op("[")) {
        auto subscript = make("Subscript");
        subscript->children.push_back(std::move(node));
        do {
          if (is_op("]")) break;
          subscript->children.push_back(slice_item());
        } while (accept_op(","));
        expect_op("]");
        node = std::move(subscript);
      } else if (accept_op(".")) {
        if (peek().kind != Token::Kind::NAME) throw ParseError("expected a name after '.'");
        ++pos_;
        auto attribute = make("Attribute");
        attribute->children.push_back(std::move(node));
        node = std::move(attribute);
      } else {
        return node;
      }
    }
  }

  NodePtr slice_item() {
    NodePtr lower;
    if (!is_op(":")) lower = test();
    if (!is_op(":")) return lower;
    auto slice = make("Slice");
    if (lower) slice->children.push_back(std::move(lower));
    for (int part = 0; part < 2 && accept_op(":"); ++part) {
      if (!is_op(":") && !is_op("]") && !is_op(",")) slice->children.push_back(test());
    }
    return slice;
  }

  NodePtr atom() {
    const Token token = peek();
    ++pos_;
    switch (token.kind) {
      case Token::Kind::NUMBER: {
        auto node = make("Constant");
        node->literal = token.imaginary ? Node::Literal::IMAGINARY : Node::Literal::NUMBER;
        node->number = token.number;
        return node;
      }
      case Token::Kind::STRING: {
        auto node = make(token.formatted ? "JoinedStr" : "Constant");
        node->literal = token.bytes ? Node::Literal::BYTES : Node::Literal::STRING;
        node->text = token.text;
        while (peek().kind == Token::Kind::STRING) {
          if (peek().bytes != token.bytes) throw ParseError("cannot mix bytes and text literals");
          if (peek().formatted) node->kind = "JoinedStr";
          node->text += peek().text;
          ++pos_;
        }
        return node;
      }
      case Token::Kind::NAME:
        return make("Name");
      case Token::Kind::KEYWORD: {
        auto node = make("Constant");
        if (token.text == "True" || token.text == "False") {
          node->literal = Node::Literal::BOOL;
          node->boolean = token.text == "True";
          return node;
        }
        if (token.text == "None") return node;
        break;
      }
      case Token::Kind::OP: {
        if (token.text == "...") {
          auto node = make("Constant");
          node->literal = Node::Literal::ELLIPSIS;
          return node;
        }
        if (token.text == "(") {
          if (accept_op(")")) return make("Tuple");
          NodePtr inner = tuple_or_test();
          expect_op(")");
          return inner;
        }
        if (token.text == "[") {
          auto list = make("List");
          while (!accept_op("]")) {
            list->children.push_back(element());
            if (!is_op("]")) expect_op(",");
          }
          return list;
        }
        if (token.text == "{") {
          if (accept_op("}")) return make("Dict");
          NodePtr first;
          bool is_dict = false;
          if (accept_op("**")) {
            first = nested_bit_or();
            is_dict = true;
          } else {
            first = element();
            is_dict = first->kind != "Starred" && is_op(":");
          }
          auto display = make(is_dict ? "Dict" : "Set");
          display->children.push_back(std::move(first));
          if (is_dict && accept_op(":")) display->children.push_back(test());
          while (accept_op(",")) {
            if (is_op("}")) break;
            if (!is_dict) {
              display->children.push_back(element());
            } else if (accept_op("**")) {
              display->children.push_back(nested_bit_or());
            } else {
              display->children.push_back(test());
              expect_op(":");
              display->children.push_back(test());
            }
          }
          expect_op("}");
          return display;
        }
        break;
      }
      case Token::Kind::END:
        break;
    }
    throw ParseError("invalid syntax");
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<Node> parse_expression(std::string_view source) {
  return Parser(Lexer(host::unicode::to_code_points(source)).run()).run();
}

}  // namespace korvel::tools::builtin::internal
