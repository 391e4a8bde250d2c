#include "platform/json/write.hpp"

#include "platform/base/text.hpp"
#include "platform/json/append.hpp"

namespace platform::json {

void Writer::floating(double d) { dump_to(out_, Value(d)); }

void Writer::string(std::string_view s) {
  // Invalid UTF-8 is rare and its replacement has rules of its own: the tree's writer handles it.
  if (!base::is_valid_utf8(s)) {
    dump_to(out_, Value(std::string(s)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_.reserve(out_.size() + s.size() + 2);
  out_ += '"';
  std::size_t plain = 0;  // the start of the run of bytes copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + plain, i - plain);
    plain = i + 1;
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
  out_.append(s.data() + plain, s.size() - plain);
  out_ += '"';
}

void Writer::value(const Value& v) { dump_to(out_, v); }

void Writer::value(const Record& v) {
  if (order_ == Order::bytes && v.is_structured()) {
    dump_to(out_, Value(v));
  } else {
    dump_to(out_, v);
  }
}

void Writer::key(std::string_view k, bool& first) {
  comma(first);
  string(k);
  out_ += ':';
}

}  // namespace platform::json
