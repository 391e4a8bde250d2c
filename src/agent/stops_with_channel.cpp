/*
 * Builds the wrapper's command line, quoting script and command separately so that each stays one
 * argument.
 */
#include "src/agent/stops_with_channel.hpp"

#include "src/agent/quote.hpp"

namespace remote::stops_with_channel {

std::string wrapped(std::string_view command_line) {
  // The second sh fills $0, which leaves $1 for the command line.
  return "sh -c " + quote::sh_quote(kScript) + " sh " + quote::sh_quote(command_line);
}

}  // namespace remote::stops_with_channel
