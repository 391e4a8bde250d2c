#pragma once
// A record's fields, declared once: key, member, whether reading requires it, and how writing treats it. The strict
// reader (through RecordReader, so its error texts, key policy and positional form) and the writer (keys in
// declared order) are both derived from that one list.
//
//   constexpr auto kVersions = json::fields<HostVersions>("HostVersions", json::agent_positional,
//       json::optional("running", &HostVersions::running),          // absent or null: none; written null
//       json::required("installed", &HostVersions::installed),      // absent: missing field
//       json::defaulted("capabilities", &HostVersions::capabilities).when_given());  // absent: as T{} has it
//   read_record(node, kVersions);  write_record(value, kVersions);
//
// Reading a member of type M: `.read_by(fn)` when given, else read<M> (an optional member reads null as none).
// Writing: `.written_by(fn)` when given, else by type: texts, booleans, numbers and free-form values as they are,
// an optional as null or its value, a vector element by element, any other type by its `to_json` (found by
// argument-dependent lookup), else by its `text()` (a validated text); a type with none of these needs the hook
// (writing the record without it is a program fault). `.when_given()` leaves a none optional and an empty vector
// out instead. A hook of an optional member sees the value inside.
//
// A record whose T is default-constructible is read into T{}; any other is built `T{m1, m2, ...}` from the values
// read, so its field list must name every member in declaration order, and a defaulted member without a default
// constructor names its default with `.or_default(fn)`.
//
// A member that is not a key of its own (a tag with the keys of its variant beside the record's keys) is
// `flattened`: it is read after the record from the members of unknown keys, gathered in document order, and writes
// its keys into the record at its place.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/fatal.hpp"
#include "platform/base/memory.hpp"
#include "platform/json/json.hpp"
#include "platform/json/write.hpp"

namespace platform::json {

enum class Need { required, optional, defaulted };
enum class Emit { always, when_given };

namespace detail {
template <class M>
struct Inner {
  using type = M;
};
template <class M>
struct Inner<std::optional<M>> {
  using type = M;
};
}  // namespace detail

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;
  using value_type = typename detail::Inner<M>::type;  // what the hooks see

  std::string_view key;
  M T::*member;
  Need need;
  Emit emit = Emit::always;
  Read<value_type> (*reader)(const Node&) = nullptr;
  Record (*writer)(const value_type&) = nullptr;
  M (*make_default)() = nullptr;

  constexpr Field when_given() const {
    Field f = *this;
    f.emit = Emit::when_given;
    return f;
  }
  constexpr Field read_by(Read<value_type> (*fn)(const Node&)) const {
    Field f = *this;
    f.reader = fn;
    return f;
  }
  constexpr Field written_by(Record (*fn)(const value_type&)) const {
    Field f = *this;
    f.writer = fn;
    return f;
  }
  constexpr Field or_default(M (*fn)()) const {
    Field f = *this;
    f.make_default = fn;
    return f;
  }
};

template <class T, class M>
struct Flattened {
  using record_type = T;
  using member_type = M;

  std::string_view name;  // names the member in the declaration; never a key of its own
  M T::*member;
  Read<M> (*reader)(const Node& rest);
  void (*writer)(Record& out, const M&);
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Need::required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  static_assert(detail::IsOptional<M>::value, "an optional field is a std::optional member");
  return Field<T, M>{key, member, Need::optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Need::defaulted};
}
template <class T, class M>
constexpr Flattened<T, M> flattened(std::string_view name, M T::*member, Read<M> (*reader)(const Node&),
                                    void (*writer)(Record&, const M&)) {
  return Flattened<T, M>{name, member, reader, writer};
}

template <class T, class... F>
struct Fields {
  std::string_view name;  // the reader's "struct <Name>"
  Policy policy;
  std::tuple<F...> list;
};

template <class T, class... F>
constexpr Fields<T, F...> fields(std::string_view name, Policy policy, F... list) {
  static_assert((std::is_same_v<typename F::record_type, T> && ...), "every field is a member of the record");
  return Fields<T, F...>{name, policy, std::tuple<F...>(list...)};
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

template <class Out = Record, class V>
Out write_value(const V& v);

namespace detail {
template <class F>
struct IsFlattened : std::false_type {};
template <class T, class M>
struct IsFlattened<Flattened<T, M>> : std::true_type {};

template <class V>
bool given(const V& v) {
  if constexpr (IsOptional<V>::value) {
    return v.has_value();
  } else if constexpr (IsVector<V>::value) {
    return !v.empty();
  } else {
    return true;
  }
}

template <class V>
concept Writable = std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_arithmetic_v<V> ||
    std::is_same_v<V, Value> || std::is_same_v<V, Record> || requires(const V& v) {
  to_json(v);
} || requires(const V& v) {
  v.text();
};

template <class Out, class T, class M>
void write_field(Out& out, const T& record, const Field<T, M>& f) {
  using V = typename Field<T, M>::value_type;
  const M& v = record.*f.member;
  if (f.emit == Emit::when_given && !given(v)) return;
  if (!f.writer) {
    // A type without a writer of its own (a read-only record's word) needs the field's hook.
    if constexpr (Writable<V> || IsVector<V>::value) {
      out[std::string(f.key)] = write_value<Out>(v);
    } else {
      base::fatal("json::fields: a field written without a writer");
    }
  } else if constexpr (IsOptional<M>::value) {
    out[std::string(f.key)] = v ? Out(f.writer(*v)) : Out();
  } else {
    out[std::string(f.key)] = Out(f.writer(v));
  }
}

template <class T, class M>
void write_field(Record& out, const T& record, const Flattened<T, M>& f) {
  f.writer(out, record.*f.member);
}

}  // namespace detail

template <class Out, class V>
Out write_value(const V& v) {
  if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_arithmetic_v<V> ||
                std::is_same_v<V, Value> || std::is_same_v<V, Record>) {
    return Out(v);
  } else if constexpr (detail::IsOptional<V>::value) {
    return v ? write_value<Out>(*v) : Out();
  } else if constexpr (detail::IsVector<V>::value) {
    Out out = Out::array();
    out.template get_ref<typename Out::array_t&>().reserve(v.size());
    for (const auto& item : v) out.push_back(write_value<Out>(item));
    return out;
  } else if constexpr (requires { to_json(v); }) {
    return Out(to_json(v));
  } else {
    static_assert(
        requires { v.text(); }, "a field's type is written by its to_json or its text()");
    return Out(v.text());
  }
}

// The record's keys in declared order; or, as a free-form `Value` (keys in byte order), the same keys and values
// built in one tree rather than converted from a Record (a record without flattened members).
template <class Out = Record, class T, class... F>
Out write_record(const T& record, const Fields<T, F...>& d) {
  Out out = Out::object();
  std::apply([&](const auto&... f) { (detail::write_field(out, record, f), ...); }, d.list);
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Streaming: the same text `dump` writes for the tree above (in the writer's key order), written straight into the
// writer's string. A member type with a `write_json(Writer&, const V&)` is streamed by it; one written only by its
// `to_json` or a field's hook becomes its small tree first.

template <class V>
void write_value_to(Writer& w, const V& v);
template <class V>
void write_list_to(Writer& w, const std::vector<V>& items);

namespace detail {
template <class V>
concept Streamed = requires(Writer& w, const V& v) {
  write_json(w, v);
};

template <class T, class M>
void stream_field(Writer& w, const T& record, const Field<T, M>& f, bool& first) {
  using V = typename Field<T, M>::value_type;
  const M& v = record.*f.member;
  if (f.emit == Emit::when_given && !given(v)) return;
  w.key(f.key, first);
  if (!f.writer) {
    if constexpr (Writable<V> || IsVector<V>::value || Streamed<V>) {
      write_value_to(w, v);
    } else {
      base::fatal("json::fields: a field written without a writer");
    }
  } else if constexpr (IsOptional<M>::value) {
    if (v) {
      w.value(f.writer(*v));
    } else {
      w.null();
    }
  } else {
    w.value(f.writer(v));
  }
}

// The fields' indices with their keys in byte order (stable), kept for the last field list seen: a list of
// records asks for the same one thousands of times.
template <class T, class... F>
const std::array<std::size_t, sizeof...(F)>& byte_order(const Fields<T, F...>& d) {
  thread_local const void* cached = nullptr;
  thread_local std::array<std::size_t, sizeof...(F)> order{};
  if (cached != &d) {
    const auto keys =
        std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(F)>{f.key...}; }, d.list);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    cached = &d;
  }
  return order;
}

template <class T, class... F, std::size_t... I>
void stream_in_byte_order(Writer& w, const T& record, const Fields<T, F...>& d, std::index_sequence<I...>) {
  using Fn = void (*)(Writer&, const T&, const Fields<T, F...>&, bool&);
  static constexpr std::array<Fn, sizeof...(F)> each = {
      [](Writer& w, const T& r, const Fields<T, F...>& d, bool& first) {
        stream_field(w, r, std::get<I>(d.list), first);
      }...};
  bool first = true;
  for (std::size_t i : byte_order(d)) each[i](w, record, d, first);
}
}  // namespace detail

template <class V>
void write_value_to(Writer& w, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<V>) {
    w.integer(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    w.floating(v);
  } else if constexpr (std::is_same_v<V, Value> || std::is_same_v<V, Record>) {
    w.value(v);
  } else if constexpr (detail::IsOptional<V>::value) {
    if (v) {
      write_value_to(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::IsVector<V>::value) {
    write_list_to(w, v);
  } else if constexpr (detail::Streamed<V>) {
    write_json(w, v);
  } else if constexpr (requires { to_json(v); }) {
    w.value(to_json(v));
  } else {
    static_assert(
        requires { v.text(); }, "a field's type is written by its write_json, its to_json or its text()");
    w.string(v.text());
  }
}

// A list as `write_value_to` writes it (every list member of a record comes here too, a grid's rows among them), the
// text sized once after its first item (a list's items are mostly alike), so that a long list does not grow its
// text by doubling, copying it into new memory each time. The guess is held
// to kListGuessCap beyond the text: a first item far larger than the rest then reserves address space it never
// touches, not memory.
inline constexpr std::size_t kListGuessCap = std::size_t{64} << 20;

template <class V>
void write_list_to(Writer& w, const std::vector<V>& items) {
  w.open_array();
  bool first = true;
  for (const auto& item : items) {
    const std::size_t before = w.text().size();
    w.comma(first);
    write_value_to(w, item);
    if (&item == &items.front() && items.size() > 1) {
      const std::size_t one = w.text().size() - before + 1;
      const std::size_t rest = items.size() - 1;
      const std::size_t guess =
          one > kListGuessCap / rest ? kListGuessCap : std::min(kListGuessCap, one * rest + one * rest / 8);
      base::reserve_large(w.text(), w.text().size() + guess + 1);
    }
  }
  w.close_array();
}

// The record as `write_record` would build it (a `Record` in declared order, a `Value` in byte order), written
// into the writer's text. A record with flattened members is built as its tree, whose keys its writers decide.
template <class T, class... F>
void write_record_to(Writer& w, const T& record, const Fields<T, F...>& d) {
  if constexpr ((detail::IsFlattened<F>::value || ...)) {
    w.value(write_record(record, d));
  } else {
    w.open_object();
    if (w.order() == Order::declared) {
      bool first = true;
      std::apply([&](const auto&... f) { (detail::stream_field(w, record, f, first), ...); }, d.list);
    } else {
      detail::stream_in_byte_order(w, record, d, std::index_sequence_for<F...>{});
    }
    w.close_object();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

namespace detail {
// Reads a field's value into `target` (the member itself, or the optional that stages it). Made per member type,
// not per record, so records with members of the same type share one reader.
template <class M, class Target>
RecordReader::FieldFn field_reader(Read<typename Inner<M>::type> (*hook)(const Node&), Target& target) {
  using V = typename Inner<M>::type;
  return [&target, hook](const Node& n) -> Read<void> {
    if constexpr (IsOptional<M>::value) {
      if (n.is_null()) {
        target = M{};
        return {};
      }
    }
    auto r = hook ? hook(n) : json::read<V>(n);
    if (!r) return base::unexpected(std::move(r).error());
    // Not braced: a vector of free-form values would take the vector as its one element.
    if constexpr (IsOptional<M>::value) {
      target = M(std::move(*r));
    } else {
      target = std::move(*r);
    }
    return {};
  };
}

template <class T, class M, class Target>
void declare(RecordReader& reader, const Field<T, M>& f, Target& target) {
  reader.field(f.key, f.need == Need::required, field_reader<M>(f.reader, target));
}
template <class T, class M, class Target>
void declare(RecordReader&, const Flattened<T, M>&, Target&) {}

template <class T, class M, class Target>
Read<void> read_flattened(const Node&, const Field<T, M>&, Target&) {
  return {};
}
template <class T, class M, class Target>
Read<void> read_flattened(const Node& rest, const Flattened<T, M>& f, Target& target) {
  auto r = f.reader(rest);
  if (!r) return base::unexpected(std::move(r).error());
  target = std::move(*r);
  return {};
}

// An absent optional or defaulted field of a staged record takes its default.
template <class T, class M>
void fill_default(const Field<T, M>& f, std::optional<M>& slot) {
  if (slot) return;
  if (f.make_default) {
    slot = f.make_default();
  } else if constexpr (std::is_default_constructible_v<M>) {
    slot = M{};
  } else {
    base::fatal("json::fields: a defaulted member without a default");
  }
}
template <class T, class M>
void fill_default(const Flattened<T, M>&, std::optional<M>&) {}

template <class T, class Tuple, class Slots, std::size_t... I>
Read<T> read_staged(const Node& n, std::string_view name, Policy policy, const Tuple& list, Slots& slots,
                    std::index_sequence<I...>) {
  RecordReader reader(name, policy);
  Node rest;
  (declare(reader, std::get<I>(list), std::get<I>(slots)), ...);
  constexpr bool flat = (IsFlattened<std::tuple_element_t<I, Tuple>>::value || ...);
  if (flat) reader.rest(rest);
  auto ok = reader.read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  Read<void> done;
  auto flattened = [&](const auto& f, auto& target) {
    if (done) done = read_flattened(rest, f, target);
  };
  (flattened(std::get<I>(list), std::get<I>(slots)), ...);
  if (!done) return base::unexpected(std::move(done).error());
  (fill_default(std::get<I>(list), std::get<I>(slots)), ...);
  return T{std::move(*std::get<I>(slots))...};
}

template <class T, class Tuple, std::size_t... I>
Read<T> read_direct(const Node& n, std::string_view name, Policy policy, const Tuple& list, std::index_sequence<I...>) {
  T out{};
  RecordReader reader(name, policy);
  Node rest;
  (declare(reader, std::get<I>(list), out.*std::get<I>(list).member), ...);
  constexpr bool flat = (IsFlattened<std::tuple_element_t<I, Tuple>>::value || ...);
  if (flat) reader.rest(rest);
  auto ok = reader.read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  Read<void> done;
  auto flattened = [&](const auto& f) {
    if (done) done = read_flattened(rest, f, out.*f.member);
  };
  (flattened(std::get<I>(list)), ...);
  if (!done) return base::unexpected(std::move(done).error());
  return out;
}
}  // namespace detail

template <class T, class... F>
Read<T> read_record(const Node& n, const Fields<T, F...>& d) {
  if constexpr (std::is_default_constructible_v<T>) {
    return detail::read_direct<T>(n, d.name, d.policy, d.list, std::index_sequence_for<F...>{});
  } else {
    std::tuple<std::optional<typename F::member_type>...> slots;
    return detail::read_staged<T>(n, d.name, d.policy, d.list, slots, std::index_sequence_for<F...>{});
  }
}

}  // namespace platform::json
