#include "platform/json/scan.hpp"

namespace platform::json {

namespace {

bool holds_key(const Node& n, std::string_view key) {
  if (!n.is_object()) return false;
  for (const auto& m : n.members())
    if (m.key == key) return true;
  return false;
}

}  // namespace

Scanner::Scanner(std::string_view text, std::string_view watched_key)
    : c_(text.data(), text.data() + text.size()), watched_(watched_key) {}

bool Scanner::open() {
  if (depth_ >= lex::max_depth) return false;
  ++c_.p;
  ++depth_;
  return true;
}

Scanner::Step Scanner::next(char close, bool first) {
  c_.skip_space();
  if (c_.take(close)) {
    --depth_;
    return Step::end;
  }
  if (!first) {
    if (!c_.take(',')) return Step::fail;
    c_.skip_space();
  }
  return Step::more;
}

Scanner::Step Scanner::member(std::string_view& key, bool first) {
  if (const Step step = next('}', first); step != Step::more) return step;
  if (c_.peek() != '"') return Step::fail;
  // The usual key is one plain run, seen in place; one with escapes or non-ASCII is decoded.
  const char* start = c_.p + 1;
  const char* run_end = c_.plain_run(start);
  if (run_end != c_.end && *run_end == '"') {
    key = std::string_view(start, static_cast<std::size_t>(run_end - start));
    c_.p = run_end + 1;
  } else {
    key_.clear();
    if (!c_.string(key_)) return Step::fail;
    key = key_;
  }
  c_.skip_space();
  if (!c_.take(':')) return Step::fail;
  c_.skip_space();
  if (depth_ == 1 && !watched_.empty() && key == watched_) return Step::fail;
  return Step::more;
}

bool Scanner::skip() {
  switch (c_.peek()) {
    case '{':
      return members([this](std::string_view) { return skip(); });
    case '[':
      return items([this] { return skip(); });
    case '"': {
      lex::Discard discard;
      return c_.string(discard);
    }
    case 't':
      return c_.word("true");
    case 'f':
      return c_.word("false");
    case 'n':
      return c_.word("null");
    default:
      return c_.number().has_value();
  }
}

std::optional<Node> Scanner::node() {
  auto n = lex::fast_node(c_, depth_);
  if (n && depth_ == 0 && !watched_.empty() && holds_key(*n, watched_)) return std::nullopt;
  return n;
}

std::optional<Value> Scanner::value() {
  auto v = lex::fast_value(c_, depth_);
  if (v && depth_ == 0 && !watched_.empty() && v->is_object() && v->contains(watched_)) return std::nullopt;
  return v;
}

}  // namespace platform::json
