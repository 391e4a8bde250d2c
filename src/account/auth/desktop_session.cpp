/*
 * Builds the requests that refresh or create a desktop session and turns the answer into a
 * Credential. Both coroutines gather their proofs, serialise the body, send it and pass the answer
 * to `issued`, which reads a 2xx body or makes a refusal from the status and the body's message. A
 * signing or proof failure returns before anything is sent.
 */
#include "src/account/auth/desktop_session.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/time.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/json/json.hpp"
#include "src/account/dpop.hpp"
#include "src/settings/config.hpp"

namespace auth::desktop_session {

namespace base = platform::base;
namespace http = platform::http;
namespace json = platform::json;

// The proof covers the method and the address, so `url` must be exactly the one the request is
// sent to, and the request must be a POST.
base::Result<std::string, RefreshError> proof_for(const session_key::SessionKey& key, std::string_view url) {
  auto proof = dpop::proof(key.signer(), dpop::Request{.method = "POST", .address = url, .access_token = {}});
  if (!proof) return base::unexpected(RefreshError(RefreshError::Unreadable{std::move(proof).error()}));
  return std::move(*proof);
}

using refresh_error::decoding_failure;

// Each step checks the type before going deeper, so an HTML error page or a numeric message gives
// nothing instead of throwing. `issued` then passes on the status without a message.
std::optional<std::string> error_text_of(std::string_view body) {
  auto value = json::parse_value(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto e = value->find("error");
  if (e == value->end() || !e->is_object()) return std::nullopt;
  auto m = e->find("message");
  if (m == e->end() || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

base::Result<Credential, RefreshError> issued(const http::Response& answer, bool bound_to_key) {
  if (answer.status >= 200 && answer.status <= 299) {
    std::optional<std::string> session_id, access_token, refresh_token;
    std::optional<std::uint64_t> expires;
    auto doc = json::parse_document(answer.body);
    if (!doc) return base::unexpected(RefreshError(RefreshError::Unreadable{decoding_failure(doc.error().message)}));
    auto ok = json::RecordReader("Issued", json::agent_positional)
                  .required("session_id", session_id)
                  .required("access_token", access_token)
                  .required("access_expires_at", expires)
                  .required("refresh_token", refresh_token)
                  .read(*doc);
    if (!ok) return base::unexpected(RefreshError(RefreshError::Unreadable{decoding_failure(ok.error().message)}));
    // The reader succeeded, so all four values are present. The binding comes from the caller, who
    // knows which proof was sent, not from the answer.
    return Credential(Credential::Desktop{*session_id, *access_token, *expires, *refresh_token, bound_to_key});
  }
  return base::unexpected(
      RefreshError::from_status(static_cast<std::uint16_t>(answer.status), error_text_of(answer.body)));
}

std::string refresh_statement(std::string_view session_id, std::string_view refresh_token, std::uint64_t signed_at) {
  std::string s(kRefreshStatement);
  s += '\n';
  s += session_id;
  s += '\n';
  // The token enters the statement as its SHA-256 in hex, 64 characters, so the signed text
  // doesn't contain the token itself.
  s += base::hex_encode(platform::crypto::sha256(refresh_token));
  s += '\n';
  s += std::to_string(signed_at);
  return s;
}

std::string create_statement(std::string_view sid, std::uint64_t signed_at) {
  std::string s(kCreateStatement);
  s += '\n';
  s += sid;
  s += '\n';
  s += std::to_string(signed_at);
  return s;
}

boost::asio::awaitable<base::Result<Credential, RefreshError>> refresh(const http::Client& client,
                                                                       std::string session_id,
                                                                       std::string refresh_token, RefreshProof proof) {
  http::Request request;
  request.method = "POST";
  // Set before the proof is made, because the proof is bound to this address.
  request.url = config::api_url() + std::string(kRefreshPath);
  json::Value body = json::Value::object();
  // Copied, not moved: the signature branch below still needs both strings for its statement.
  body["refresh_token"] = refresh_token;
  body["session_id"] = session_id;
  const bool bound = std::holds_alternative<session_key::SharedSessionKey>(proof);
  if (bound) {
    auto dpop = proof_for(*std::get<session_key::SharedSessionKey>(proof), request.url);
    if (!dpop) co_return base::unexpected(std::move(dpop).error());
    request.headers.emplace_back("dpop", std::move(*dpop));
  } else {
    // Read once and used in both the statement and the body; two readings could differ, and the
    // signature would then not match the time sent.
    const std::uint64_t signed_at = base::now_ms();
    auto signature = device_key::sign(std::get<device_key::DeviceKey>(proof),
                                      refresh_statement(session_id, refresh_token, signed_at));
    if (!signature) co_return base::unexpected(RefreshError(RefreshError::Unreadable{std::move(signature).error()}));
    body["signature"] = *signature;
    body["signed_at"] = signed_at;
  }
  request.headers.emplace_back("content-type", "application/json");
  // Serialised only after the branch, since an unbound session adds its signature and time to the
  // body there.
  request.body = json::dump(body);
  auto answer = co_await client.send(std::move(request));
  // No answer arrived at all, which is kept apart from a refusal that carries a status.
  if (!answer) co_return base::unexpected(RefreshError::from_transport(answer.error()));
  co_return issued(*answer, bound);
}

boost::asio::awaitable<base::Result<Credential, RefreshError>> create(const http::Client& client,
                                                                      std::string access_token, std::string sid,
                                                                      session_key::SharedSessionKey key,
                                                                      device_key::DeviceKey device) {
  const std::uint64_t signed_at = base::now_ms();
  // `sid` appears only in the signed statement and isn't sent in the body, so checking the
  // signature requires knowing it from elsewhere.
  auto signature = device_key::sign(device, create_statement(sid, signed_at));
  if (!signature) co_return base::unexpected(RefreshError(RefreshError::Unreadable{std::move(signature).error()}));
  auto public_key = device_key::public_key(device);
  if (!public_key) co_return base::unexpected(RefreshError(RefreshError::Unreadable{std::move(public_key).error()}));
  http::Request request;
  request.method = "POST";
  request.url = config::api_url() + std::string(kCreatePath);
  // Made with the session key, while the signature above comes from the device key; the request
  // carries both.
  auto dpop = proof_for(*key, request.url);
  if (!dpop) co_return base::unexpected(std::move(dpop).error());
  json::Value body = json::Value::object();
  body["key_protection"] = "software";
  body["name"] = device_key::device_name();
  body["public_key"] = *public_key;
  body["signature"] = *signature;
  body["signed_at"] = signed_at;
  request.headers.emplace_back("authorization", "Bearer " + access_token);
  request.headers.emplace_back("dpop", std::move(*dpop));
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump(body);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return base::unexpected(RefreshError::from_transport(answer.error()));
  // Bound, because the request carried a proof of `key`; later refreshes have to use that same
  // key.
  co_return issued(*answer, true);
}

}  // namespace auth::desktop_session
