/*
 * Carries out copying, reading and type listing by running a command-line clipboard program. Each
 * operation first picks the program family from the environment and stops with the install text if
 * there is none, then builds the words for that family and runs them. Copying goes through feed,
 * which reports failures by program name; the other two go through output, which reduces every
 * failure to "nothing", and each gives that its own meaning. Nothing is remembered between calls,
 * so a program installed later is found by the next operation.
 */
#include "src/bridge_service/laptop_clipboard.hpp"

#include <cstdlib>
#include <utility>

#include "platform/base/text.hpp"

namespace bridge::laptop_clipboard::commands {

namespace base = platform::base;
using refusal::Refusal;

namespace {

// A variable that is set but empty gives an empty string, not none; tool relies on that
// difference. The value is copied because later changes to the environment may invalidate getenv's
// pointer.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool on_path(const Environment& environment, std::string_view program) {
  return environment.path && base::process::find_file(*environment.path, program).has_value();
}

Refusal message(std::string text) { return Refusal{Refusal::Kind::Message, std::move(text)}; }

}  // namespace

Environment Environment::current() { return Environment{variable("WAYLAND_DISPLAY"), variable("PATH")}; }

base::Result<Tool, Refusal> tool(const Environment& environment) {
  // Only wl-paste is probed, also when wl-copy is what will run.
  if (environment.wayland_display && on_path(environment, "wl-paste")) return Tool::WlClipboard;
  // Also the way out for a Wayland session without wl-paste. Without WAYLAND_DISPLAY, wl-paste
  // isn't considered even when it is the only program there.
  if (on_path(environment, "xclip")) return Tool::Xclip;
  return base::unexpected(message(std::string(kInstallText)));
}

// Sets only the program, its words and where to look; input and output are left for feed and
// output to fill in.
base::process::Command command(std::string program, std::vector<std::string> arguments,
                               const Environment& environment) {
  base::process::Command c;
  c.program = std::move(program);
  c.arguments = std::move(arguments);
  // An unset PATH finds nothing, as the probe found nothing.
  c.search_path = environment.path.value_or("");
  return c;
}

base::process::Command copy_command(Tool tool, const Environment& environment) {
  if (tool == Tool::WlClipboard) return command("wl-copy", {}, environment);
  return command("xclip", {"-selection", "clipboard", "-i"}, environment);
}

// The type is passed as one word without a shell, so "text/html; charset=utf-8" needs no quoting.
// wl-paste may add a newline of its own unless told not to, and the bytes would then differ from
// the clipboard's.
base::process::Command read_command(Tool tool, std::string mime, const Environment& environment) {
  if (tool == Tool::WlClipboard) return command("wl-paste", {"--no-newline", "--type", std::move(mime)}, environment);
  return command("xclip", {"-selection", "clipboard", "-t", std::move(mime), "-o"}, environment);
}

base::process::Command targets_command(Tool tool, const Environment& environment) {
  if (tool == Tool::WlClipboard) return command("wl-paste", {"--list-types"}, environment);
  return command("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, environment);
}

base::Result<void, Refusal> feed(base::process::Command command, std::string bytes) {
  command.input = std::move(bytes);
  command.capture_output = false;
  const std::string program = command.program;
  auto finished = base::process::run(command);
  // A run that fails as such adds its reason, such as "Permission denied"; a program that ran and
  // then failed or was killed is only named.
  if (!finished) return base::unexpected(message(program + " didn't take the copied text: " + finished.error()));
  if (!finished->success) return base::unexpected(message(program + " didn't take the copied text"));
  return {};
}

std::optional<std::string> output(base::process::Command command, std::size_t limit) {
  command.input.reset();
  command.capture_output = true;
  command.output_limit = limit;
  auto finished = base::process::run(command);
  if (!finished) return std::nullopt;
  // Cut output is longer than anyone asked for whatever the program then did.
  if (finished->output_cut) return std::move(finished->output);
  // Output printed before a failure is dropped, so a partial result is never taken for the
  // clipboard's content.
  if (!finished->success || finished->output.empty()) return std::nullopt;
  return std::move(finished->output);
}

base::Result<void, Refusal> copy(std::string bytes, const Environment& environment) {
  auto chosen = tool(environment);
  if (!chosen) return base::unexpected(std::move(chosen).error());
  return feed(copy_command(*chosen, environment), std::move(bytes));
}

base::Result<std::string, Refusal> read(std::string mime, const Environment& environment, std::size_t limit) {
  auto chosen = tool(environment);
  if (!chosen) return base::unexpected(std::move(chosen).error());
  // The type is copied here, not moved, because the refusal below still needs it.
  auto bytes = output(read_command(*chosen, mime, environment), limit);
  if (!bytes) return base::unexpected(Refusal{Refusal::Kind::NothingOnClipboard, std::move(mime)});
  return std::move(*bytes);
}

base::Result<std::vector<std::string>, Refusal> targets(const Environment& environment) {
  auto chosen = tool(environment);
  if (!chosen) return base::unexpected(std::move(chosen).error());
  auto listing = output(targets_command(*chosen, environment));
  // Only a missing program is refused; a listing that fails or prints nothing becomes an empty
  // list.
  if (!listing) return std::vector<std::string>{};
  return type_list(*listing);
}

std::vector<std::string> type_list(std::string_view listing) {
  std::string text = base::utf8_lossy(listing);
  std::vector<std::string> names;
  std::string current;
  // A view into text, which therefore must stay unchanged while the loop runs.
  std::string_view rest = text;
  while (!rest.empty()) {
    auto step = base::next_utf8(rest);
    // Works on whole characters, since some white space takes several bytes: the no-break space C2
    // A0 splits "a" from "b".
    if (base::is_white_space(step.character)) {
      if (!current.empty()) names.push_back(std::move(current));
      // Gives the moved-from string a known, empty value before the next name.
      current.clear();
    } else {
      current.append(rest.substr(0, step.length));
    }
    rest.remove_prefix(step.length);
  }
  // The last name has no white space after it when the listing doesn't end in a newline.
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

}  // namespace bridge::laptop_clipboard::commands
