#include "src/account/api/api.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/base/overloaded.hpp"
#include "platform/base/text.hpp"
#include "platform/base/time.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/account_state.hpp"
#include "src/account/dpop.hpp"
#include "src/account/session_key.hpp"
#include "src/shell/common/config.hpp"

namespace api {

using platform::base::Overloaded;

std::string_view ApiFailure::kind_name() const noexcept {
  return std::visit(Overloaded{
                        [](const SignedOut&) { return std::string_view("signed_out"); },
                        [](const Offline&) { return std::string_view("offline"); },
                        [](const Refused&) { return std::string_view("refused"); },
                        [](const OrganizationChanged&) { return std::string_view("organization_changed"); },
                    },
                    kind_);
}

std::string ApiFailure::text() const { return to_string(*this); }

platform::json::Record ApiFailure::to_json() const {
  platform::json::Record out = platform::json::Record::object();
  out["kind"] = kind_name();
  if (const auto* offline = std::get_if<Offline>(&kind_)) out["message"] = offline->message;
  if (const auto* refused = std::get_if<Refused>(&kind_)) out["message"] = refused->message;
  return out;
}

std::string to_string(ApiFailure failure) {
  return std::visit(Overloaded{
                        [](ApiFailure::SignedOut&) { return std::string(kSignedOutText); },
                        [](ApiFailure::Offline& k) { return std::move(k.message); },
                        [](ApiFailure::Refused& k) { return std::move(k.message); },
                        [](ApiFailure::OrganizationChanged&) { return std::string(kOrganizationChangedText); },
                    },
                    failure.kind());
}

}  // namespace api

// ---- the client ----------------------------------------------------------------------------------------------------

namespace api {

namespace {

namespace base = platform::base;
namespace http = platform::http;
namespace json = platform::json;
namespace rt = platform::rt;
using auth::credential::Credential;

std::uint64_t expiry_of(const Credential& c) {
  if (const auto* d = c.desktop()) return d->access_expires_at;
  return c.legacy()->access_expires_at;
}

const std::string& access_token_of(const Credential& c) {
  if (const auto* d = c.desktop()) return d->access_token;
  return c.legacy()->access_token;
}

bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_method(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method)
    if (c >= 0x80 || !is_tchar(c)) return false;
  return true;
}

bool session_key_cached() {
  std::lock_guard lock(session_key::CURRENT.mu);
  return session_key::CURRENT.key != nullptr;
}

// The string at "/a/b" of an object body; none when any step is missing or of another type.
std::optional<std::string> string_at(const json::Value& body, std::string_view outer, std::string_view inner) {
  if (!body.is_object()) return std::nullopt;
  auto o = body.find(outer);
  if (o == body.end() || !o->is_object()) return std::nullopt;
  auto i = o->find(inner);
  if (i == o->end() || !i->is_string()) return std::nullopt;
  return i->get<std::string>();
}

// Forgets the stored credentials of the current session and ends it; called with the account lock held.
boost::asio::awaitable<void> end_session(auth::Auth& account) {
  auto forget = [] { auth::forget(); };
  co_await rt::spawn_blocking(std::move(forget));
  account.apply(auth::AccountChange::SessionEnded{});
}

}  // namespace

json::Record ApiResponse::to_json() const {
  json::Record r = json::Record::object();
  r["status"] = status;
  r["body"] = json::Record(body);
  r["organization"] = organization ? json::Record(*organization) : json::Record(nullptr);
  return r;
}

bool printable(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool valid_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool needs_refresh(const Credential& credential, std::uint64_t now_ms) {
  const std::uint64_t expiry = expiry_of(credential);
  const std::uint64_t limit = now_ms > UINT64_MAX - kRefreshMarginMs ? UINT64_MAX : now_ms + kRefreshMarginMs;
  return expiry <= limit;
}

bool requires_sso(const ApiResponse& response) {
  auto code = error_code(response);
  return code && *code == "sso_required";
}

std::optional<std::string> error_code(const ApiResponse& response) { return string_at(response.body, "error", "code"); }

std::string api_error(const ApiResponse& response) {
  if (auto message = string_at(response.body, "error", "message")) return std::move(*message);
  return "QuarnOS returned HTTP " + std::to_string(response.status);
}

base::Result<CredentialHeaders, ApiFailure> credential_headers(const Credential& credential, std::string_view method,
                                                               std::string_view url) {
  const auto* desktop = credential.desktop();
  const bool bound = desktop != nullptr && desktop->bound_to_key;
  const std::string& token = access_token_of(credential);
  std::string authorization = bound ? "DPoP " : "Bearer ";
  authorization += token;
  if (!valid_header_value(authorization)) return base::unexpected(ApiFailure::refused(std::string(kTokenRefused)));
  if (!bound) return CredentialHeaders{std::move(authorization), std::nullopt};
  auto key = session_key::current();
  if (!key) return base::unexpected(ApiFailure::refused(std::move(key).error()));
  if (!*key) return base::unexpected(ApiFailure::refused(std::string(auth::kSessionKeyMissing)));
  auto proof = dpop::proof((*key)->signer(), dpop::Request{.method = method, .address = url, .access_token = token});
  if (!proof) return base::unexpected(ApiFailure::refused(std::move(proof).error()));
  return CredentialHeaders{std::move(authorization), std::move(*proof)};
}

boost::asio::awaitable<base::Result<Usable, ApiFailure>> refresh_locked(account::AccountState& app, auth::Auth& account,
                                                                        Credential credential) {
  auto renewed = co_await auth::refresh(app.http, std::move(credential));
  if (!renewed) {
    auth::refresh_error::RefreshError error = std::move(renewed).error();
    std::string text = error.display();
    const bool rejected = error.is_rejected();
    account.apply(auth::AccountChange::RefreshFailed{std::move(error)});
    if (rejected) {
      auto forget = [] { auth::forget(); };
      co_await rt::spawn_blocking(std::move(forget));
      co_return base::unexpected(ApiFailure::signed_out());
    }
    co_return base::unexpected(ApiFailure::offline(std::move(text)));
  }
  Credential fresh = renewed->credential;
  account.apply(auth::AccountChange::Refreshed{std::move(renewed->credential)});
  if (renewed->user) account.user = std::move(renewed->user);
  co_return Usable{std::move(fresh), account.state.generation(), account.serial};
}

boost::asio::awaitable<base::Result<Usable, ApiFailure>> usable_credential(account::AccountState& app) {
  auto account = co_await app.auth.lock();
  const Credential* current = account->state.credential();
  if (current == nullptr) co_return base::unexpected(ApiFailure::signed_out());
  Credential copy = *current;
  if (!needs_refresh(copy, base::now_ms()))
    co_return Usable{std::move(copy), account->state.generation(), account->serial};
  co_return co_await refresh_locked(app, *account, std::move(copy));
}

boost::asio::awaitable<base::Result<ApiResponse, ApiFailure>> send(account::AccountState& app,
                                                                   const Credential& credential,
                                                                   const std::optional<std::string>& organization,
                                                                   std::string_view method, std::string_view path,
                                                                   const std::optional<ApiBody>& body) {
  if (path.empty() || path.front() != '/') co_return base::unexpected(ApiFailure::refused(std::string(kPathRefused)));
  if (!valid_method(method)) co_return base::unexpected(ApiFailure::refused(std::string(kMethodRefused)));
  http::Request request;
  request.method = std::string(method);
  request.url = config::api_url() + std::string(path);

  const auto* desktop = credential.desktop();
  base::Result<CredentialHeaders, ApiFailure> headers = base::unexpected(ApiFailure::signed_out());
  if (desktop != nullptr && desktop->bound_to_key && !session_key_cached()) {
    // The first use of the session key reads the secret store.
    auto read = [credential, m = request.method, u = request.url] { return credential_headers(credential, m, u); };
    headers = co_await rt::spawn_blocking(std::move(read));
  } else {
    headers = credential_headers(credential, request.method, request.url);
  }
  if (!headers) co_return base::unexpected(std::move(headers).error());
  request.headers.emplace_back("authorization", std::move(headers->authorization));
  if (headers->proof) request.headers.emplace_back("dpop", std::move(*headers->proof));
  request.headers.emplace_back("accept", "application/json");
  if (organization) request.headers.emplace_back(std::string(kOrganizationHeader), *organization);
  if (body) {
    if (const auto* bytes = std::get_if<std::string>(&body->value)) {
      request.headers.emplace_back("content-type", "application/octet-stream");
      request.body = *bytes;
    } else {
      request.headers.emplace_back("content-type", "application/json");
      request.body = json::dump(std::get<json::Value>(body->value));
    }
  }

  auto answer = co_await app.http.send(std::move(request));
  if (!answer) co_return base::unexpected(ApiFailure::offline(auth::refresh_error::kTransportText));

  ApiResponse response;
  response.organization = organization;
  response.status = static_cast<std::uint16_t>(answer->status);
  if (auto value = answer->header("retry-after"))
    response.retry_after = retry_after_delay(*value, std::chrono::system_clock::now());
  if (answer->body.empty()) {
    response.body = nullptr;
  } else if (auto parsed = json::parse_value(answer->body)) {
    response.body = std::move(*parsed);
  } else {
    response.body = platform::base::utf8_lossy(answer->body);
  }
  co_return response;
}

boost::asio::awaitable<base::Result<ApiResponse, ApiFailure>> call_with(account::AccountState& app, std::string method,
                                                                        std::string path, std::optional<ApiBody> body) {
  const auto snapshot = co_await app.selection();
  auto usable = co_await usable_credential(app);
  if (!usable) co_return base::unexpected(std::move(usable).error());
  if (app.organization_generation.load() != snapshot.generation)
    co_return base::unexpected(ApiFailure::organization_changed());

  auto answer = co_await send(app, usable->credential, snapshot.organization, method, path, body);
  if (!answer) co_return base::unexpected(std::move(answer).error());

  if (answer->status == 401 && !requires_sso(*answer)) {
    std::optional<Usable> next;
    {
      auto account = co_await app.auth.lock();
      if (account->state.signed_out()) {
        // Someone else ended the session meanwhile: there is nothing current left to forget.
        co_return base::unexpected(ApiFailure::signed_out());
      }
      if (account->serial != usable->serial) {
        // Another task installed a credential meanwhile (a refresh, or a new sign-in): use it, no refresh.
        next = Usable{*account->state.credential(), account->state.generation(), account->serial};
      } else {
        auto refreshed = co_await refresh_locked(app, *account, usable->credential);
        if (!refreshed) co_return base::unexpected(std::move(refreshed).error());
        next = std::move(*refreshed);
      }
    }
    if (app.organization_generation.load() != snapshot.generation)
      co_return base::unexpected(ApiFailure::organization_changed());
    answer = co_await send(app, next->credential, snapshot.organization, method, path, body);
    if (!answer) co_return base::unexpected(std::move(answer).error());
    if (answer->status == 401 && !requires_sso(*answer)) {
      auto account = co_await app.auth.lock();
      // Only the credential that was refused is forgotten; a newer one (signed in meanwhile) stays.
      if (!account->state.signed_out() && account->serial == next->serial) co_await end_session(*account);
      co_return base::unexpected(ApiFailure::signed_out());
    }
  }

  const auto& observers = app.answer_observers();
  const auto wants = [&](const account::AnswerObserver& o) { return o.wants(method, path, answer->status); };
  if (std::any_of(observers.begin(), observers.end(), wants)) {
    // Told under the organization lock after the generation check, so a late answer for an organization the
    // member has left can't reach them after the switch reset what they keep.
    auto selected = co_await app.organization.lock();
    if (app.organization_generation.load() != snapshot.generation)
      co_return base::unexpected(ApiFailure::organization_changed());
    const account::Answered told{method, path, answer->status, answer->body};
    for (const auto& observer : observers)
      if (wants(observer)) observer.tell(told);
    co_return std::move(*answer);
  }
  if (app.organization_generation.load() != snapshot.generation)
    co_return base::unexpected(ApiFailure::organization_changed());
  co_return std::move(*answer);
}

// ---- Retry-After ---------------------------------------------------------------------------------------------------

namespace {

std::optional<int> month_of(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (kMonths[i] == name) return i + 1;
  return std::nullopt;
}

bool known_day(std::string_view name, bool long_form) {
  static constexpr std::string_view kShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kLong[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i)
    if ((long_form ? kLong[i] : kShort[i]) == name) return true;
  return false;
}

std::optional<std::chrono::system_clock::time_point> civil(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
}

// IMF-fixdate, the obsolete RFC 850 form, and the asctime form.
std::optional<std::chrono::system_clock::time_point> http_date(const std::string& text) {
  char day[16] = {}, mon[4] = {}, tz[4] = {};
  int d = 0, y = 0, h = 0, mi = 0, s = 0, n = 0;
  if (std::sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", day, &d, mon, &y, &h, &mi, &s, tz, &n) == 8 &&
      static_cast<std::size_t>(n) == text.size() && std::string_view(tz) == "GMT" && known_day(day, false) &&
      std::string_view(day).size() == 3) {
    if (auto m = month_of(mon)) return civil(y, *m, d, h, mi, s);
    return std::nullopt;
  }
  if (std::sscanf(text.c_str(), "%9[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", day, &d, mon, &y, &h, &mi, &s, tz, &n) ==
          8 &&
      static_cast<std::size_t>(n) == text.size() && std::string_view(tz) == "GMT" && known_day(day, true)) {
    // Two-digit years: a year more than 50 years in the future is taken as the past century (RFC 9110).
    y += y < 70 ? 2000 : 1900;
    if (auto m = month_of(mon)) return civil(y, *m, d, h, mi, s);
    return std::nullopt;
  }
  if (std::sscanf(text.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", day, mon, &d, &h, &mi, &s, &y, &n) == 7 &&
      static_cast<std::size_t>(n) == text.size() && known_day(day, false)) {
    if (auto m = month_of(mon)) return civil(y, *m, d, h, mi, s);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::nanoseconds> retry_after_delay(std::string_view value,
                                                          std::chrono::system_clock::time_point now) {
  if (!printable(value)) return std::nullopt;
  std::string_view v = value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.size() <= 19 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t seconds = std::stoull(std::string(digits));
    // Beyond what a duration in nanoseconds holds the wait is capped.
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX / 1000000000);
    if (seconds > kMax) seconds = kMax;
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
  }
  auto when = http_date(std::string(v));
  if (!when) return std::nullopt;
  if (*when <= now) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*when - now);
}

}  // namespace api
