#pragma once
// The core's one way onto standard error. Diagnostics carry error texts that came from elsewhere (a keychain, a
// server, a library), so the line is cleaned here, in one place, before anything is written: values that look
// like credentials are masked and control characters escaped, so a line can neither leak a secret into a log nor
// break into several lines or drive the terminal.

#include <string>
#include <string_view>

namespace platform::base::diagnostics {

// What is masked, each replaced by "[hidden]" (the text around it stays):
//  - the credential after an authorization scheme: "Bearer x", "DPoP x", "Basic x" (any case), unless it is a
//    lowercase word of prose ("DPoP proof");
//  - a JSON Web Token: base64url segments joined by dots, the first starting "eyJ";
//  - the value of a field named like a secret: access_token, refresh_token, id_token, token, code_verifier,
//    client_secret, secret, password, passphrase, private_key, api_key (any case), after "=" or ":", quoted or not;
//  - a PEM or OpenSSH private key block, from "-----BEGIN ... PRIVATE KEY-----" to its END line (or the end).
// Control characters become \n, \r or \xHH; TAB and non-ASCII UTF-8 stay.
std::string redact(std::string_view text);

// "{what}: {detail}", redacted, without the line end.
std::string line(std::string_view what, std::string_view detail);

// Writes one line (redacted, then "\n") on standard error in a single write, so lines from several threads
// don't interleave.
void warn(std::string_view text);
void warn(std::string_view what, std::string_view detail);

}  // namespace platform::base::diagnostics
