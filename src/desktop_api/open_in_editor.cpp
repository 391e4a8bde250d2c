#include "src/desktop_api/open_in_editor.hpp"

#include <utility>

#include "platform/rt/time.hpp"
#include "src/account/api/api.hpp"
#include "src/desktop/editor_sign_in.hpp"
#include "src/desktop/url_opener.hpp"

namespace open_in_editor {

namespace base = platform::base;
namespace json = platform::json;
namespace rt = platform::rt;
template <class T>
using Result = base::Result<T, std::string>;

namespace {

// One request without a body; its words are named first (g++ 12 and temporaries inside co_await).
boost::asio::awaitable<base::Result<api::ApiResponse, api::ApiFailure>> request(account::AccountState& account,
                                                                                std::string method, std::string path) {
  co_return co_await api::call_with(account, std::move(method), std::move(path), std::nullopt);
}

// The state word of a workstation reply; empty when it has none (the workstation is still changing).
std::string state_of(const json::Value& body) {
  if (!body.is_object()) return {};
  auto it = body.find("state");
  if (it == body.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string lower(std::string word) {
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

}  // namespace

json::Record OpenedEditor::to_json() const {
  json::Record r = json::Record::object();
  r["alias"] = alias;
  r["opened_workstation"] = opened_workstation;
  return r;
}

boost::asio::awaitable<Result<void>> ensure_ready(account::AccountState& account, std::string id, Polling polling) {
  const std::string get = "GET", post = "POST";
  const std::string path = "/v1/workstations/" + id;
  const std::string start_path = path + "/start";
  auto first = co_await request(account, get, path);
  if (!first) co_return base::unexpected(api::to_string(std::move(first).error()));
  if (first->status > 299) co_return base::unexpected(api::api_error(*first));
  const std::string state = state_of(first->body);
  if (state == "READY") co_return Result<void>();
  if (state == "FAILED") co_return base::unexpected(std::string(kFailed));
  if (state == "DELETING" || state == "DELETED") co_return base::unexpected(std::string(kBeingDeleted));
  if (state == "STOPPED") {
    auto started = co_await request(account, post, start_path);
    if (!started) co_return base::unexpected(api::to_string(std::move(started).error()));
    if (started->status > 299) co_return base::unexpected(api::api_error(*started));
  }
  for (int read = 0; read < polling.reads; ++read) {
    co_await rt::sleep(polling.delay);
    // Only the state word counts here: a reply without one (an error status too) means "still changing".
    auto now = co_await request(account, get, path);
    if (!now) co_return base::unexpected(api::to_string(std::move(now).error()));
    const std::string word = state_of(now->body);
    if (word == "READY") co_return Result<void>();
    if (word == "STOPPED" || word == "DELETED" || word == "FAILED")
      co_return base::unexpected("The workstation is " + lower(word) + ".");
  }
  co_return base::unexpected(std::string(kNotReadyInTime));
}

boost::asio::awaitable<Result<OpenedEditor>> open_in_editor(account::AccountState& account,
                                                            std::optional<std::string> organization, std::string id,
                                                            std::optional<editors::Editor> editor,
                                                            std::optional<std::string> folder, Polling polling) {
  // The identifier goes into request paths: the interface's own allow-list decides what it may be.
  if (!api::allowed(api::api_routes(), "GET", "/v1/workstations/" + id + "/metrics"))
    co_return base::unexpected(std::string(kUnknownWorkstation));
  if (editor) {
    auto signed_in = co_await editor_sign_in::ready(organization);
    if (!signed_in) co_return base::unexpected(std::move(signed_in).error());
    auto ready = co_await ensure_ready(account, id, polling);
    if (!ready) co_return base::unexpected(std::move(ready).error());
  }
  const std::string get = "GET";
  const std::string ssh_path = "/v1/workstations/" + id + "/ssh";
  auto ssh = co_await request(account, get, ssh_path);
  if (!ssh) co_return base::unexpected(api::to_string(std::move(ssh).error()));
  if (ssh->status > 299) co_return base::unexpected(api::api_error(*ssh));
  const json::Value& body = ssh->body;
  auto alias_at = body.is_object() ? body.find("host_alias") : body.end();
  if (!body.is_object() || alias_at == body.end() || !alias_at->is_string())
    co_return base::unexpected(std::string(kNoSshName));
  OpenedEditor opened{alias_at->get<std::string>(), false};
  if (!editor) co_return opened;

  const std::string label(editors::row(*editor).label);
  auto link = editors::link(*editor, opened.alias, folder.value_or("~"));
  if (!link) co_return base::unexpected(std::move(link).error());
  if (*link) {
    auto handed = co_await url_opener::open(std::move(**link));
    if (!handed) co_return base::unexpected("Couldn't open " + label + ": " + handed.error());
    opened.opened_workstation = true;
    co_return opened;
  }
  auto launched = editors::launch(*editor);
  if (!launched) co_return base::unexpected(std::move(launched).error());
  co_return opened;
}

}  // namespace open_in_editor
