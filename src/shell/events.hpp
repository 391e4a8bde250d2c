#pragma once
// Every event the core sends to pages, gathered from the declarations beside their senders: the interface's event
// table is printed from this list (tools/commandgen.cpp), and a test holds it equal to the declarations in the tree.

#include <span>
#include <string_view>

namespace lib {

struct EventRow {
  std::string_view name;  // the whole name, or the prefix an id follows
  bool prefix;
  std::string_view payload;  // zod
};

std::span<const EventRow> event_table();

}  // namespace lib
