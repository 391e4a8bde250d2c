#include "platform/json/scan.hpp"

#include <algorithm>

#include "platform/json/write.hpp"

namespace platform::json {

namespace {

bool holds_key(const Node& n, std::string_view key) {
  if (!n.is_object()) return false;
  for (const auto& m : n.members())
    if (m.key == key) return true;
  return false;
}

}  // namespace

Scanner::Scanner(std::string_view text, std::string_view watched_key, std::size_t depth)
    : c_(text.data(), text.data() + text.size()), depth_(depth), watched_(watched_key) {}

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

std::optional<std::string_view> Scanner::written() {
  written_.clear();
  written_members_.clear();
  keys_.clear();
  // As value() does, a document that holds the watched key is left undecided (member() refuses that key at the
  // document's own level).
  if (!write_value()) return std::nullopt;
  return std::string_view(written_);
}

bool Scanner::write_value() {
  switch (c_.peek()) {
    case '{':
      return write_object();
    case '[': {
      if (!open()) return false;
      written_ += '[';
      for (bool first = true;; first = false) {
        switch (item(first)) {
          case Step::end:
            written_ += ']';
            return true;
          case Step::fail:
            return false;
          case Step::more:
            if (!first) written_ += ',';
            if (!write_value()) return false;
        }
      }
    }
    case '"':
      return write_string();
    case 't':
      if (!c_.word("true")) return false;
      written_ += "true";
      return true;
    case 'f':
      if (!c_.word("false")) return false;
      written_ += "false";
      return true;
    case 'n':
      if (!c_.word("null")) return false;
      written_ += "null";
      return true;
    default: {
      // In the kind the tree holds the number, so in the writer's form of that kind: -0 is the integer 0, a
      // fraction or an exponent the double's shortest text.
      auto n = c_.number();
      if (!n) return false;
      Writer w(written_);
      switch (n->kind) {
        case lex::Number::Kind::unsigned_integer:
          w.integer(n->u);
          break;
        case lex::Number::Kind::integer:
          w.integer(n->i);
          break;
        case lex::Number::Kind::floating:
          w.floating(n->d);
          break;
      }
      return true;
    }
  }
}

bool Scanner::write_string() {
  // A plain run up to the closing quote is already the writer's text; any other is decoded and escaped again.
  const char* start = c_.p;
  const char* run_end = c_.plain_run(start + 1);
  if (run_end != c_.end && *run_end == '"') {
    c_.p = run_end + 1;
    written_.append(start, c_.p);
    return true;
  }
  decoded_.clear();
  if (!c_.string(decoded_)) return false;
  Writer(written_).string(decoded_);
  return true;
}

bool Scanner::write_object() {
  if (!open()) return false;
  const std::size_t start = written_.size();
  const std::size_t first_member = written_members_.size();
  const std::size_t keys_mark = keys_.size();
  written_ += '{';
  bool in_order = true;  // each key above the one before: the text is already in its final order
  std::string_view key;
  for (bool first = true;; first = false) {
    const Step step = member(key, first);
    if (step == Step::fail) return false;
    if (step == Step::end) break;
    if (!first) written_ += ',';
    WrittenMember m{key.data(), 0, key.size(), written_.size(), 0};
    if (key.data() == key_.data()) {
      // Decoded into key_, which the members of a value inside will reuse.
      m.key = nullptr;
      m.key_at = keys_.size();
      keys_ += key;
      Writer(written_).string(key);
    } else {
      written_ += '"';
      written_ += key;
      written_ += '"';
    }
    written_ += ':';
    if (in_order && written_members_.size() > first_member) {
      const WrittenMember& before = written_members_.back();
      const std::string_view before_key = before.key ? std::string_view(before.key, before.key_size)
                                                     : std::string_view(keys_).substr(before.key_at, before.key_size);
      in_order = before_key < key;
    }
    // Its place is taken before the value: a value inside pushes members of its own above it.
    const std::size_t index = written_members_.size();
    written_members_.push_back(m);
    if (!write_value()) return false;
    written_members_[index].to = written_.size();
  }
  written_ += '}';
  if (!in_order) sort_members(start, first_member);
  written_members_.resize(first_member);
  keys_.resize(keys_mark);
  return true;
}

void Scanner::sort_members(std::size_t start, std::size_t first_member) {
  auto key_of = [&](std::size_t i) {
    const WrittenMember& m = written_members_[i];
    return m.key ? std::string_view(m.key, m.key_size) : std::string_view(keys_).substr(m.key_at, m.key_size);
  };
  order_.clear();
  for (std::size_t i = first_member; i < written_members_.size(); ++i) order_.push_back(i);
  // A repeated key's members in text order, so that its last is the last of its run and the one kept (std::sort
  // rather than stable_sort, which allocates a buffer of its own each time).
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const int by_key = key_of(a).compare(key_of(b));
    return by_key < 0 || (by_key == 0 && a < b);
  });
  unsorted_.assign(written_, start, std::string::npos);
  written_.resize(start);
  written_ += '{';
  bool first = true;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    if (k + 1 < order_.size() && key_of(order_[k]) == key_of(order_[k + 1])) continue;
    const WrittenMember& m = written_members_[order_[k]];
    if (!first) written_ += ',';
    first = false;
    written_.append(unsorted_, m.from - start, m.to - m.from);
  }
  written_ += '}';
}

}  // namespace platform::json
