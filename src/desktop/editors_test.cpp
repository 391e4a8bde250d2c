/*
 * Pins down how editors are found, how folders turn into links, how the companion command is
 * installed and recognised in the SSH configuration, and how its answers are read. The first tests
 * feed tables of inputs to functions of text; the later ones work on real files below a scratch
 * folder. Some of those also change HOME, PATH, XDG_DATA_HOME or the working folder. These belong
 * to the whole process and outlast the test, so a test that depends on one of them has to set or
 * clear it first.
 */
#include "src/desktop/editors.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "src/desktop/editor_access.hpp"
#include "tests/support/files.hpp"

namespace editors {
namespace {

namespace json = platform::json;

// A scratch folder with a name of its own, removed with everything in it at the end of the scope,
// also when an ASSERT leaves the test early.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp overwrites the six X in place, so it needs a writable string and not a literal.
    std::string t = (fs::temp_directory_path() / "editors-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path); }
};

// Replaces what the file held before and makes its parent folders. The stream is a temporary that
// closes at the end of the statement, so the bytes are on hand for the next call that reads the
// file.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

using test_support::read_file;

TEST(EditorPaths, FoldersAreExpandedAndEncoded) {
  struct Case {
    std::string_view folder;
    std::string_view encoded;  // or the failure
    bool ok;
  };
  // Empty components drop out, so "/srv//x/" becomes "/srv/x", while "." and ".." are refused
  // rather than resolved. Encoding goes byte by byte: the two bytes of U+00E9 give "%C3%A9".
  const Case cases[] = {
      {"", "/home/dev", true},
      {"~", "/home/dev", true},
      {"~/", "/home/dev", true},
      {"~/a b", "/home/dev/a%20b", true},
      {"/srv//x/", "/srv/x", true},
      {"/", "/", true},
      {"//", "/", true},
      {"/\xc3\xa9", "/%C3%A9", true},
      {"/keep-._~@+/and%#?&=", "/keep-._~@+/and%25%23%3F%26%3D", true},
      {"~x", kBadFolderStart, false},
      {"x/y", kBadFolderStart, false},
      {"/a/../b", kBadFolder, false},
      {"~/./b", kBadFolder, false},
      {"/a\tb", kBadFolder, false},
      {"/a\x7f", kBadFolder, false},
      {"/a\xc2\x85", kBadFolder, false},  // U+0085, a C1 control
      {"/a\xc2\xa0", "/a%C2%A0", true},   // U+00A0 is no control
  };
  for (const Case& c : cases) {
    auto r = remote_path(c.folder);
    // Stops the test on a mismatch, because the next line reads the value or the error according
    // to c.ok.
    ASSERT_EQ(r.has_value(), c.ok) << c.folder;
    EXPECT_EQ(c.ok ? *r : r.error(), c.encoded) << c.folder;
  }
}

TEST(EditorPaths, AliasesFollowTheRule) {
  // The name before ".quarn" may have 80 characters: this one passes, and the case with one more
  // "a" fails at 81.
  const std::string eighty(80, 'a');
  struct Case {
    std::string alias;
    bool ok;
  };
  // A hyphen may end the name but not begin it, and ".quarn" has to end the whole text, so
  // "ws-1.quarn.evil" fails although it contains a good alias.
  const Case cases[] = {{"ws-1.quarn", true},  {eighty + ".quarn", true}, {eighty + "a.quarn", false},
                        {".quarn", false},     {"-ws.quarn", false},      {"Ws.quarn", false},
                        {"ws_1.quarn", false}, {"ws-1", false},           {"ws-1.quarn.evil", false},
                        {"0-.quarn", true},    {"ws 1.quarn", false},     {"ws/1.quarn", false}};
  for (const Case& c : cases) EXPECT_EQ(valid_alias(c.alias), c.ok) << c.alias;
}

TEST(EditorPaths, LinkFormsPerEditor) {
  struct Case {
    Editor editor;
    std::string_view folder;
    std::optional<std::string_view> link;
  };
  // The encoded folder brings its own leading slash, which is why the templates have none between
  // alias and folder: "ssh-remote+", "ws-1.quarn" and "/home/dev/src" are simply joined.
  const Case cases[] = {
      {Editor::vscode, "~/src", "vscode://vscode-remote/ssh-remote+ws-1.quarn/home/dev/src"},
      {Editor::cursor, "~/src", "cursor://vscode-remote/ssh-remote+ws-1.quarn/home/dev/src"},
      {Editor::windsurf, "/", "windsurf://vscode-remote/ssh-remote+ws-1.quarn/"},
      {Editor::zed, "~/src", "zed://ssh/ws-1.quarn/home/dev/src"},
      {Editor::toolbox, "~/src", std::nullopt},
      {Editor::gateway, "~", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = link(c.editor, "ws-1.quarn", c.folder);
    // An editor without a link form is a success that holds nullopt; an error is kept for a bad
    // alias or folder.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->has_value(), c.link.has_value());
    // A difference in presence is already reported above; this only keeps an empty optional from
    // being read.
    if (c.link && *r) {
      EXPECT_EQ(**r, *c.link);
    }
  }
  // The alias and the folder are checked for every editor, also those without a link.
  EXPECT_EQ(link(Editor::gateway, "ws-1.quarn", "../x").error(), kBadFolderStart);
  EXPECT_EQ(link(Editor::toolbox, "WS.quarn", "~").error(), kBadAlias);
  EXPECT_EQ(link(Editor::vscode, "ws-1.quarn", "/a/./b").error(), kBadFolder);
}

TEST(ProxyCommandLine, TheFirstMatchingLineNamesTheCommand) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> path;
  };
  // The fixed text around the path is "ProxyCommand " and " ssh-proxy %n", 13 characters each.
  // With a single blank between the words the line has 25 characters, too few to hold both, so
  // that case is no match at all, unlike the 26-character one. Quotes are taken off only as a pair
  // around the path, and \" inside them stands for a plain quote.
  const Case cases[] = {
      {"Host *.quarn\n  ProxyCommand \"/opt/q/quarn\" ssh-proxy %n\n", "/opt/q/quarn"},
      {"\tProxyCommand /opt/q/quarn ssh-proxy %n\r\n", "/opt/q/quarn"},
      {"ProxyCommand \"/opt/a \\\"b\\\"/quarn\" ssh-proxy %n", "/opt/a \"b\"/quarn"},
      {"ProxyCommand \"/opt/q/quarn ssh-proxy %n", std::nullopt},  // one quote only: a relative path as written
      {"ProxyCommand /a/\"q\" ssh-proxy %n", "/a/\"q\""},
      {"proxycommand /opt/q/quarn ssh-proxy %n", std::nullopt},
      {"ProxyCommand  ssh-proxy %n", std::nullopt},  // 26 characters, an empty path
      {"ProxyCommand ssh-proxy %n", std::nullopt},
      {"ProxyCommand /first ssh-proxy %n\nProxyCommand /second ssh-proxy %n", "/first"},
      // A relative path would be found from the app's working folder, and a relative first match ends the search.
      {"ProxyCommand quarn ssh-proxy %n\nProxyCommand /second ssh-proxy %n", std::nullopt},
      {"ProxyCommand \"bin/quarn\" ssh-proxy %n", std::nullopt},
      {"ProxyCommand /opt/q/quarn ssh-proxy %h", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = configured_cli(c.text);
    EXPECT_EQ(p.has_value(), c.path.has_value()) << c.text;
    if (p && c.path) {
      EXPECT_EQ(p->string(), *c.path) << c.text;
    }
  }
}

TEST(CliFailureText, TheLastQuarnLineElseTheTrimmedTextElseAPlainSentence) {
  struct Case {
    std::string_view errors;
    std::string_view text;
  };
  // The prefix includes its blank, so "quarn:no blank" counts as ordinary text and is returned
  // whole. A prefix with nothing after it gives the plain sentence, so the member never sees an
  // empty message in these cases.
  const Case cases[] = {
      {"quarn: first\nquarn: second\nnoise after\n", "second"},
      {"quarn: network down\r\n", "network down"},
      {"  something broke \n\n", "something broke"},
      {" \n\t ", kCliFailed},
      {"quarn: ", kCliFailed},
      {"quarn:no blank\n", "quarn:no blank"},
      {"", kCliFailed},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_text(c.errors), c.text) << c.errors;
}

TEST(CliAnswers, SetupAndStatusAnswersAreReadStrictly) {
  // Unknown members are ignored, so a companion command that answers more than the app uses can
  // still be read.
  auto extra = json::read_text<SetupResult>(R"( {"quarn":"/q","config":"/c","signed_in":true,"more":1} )");
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->signed_in);
  EXPECT_EQ(json::read_text<SetupResult>(R"({"quarn":"/q","config":"/c"})").error().message,
            "missing field `signed_in`");
  // A repeated member fails instead of letting the first or the last value win.
  EXPECT_FALSE(json::read_text<SetupResult>(R"({"quarn":"/q","config":"/c","signed_in":true,"signed_in":false})"));
  auto out = json::read_text<CliFailure>(R"({"error":{"code":"signed_out","message":"m","x":1},"y":2})");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->error.code, "signed_out");
  // The nested record is as strict as the outer one: a missing `message` fails the whole read.
  EXPECT_FALSE(json::read_text<CliFailure>(R"({"error":{"code":"signed_out"}})"));
  EXPECT_FALSE(json::read<Editor>(json::Node::string("vim")));
  EXPECT_EQ(*json::read<Editor>(json::Node::string("gateway")), Editor::gateway);
}

TEST(KeyFingerprint, OpenSshFormWithCanonicalPadding) {
  // The comment and the newline after the key blob take no part in the fingerprint; the last test
  // has the same blob with another comment and expects the same result.
  const std::string line =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIImPtd0vSffgTFk179dYcKMkMUy4mw+uSatSvP2KBV80 standin@quarn\n";
  // What `ssh-keygen -lf` prints for this key.
  EXPECT_EQ(fingerprint_of(line), "SHA256:wzXP435aSJwGxcSxgqbNlj4yYdTTSdWgnZGWNIDQzvw");
  // "*" is outside the base64 alphabet, so the blob doesn't decode.
  EXPECT_EQ(fingerprint_of("ssh-ed25519 not*base64"), std::nullopt);
  EXPECT_EQ(fingerprint_of("ssh-ed25519 QUJD="), std::nullopt);  // "ABC" needs no padding: not canonical
  // A line with a key type alone has no blob to hash.
  EXPECT_EQ(fingerprint_of("ssh-ed25519"), std::nullopt);
}

TEST(CliCopy, WrittenOnlyWhenTheBytesDifferWithItsMode) {
  Folder f;
  const fs::path shipped = f.path / "app" / "quarn";
  // None of these folders exist yet, so the copy has to create them.
  const fs::path destination = f.path / "data" / "quarn" / "bin" / "quarn";
  write(shipped, "#!/bin/sh\necho one\n");
  ASSERT_TRUE(copy_cli(shipped, destination));
  EXPECT_EQ(read_file(destination), "#!/bin/sh\necho one\n");
  // The shipped file was written as plain data without execute bits, so 0755 must be set by the
  // copy and can't be inherited from its source.
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // The same bytes: nothing written, the file's time stamps stay.
  fs::last_write_time(destination, fs::last_write_time(destination) - std::chrono::hours(1));
  // Taken after the time was moved back an hour, so that a second write would show even on a file
  // system with coarse time stamps. It is read back because the stored time may have been rounded.
  const auto stamped = fs::last_write_time(destination);
  ASSERT_TRUE(copy_cli(shipped, destination));
  EXPECT_EQ(fs::last_write_time(destination), stamped);
  // Both scripts are 19 bytes long, so comparing sizes would miss the change; the bytes themselves
  // have to be compared.
  write(shipped, "#!/bin/sh\necho two\n");
  ASSERT_TRUE(copy_cli(shipped, destination));
  EXPECT_EQ(read_file(destination), "#!/bin/sh\necho two\n");
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(destination.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  // The message names the destination and the system's reason, also when it is the source that
  // can't be found.
  auto missing = copy_cli(f.path / "nothing", destination);
  EXPECT_EQ(missing.error(), "Couldn't install quarn at " + destination.string() + ": No such file or directory");
}

TEST(EditorSearch, FolderByFolderRegularFilesOnAbsoluteFoldersOnly) {
  Folder f;
  // The table lists "zed" before "zeditor", yet "zeditor" wins below because its folder comes
  // first on PATH: all names are tried in one folder before the next folder is searched.
  write(f.path / "one" / "zeditor", "");
  write(f.path / "two" / "zed", "");
  write(f.path / "two" / "gateway", "");              // not executable: found all the same
  fs::create_directories(f.path / "two" / "cursor");  // a folder is no program
  write(f.path / "work" / "code", "");
  // Makes the empty and the relative PATH entries point at real folders, so that skipping them is
  // what keeps `code` from being found.
  ASSERT_EQ(::chdir(f.path.c_str()), 0);
  const std::string path = ":work:./work:" + (f.path / "one").string() + ":" + (f.path / "two").string();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(installed(Editor::zed).value_or("").string(), (f.path / "one" / "zeditor").string());
  EXPECT_EQ(installed(Editor::gateway).value_or("").string(), (f.path / "two" / "gateway").string());
  EXPECT_FALSE(installed(Editor::cursor));
  EXPECT_FALSE(installed(Editor::vscode));  // only in the working folder
  // The order is that of kEditors, not of PATH: Zed stands before Gateway in the table.
  auto found = detect();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, Editor::zed);
  EXPECT_TRUE(found[0].opens_workstation);
  EXPECT_EQ(found[1].id, Editor::gateway);
  EXPECT_EQ(json::dump(found[1].to_json()),
            R"({"id":"gateway","label":"JetBrains Gateway","opens_workstation":false})");
  // The lookup fails before anything is started, so no process comes out of this test.
  EXPECT_EQ(launch(Editor::toolbox).error(), "JetBrains Toolbox isn't installed.");
  ::unsetenv("PATH");
  // A PATH that isn't set at all gives an empty list, not an error.
  EXPECT_TRUE(detect().empty());
}

TEST(EditorAccessReport, WhoManagesTheConfiguration) {
  Folder f;
  const fs::path home = f.path / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "", 1);  // empty: as if unset
  ::unsetenv("PATH");
  const fs::path own = home / ".local" / "share" / "quarn" / "bin" / "quarn";
  EXPECT_EQ(cli_path()->string(), own.string());
  const fs::path config = home / ".ssh" / "quarn" / "config";
  // Reads the state afresh at each call, so the same line can be checked before and after the
  // files change.
  auto now = [] { return json::dump(editor_access::editor_access_now(std::nullopt, std::nullopt).to_json()); };
  EXPECT_EQ(now(), R"({"managed_by":"none","signed_in":null,"key_fingerprint":null,"config":")" + config.string() +
                       R"(","editors":[],"error":null})");
  write(config, "ProxyCommand \"" + own.string() + "\" ssh-proxy %n\n");
  EXPECT_EQ(editor_access::editor_access_now(true, "x").managed_by, "app");  // compared as paths, file or not
  // The doubled slash makes the texts differ while the path components stay equal, so the command
  // still counts as the app's own.
  write(config, "ProxyCommand " + (home / ".local//share/quarn/bin/quarn").string() + " ssh-proxy %n\n");
  EXPECT_EQ(editor_access::editor_access_now(true, "x").managed_by, "app");
  // Not created yet: a configuration that names a command which is gone counts as unmanaged and is
  // due for a resync.
  const fs::path other = f.path / "elsewhere" / "quarn";
  write(config, "ProxyCommand " + other.string() + " ssh-proxy %n\n");
  EXPECT_EQ(editor_access::editor_access_now(std::nullopt, std::nullopt).managed_by, "none");
  EXPECT_TRUE(should_resync(other, own));
  // Existence alone turns "none" into "cli" and stops the resync, so the app leaves a working
  // set-up of the command line in place.
  write(other, "");
  EXPECT_EQ(editor_access::editor_access_now(std::nullopt, std::nullopt).managed_by, "cli");
  EXPECT_FALSE(should_resync(other, own));
  write(home / ".ssh" / "quarn" / "id_ed25519.pub",
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIImPtd0vSffgTFk179dYcKMkMUy4mw+uSatSvP2KBV80 c\n");
  EXPECT_EQ(editor_access::editor_access_now(std::nullopt, std::nullopt).key_fingerprint,
            "SHA256:wzXP435aSJwGxcSxgqbNlj4yYdTTSdWgnZGWNIDQzvw");
  // No HOME: nothing of the configuration or the key; the copy goes under XDG_DATA_HOME only.
  ::unsetenv("HOME");
  // The configuration and the key are still on disk; without HOME their places can't be worked
  // out, so they are reported as absent.
  auto bare = editor_access::editor_access_now(std::nullopt, std::nullopt);
  EXPECT_EQ(bare.managed_by, "none");
  EXPECT_EQ(bare.config, std::nullopt);
  EXPECT_EQ(bare.key_fingerprint, std::nullopt);
  EXPECT_EQ(cli_path().error(), kHomeUnknown);
  ::setenv("XDG_DATA_HOME", (f.path / "data").c_str(), 1);
  // An XDG_DATA_HOME that isn't empty is enough by itself, without HOME.
  EXPECT_EQ(cli_path()->string(), (f.path / "data" / "quarn" / "bin" / "quarn").string());
}

}  // namespace
}  // namespace editors
