#pragma once
// The project's one JSON layer, on nlohmann-json 3.11. This header gathers its three parts:
//  - value.hpp:  `Value` (free-form, keys in byte order), `Record` (keys in declared order), `Node` (the typed
//                reader's tree), dump, or_null, list_of. Writing never throws: invalid UTF-8 becomes U+FFFD.
//  - parse.hpp:  `parse_document` (text to a Node) and `parse_value` (text to a Value), strict, one tree per parse.
//  - reader.hpp: read<T>, read_text, RecordReader and the error texts.
//
// Reading is strict and typed. `parse_document` turns text into a `Node` tree that keeps every object member in
// document order, repeated keys included, so a record reader can decide per call what a repeated or unknown key
// means. `Node::from` views an in-memory `Value` the same way (keys in byte order, one value per key: what the web
// interface's arguments are). `read<T>` and `RecordReader` then check types and ranges themselves, because
// nlohmann's `get<T>()` converts silently, and stop at the first fault with its text (`Error`).
//
// Error texts (all made in reader.cpp and parse.cpp):
//   missing field `k`                     duplicate field `k`
//   unknown field `k`, expected <list>    unknown variant `w`, expected <list>
//   invalid type: <found>, expected <what>      e.g. invalid type: string "x", expected u32
//   invalid value: <found>, expected <what>     e.g. invalid value: integer `-5`, expected u32
//   invalid length <n>, expected <what>         positional records
//   syntax: "<what> at line L column C", e.g. "EOF while parsing a value at line 1 column 0",
//           "trailing characters at line 1 column 5", "expected value at line 1 column 1"
// A <list> of words is `a`; `a` or `b`; one of `a`, `b`, `c` (each word in backticks, declaration order).

#include "platform/json/parse.hpp"   // IWYU pragma: export
#include "platform/json/reader.hpp"  // IWYU pragma: export
#include "platform/json/value.hpp"   // IWYU pragma: export
