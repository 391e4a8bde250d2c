/*
 * Builds lists of shell statements for a caller to join, with failed checks ending in distinct
 * exit codes; the list that sets `root` must run before the one that compares an entry's folder
 * with it.
 */
#include "src/explorer/explorer_mutation_script.hpp"

#include "src/agent/quote.hpp"
#include "src/explorer/explorer_script.hpp"

namespace remote::explorer_mutation_script {

std::vector<std::string> in_checkout(std::string_view dir) {
  auto statements = explorer_script::read_prefix(dir);
  statements.emplace_back("root=$(pwd -P)");
  return statements;
}

std::vector<std::string> entry_in_checkout(std::string_view var, const ids::CheckoutFilePath& path) {
  const std::string qpath = quote::sh_quote(path.view());
  return {
      "parent=$(realpath -m -- \"$(dirname -- " + qpath + ")\") || exit 6",
      R"~(case "$parent/" in "$root"/.git/*) exit 6;; "$root"/*) ;; *) exit 6;; esac)~",
      std::string(var) + "=\"$parent/$(basename -- " + qpath + ")\"",
  };
}

std::vector<std::string> name_fits(const ids::CheckoutFilePath& path) {
  // A file system without a limit (getconf says "undefined") gets the path's own greatest length, which never fails.
  return {
      R"~(max=$(getconf NAME_MAX . 2>/dev/null | grep -x '[0-9][0-9]*') || max=4096)~",
      "printf '%s\\n' " + quote::sh_quote(path.view()) +
          R"~( | tr / '\n' | cut -b "$((max + 1))-" | grep -q . && exit 16)~",
  };
}

}  // namespace remote::explorer_mutation_script
