// Terminal uploads without a workstation: the sent name's refusals and cleaning, the metadata headers, the command
// line, and what the command's output comes to.
#include "src/terminals/terminal_uploads.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace terminal_uploads;
using names::UploadName;

std::string refusal(const std::string& shown, const std::string& reason) {
  return "Not uploading " + shown + ": " + reason + ". Use quarn cp if you really mean to.";
}

constexpr const char* kHidden = "it is hidden";
constexpr const char* kCredentials = "its name says it holds credentials";
constexpr const char* kKeyFile = "it looks like a key or credential file";

TEST(UploadNames, CleanedOnePerCharacter) {
  const std::string fifty(50, 'x');
  const std::string hundred = std::string(40, 'a') + std::string(60, 'b');
  struct Case {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Read Me_2.TXT", "Read-Me_2.TXT"},
      // Each accented letter is one character, so one "-", though it is two bytes.
      {"r\xc3\xa9sum\xc3\xa9 (final).pdf", "r-sum---final-.pdf"},
      {"a\xf0\x9f\x98\x80"
       "b",
       "a-b"},  // four bytes, one character
      {"a\xff"
       "b",
       "a-b"},  // a byte that isn't UTF-8
      {"a\xe2\x82"
       "b",
       "a-b"},  // a cut three-byte character: one maximal invalid part
      {"--report.txt.", "report.txt"},
      {"\xe6\x97\xa5\xe6\x9c\xac.png", "png"},
      {"a/../b", "a-..-b"},
      {"-.-", "file"},
      {"", "file"},
      {"   ", "file"},
      {"id-card.png", "id-card.png"},
      {"keys.txt", "keys.txt"},
      {"server.pem.txt", "server.pem.txt"},
      {"tfstate", "tfstate"},
      {"a\tb", "a-b"},
      // 150 characters keep their last 100.
      {fifty + hundred, hundred},
      {std::string(60, '\xc3') + std::string(90, 'z'), std::string(90, 'z')},
      // A cut that leaves a dot or dash in front loses it too: the name never begins with either.
      {fifty + "." + std::string(99, 'b'), std::string(99, 'b')},
      {std::string(49, 'x') + "-." + std::string(99, 'b'), std::string(99, 'b')},
  };
  for (const auto& c : cases) {
    auto name = UploadName::from(c.sent);
    ASSERT_TRUE(name) << c.sent << ": " << name.error();
    EXPECT_EQ(name->view(), c.stored) << c.sent;
  }
}

TEST(UploadNames, RefusedAsSentAndAsStored) {
  struct Case {
    std::string sent;
    std::string refused;
  } cases[] = {
      {".env", refusal(".env", kHidden)},
      {"..", refusal("..", kHidden)},
      {".hidden file.txt", refusal(".hidden file.txt", kHidden)},
      {".secret", refusal(".secret", kHidden)},  // the first rule decides
      {"id_ed25519.pub", refusal("id_ed25519.pub", kCredentials)},
      {"ID_RSA", refusal("ID_RSA", kCredentials)},
      {"My-Secrets.txt", refusal("My-Secrets.txt", kCredentials)},
      {"passwords.csv", refusal("passwords.csv", kCredentials)},
      {"aws-Credentials", refusal("aws-Credentials", kCredentials)},
      {"db-passw.key", refusal("db-passw.key", kCredentials)},
      {"known_hosts", refusal("known_hosts", kKeyFile)},
      {"Authorized_Keys", refusal("Authorized_Keys", kKeyFile)},
      {"Server.PEM", refusal("Server.PEM", kKeyFile)},
      {"prod.tfstate", refusal("prod.tfstate", kKeyFile)},
      {"tls.key", refusal("tls.key", kKeyFile)},
      {"cert.p12", refusal("cert.p12", kKeyFile)},
      {"cert.pfx", refusal("cert.pfx", kKeyFile)},
      {"auth.p8", refusal("auth.p8", kKeyFile)},
      {"app.jks", refusal("app.jks", kKeyFile)},
      {"release.keystore", refusal("release.keystore", kKeyFile)},
      {"vault.kdbx", refusal("vault.kdbx", kKeyFile)},
      {"login.keychain", refusal("login.keychain", kKeyFile)},
      {"login.keychain-db", refusal("login.keychain-db", kKeyFile)},
      {"putty.ppk", refusal("putty.ppk", kKeyFile)},
      {"backup.gpg", refusal("backup.gpg", kKeyFile)},
      {"pub.asc", refusal("pub.asc", kKeyFile)},
      {"office.ovpn", refusal("office.ovpn", kKeyFile)},
      {"r\xc3\xa9seau.KEY", refusal("r\xc3\xa9seau.KEY", kKeyFile)},
      // Control characters (C0, DEL, C1) show as "?", bytes that aren't UTF-8 as U+FFFD.
      {".env\tx", refusal(".env?x", kHidden)},
      {"\x1b[31mprod.key", refusal("?[31mprod.key", kKeyFile)},
      {"a\x7fsecret", refusal("a?secret", kCredentials)},
      {"secret\xc2\x9b"
       "1",
       refusal("secret?1", kCredentials)},
      {".\xff", refusal(".\xef\xbf\xbd", kHidden)},
      // Names that pass as sent but clean into refused ones: the refusal shows the sent name.
      {"key.pem ", refusal("key.pem ", kKeyFile)},
      {"-id_rsa", refusal("-id_rsa", kCredentials)},
      {"known_hosts ", refusal("known_hosts ", kKeyFile)},
      {"authorized_keys\xc3\xa9", refusal("authorized_keys\xc3\xa9", kKeyFile)},
      {"server.pem\t", refusal("server.pem?", kKeyFile)},
      {std::string(60, 'x') + "-id_" + std::string(96, 'k'),
       refusal(std::string(60, 'x') + "-id_" + std::string(96, 'k'), kCredentials)},  // the cut leaves "id_" first
  };
  for (const auto& c : cases) {
    auto name = UploadName::from(c.sent);
    ASSERT_FALSE(name) << c.sent << " became " << name->view();
    EXPECT_EQ(name.error(), c.refused) << c.sent;
  }
}

TEST(UploadHeaders, ValuesCountOnlyWhenPrintable) {
  const Headers headers{{"x-file-name", "a b\tc.txt"},   {"X-Terminal-Id", "term-1"},       {"x-high", "caf\xc3\xa9"},
                        {"x-one", std::string("a\x80")}, {"x-nul", std::string("a\0b", 3)}, {"x-cr", "a\rb"}};
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"x-file-name", "a b\tc.txt"},
      {"X-File-Name", "a b\tc.txt"},
      {"x-terminal-id", "term-1"},
      {"x-high", ""},
      {"x-one", ""},
      {"x-nul", ""},
      {"x-cr", ""},
      {"x-absent", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(header(headers, c.name), c.value) << c.name;
}

TEST(UploadChecks, InTheirOrderBeforeAnythingIsLookedUp) {
  const std::string limit(kMaxBytes, 'x');
  const std::string over(kMaxBytes + 1, 'x');
  struct Case {
    std::string what;
    std::optional<std::string> body;
    Headers headers;
    std::string failure;  // empty: passes with the two below
    std::string name = {};
    std::string terminal = {};
  } cases[] = {
      {"a JSON body", std::nullopt, {{"x-file-name", ".env"}}, "Send the file's bytes as the request body."},
      {"over the size with a refused name",
       over,
       {{"x-file-name", ".env"}},
       ".env is larger than 100 MiB; use quarn cp"},
      {"over the size without a name", over, {}, " is larger than 100 MiB; use quarn cp"},
      {"over the size, the name unreadable",
       over,
       {{"x-file-name", "a\x80.txt"}},
       " is larger than 100 MiB; use quarn cp"},
      {"a refused name without a terminal",
       std::string("x"),
       {{"x-file-name", "Server.PEM"}},
       "Not uploading Server.PEM: it looks like a key or credential file. Use quarn cp if you really mean to."},
      {"exactly the limit", limit, {{"x-file-name", "big.bin"}, {"x-terminal-id", "Term 1"}}, "", "big.bin", "Term 1"},
      {"a name with a byte 0x80 counts as none", std::string("x"), {{"x-file-name", "id_rsa\x80"}}, "", "file", ""},
      {"a terminal with a byte 0x80 counts as none",
       std::string("x"),
       {{"x-file-name", "a.txt"}, {"x-terminal-id", "t\x80"}},
       "",
       "a.txt",
       ""},
  };
  for (auto& c : cases) {
    const std::size_t size = c.body ? c.body->size() : 0;
    auto checked = check(std::move(c.body), c.headers);
    if (!c.failure.empty()) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), c.failure) << c.what;
      continue;
    }
    ASSERT_TRUE(checked) << c.what << ": " << checked.error();
    EXPECT_EQ(checked->bytes.size(), size) << c.what;
    EXPECT_EQ(checked->name.view(), c.name) << c.what;
    EXPECT_EQ(checked->terminal, c.terminal) << c.what;
  }
}

TEST(UploadCommand, StoresStandardInputPrivatelyAndPrintsThePath) {
  EXPECT_EQ(upload_command(*UploadName::from("r\xc3\xa9sum\xc3\xa9 (final).pdf"), 42),
            "umask 077 && mkdir -p \"$HOME/.quarn/uploads\" && "
            "f=\"$HOME/.quarn/uploads/$(date +%Y%m%d-%H%M%S)-\"'r-sum---final-.pdf' && "
            "{ cat > \"$f\".partial || { rm -f \"$f\".partial; exit 1; }; } && "
            "{ [ $(wc -c < \"$f\".partial) -eq 42 ] || { rm -f \"$f\".partial; "
            "echo 'Only part of the file arrived.' >&2; exit 1; }; } && mv -f \"$f\".partial \"$f\" && "
            "printf '%s' \"$f\"");
}

TEST(UploadAnswer, ThePrintedPathOrTheFailure) {
  const std::string e_acute = "\xc3\xa9";
  std::string long_err;
  for (int i = 0; i < 400; ++i) long_err += e_acute;
  std::string first_300;
  for (int i = 0; i < 300; ++i) first_300 += e_acute;
  const std::string unexpected = "The workstation saved the file somewhere unexpected: ";
  struct Case {
    const char* what;
    ssh::CallOutput output;
    bool ok;
    std::string answer;
  } cases[] = {
      {"a stored path",
       {"/home/u/.quarn/uploads/20261216-101112-a_b.txt", "", 0u},
       true,
       "/home/u/.quarn/uploads/20261216-101112-a_b.txt"},
      {"a path with a space",
       {"/home/u v/.quarn/uploads/20261216-101112-a.txt", "", 0u},
       false,
       unexpected + "\"/home/u v/.quarn/uploads/20261216-101112-a.txt\""},
      {"nothing printed", {"", "", 0u}, false, unexpected + "\"\""},
      {"a relative path", {"home/.quarn/uploads/a", "", 0u}, false, unexpected + "\"home/.quarn/uploads/a\""},
      {"not in an uploads folder", {"/home/u/.quarn/a", "", 0u}, false, unexpected + "\"/home/u/.quarn/a\""},
      {"a line feed after it",
       {"/home/u/.quarn/uploads/a\n", "", 0u},
       false,
       unexpected + "\"/home/u/.quarn/uploads/a\\n\""},
      {"quotes, backslashes and controls",
       {"/x/.quarn/uploads/\"\\\x1b", "", 0u},
       false,
       unexpected + "\"/x/.quarn/uploads/\\\"\\\\\\u{1b}\""},
      {"bytes that aren't UTF-8",
       {"/x/.quarn/uploads/\xff", "", 0u},
       false,
       unexpected + "\"/x/.quarn/uploads/\xef\xbf\xbd\""},
      {"another exit", {"", "  mkdir: Permission denied\n", 1u}, false, "Upload failed: mkdir: Permission denied"},
      {"an exit by a signal", {"/x/.quarn/uploads/a", "\tcut\n", std::nullopt}, false, "Upload failed: cut"},
      {"a long error, cut by characters", {"", long_err, 2u}, false, "Upload failed: " + first_300},
      {"an error that isn't UTF-8", {"", "\xff", 1u}, false, "Upload failed: \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto answer = stored_path(c.output);
    ASSERT_EQ(answer.has_value(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.what;
  }
}

}  // namespace
