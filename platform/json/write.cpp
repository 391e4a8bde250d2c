#include "platform/json/write.hpp"

#include <cstdint>

#include "platform/base/text.hpp"
#include "platform/json/append.hpp"
#include "platform/json/lex.hpp"

namespace platform::json {

void Writer::floating(double d) { dump_to(out_, Value(d)); }

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out_.size();
  out_.reserve(start + s.size() + 2);
  out_ += '"';
  // One pass: plain runs are found as the reader finds them and appended whole; UTF-8 is checked as it is met.
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t plain = 0;  // the start of the run of bytes copied as they are
  std::size_t i = 0;
  while (i < n) {
    i = static_cast<std::size_t>(lex::plain_run(data + i, data + n) - data);
    if (i == n) break;
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      const base::Utf8Step step = base::next_utf8(s.substr(i));
      if (!step.valid) {
        // Invalid UTF-8 is rare and its replacement has rules of its own: the tree's writer handles it.
        out_.resize(start);
        dump_to(out_, Value(std::string(s)));
        return;
      }
      i += step.length;
      continue;
    }
    // A byte the text escapes.
    out_.append(data + plain, i - plain);
    plain = ++i;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(u, sizeof u);
      }
    }
  }
  out_.append(data + plain, n - plain);
  out_ += '"';
}

namespace {

// A tree's text as `dump` writes it, its texts through the writer's own escaping (nlohmann's escapes byte by byte)
// and its numbers of a fraction through `dump` itself.
template <class J>
void write_tree(Writer& w, const J& v) {
  using Type = nlohmann::detail::value_t;
  switch (v.type()) {
    case Type::null:
      w.null();
      return;
    case Type::boolean:
      w.boolean(v.template get<bool>());
      return;
    case Type::number_integer:
      w.integer(v.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      w.integer(v.template get<std::uint64_t>());
      return;
    case Type::string:
      w.string(v.template get_ref<const std::string&>());
      return;
    case Type::array: {
      w.open_array();
      bool first = true;
      for (const auto& element : v) {
        w.comma(first);
        write_tree(w, element);
      }
      w.close_array();
      return;
    }
    case Type::object: {
      w.open_object();
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key(), first);
        write_tree(w, it.value());
      }
      w.close_object();
      return;
    }
    case Type::number_float:
    case Type::binary:
    case Type::discarded:
      break;
  }
  dump_to(w.text(), v);
}

}  // namespace

void Writer::value(const Value& v) { write_tree(*this, v); }

std::size_t plain_size(const Value& v) {
  using Type = nlohmann::detail::value_t;
  auto digits = [](auto n) {
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf);
  };
  switch (v.type()) {
    case Type::null:
      return 4;
    case Type::boolean:
      return v.get<bool>() ? 4 : 5;
    case Type::number_integer:
      return digits(v.get<std::int64_t>());
    case Type::number_unsigned:
      return digits(v.get<std::uint64_t>());
    case Type::number_float:
      return 24;  // "-1.7976931348623157e+308"
    case Type::string:
      return v.get_ref<const std::string&>().size() + 2;
    case Type::array: {
      std::size_t size = 2 + (v.empty() ? 0 : v.size() - 1);
      for (const auto& element : v) size += plain_size(element);
      return size;
    }
    case Type::object: {
      std::size_t size = 2 + (v.empty() ? 0 : v.size() - 1);
      for (auto it = v.begin(); it != v.end(); ++it) size += it.key().size() + 3 + plain_size(it.value());
      return size;
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  return 0;
}

void Writer::value(const Record& v) {
  if (order_ == Order::bytes && v.is_structured()) {
    write_tree(*this, Value(v));
  } else {
    write_tree(*this, v);
  }
}

void Writer::key(std::string_view k, bool& first) {
  comma(first);
  string(k);
  out_ += ':';
}

}  // namespace platform::json
