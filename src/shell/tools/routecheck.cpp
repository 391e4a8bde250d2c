// Answers, for each route the interface can build, whether the core's own allow-list lets it through, so the
// interface's tests check its route builder against the matcher the `api` and `api_upload` commands use.
//
// Usage: routecheck < lines of "api METHOD PATH" or "upload METHOD PATH"; prints "allowed" or "refused" per line.
#include <iostream>
#include <string>

#include "src/account/api/api.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos) {
      std::cout << "unreadable\n";
      continue;
    }
    const std::string table = line.substr(0, first);
    const std::string method = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const auto rows = table == "upload" ? api::upload_routes() : api::api_routes();
    std::cout << (api::allowed(rows, method, path) ? "allowed" : "refused") << "\n";
  }
  return 0;
}
