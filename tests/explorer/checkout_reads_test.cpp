// The checkout explorer's reads end to end: each command through the dispatcher, its script through the real call
// relay of the rig's fake agent, against git checkouts that each test makes in the test user's home with the
// machine's own git and coreutils. The branch diff runs the same way; attachment images are read from the test
// user's attachment folder or from the fake agent's table of recorded attachments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/base/text.hpp"
#include "platform/base/time.hpp"
#include "platform/rt/test_support.hpp"
#include "src/agent/quote.hpp"
#include "src/explorer/content_hash.hpp"
#include "src/shell/dispatch.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"
#include "tests/explorer/checkout_rig.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

using checkout_rig::as_user;
using checkout_rig::PathProgram;
using checkout_rig::read_file;
using checkout_rig::rig;
namespace fs = std::filesystem;
namespace json = platform::json;
namespace rt = platform::rt;
using platform::rt::test::run;
using namespace std::chrono_literals;

// Both the sign-in in `SetUp` and the payloads of `args` use this id, so a request built by the
// helpers reaches the rig's workstation. `image` takes another id as an argument, which lets one
// test ask for a workstation that doesn't exist.
const std::string kWorkstation = "ws-explorer-1";

// Tests compare the whole object, so the message is pinned as firmly as the code. Checkout reads
// and attachment images fail in this shape; branch diffs and refused arguments fail with a plain
// string instead.
json::Value failure(const std::string& code, const std::string& message) {
  return json::Value{{"code", code}, {"message", message}};
}

// These sentences are written out again here rather than shared with the explorer's code, and most
// tests compare them for equality. A change of wording, even of one character, has to be made in
// both places.
const std::string kCheckoutMissing = "The checkout folder doesn't exist on the workstation.";
const std::string kNotACheckout = "This folder isn't a git checkout, so its files can't be listed.";
const std::string kFileMissing = "This file no longer exists in the checkout.";
const std::string kOutside = "This path leads outside the checkout, so it isn't opened.";

// Gives each test a signed-in app, a recorder for the telemetry events and a folder of its own in
// the test user's home. Tests fill that folder through the shell as the test user, then ask for it
// through `command`, so a request takes the dispatcher's route. The short helpers only build
// payloads.
class CheckoutReads : public service_test::RigTest {
 protected:
  // The order matters to `TearDown`: signing in and installing the recorder come first, and `root`
  // gets its name only once both have succeeded. The wrapper around the sign-in is needed because
  // a fatal assertion inside a helper ends that helper alone, not this function.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWorkstation));
    ASSERT_TRUE(
        telemetry::pipeline::install(recorder, platform::base::now_ms() + 600'000, telemetry::identity::EPOCH.load()));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two runs on one machine apart, and the test's name keeps the tests of
    // one run apart. The name goes into shell commands without quotes, so it must stay free of
    // spaces and shell characters.
    root = "explorer-" + std::to_string(::getpid()) + "-" + info->name();
    ASSERT_EQ(as_user("mkdir -p " + root), 0);
  }
  // Worktrees lie under `.quarn/worktrees` in the home, outside the test's own folder, so they
  // need a removal of their own. The error code overload is used because many tests never make
  // that folder, and a failed removal must not throw out of the tear-down.
  void TearDown() override {
    telemetry::pipeline::close();
    std::error_code ec;
    // A set-up that failed before naming the root leaves it empty, and the home itself is no test's to remove.
    if (!root.empty()) {
      fs::remove_all(fs::path(rig().home()) / root, ec);
      fs::remove_all(fs::path(rig().home()) / ".quarn" / "worktrees" / root, ec);
    }
    RigTest::TearDown();
  }

  // Makes a checkout with one commit at `folder` under the test's root, after running `files` in it.
  void make_checkout(const std::string& folder, const std::string& files = "") {
    // The steps are joined with `&&`, so one failed step fails the assertion. `true` fills the gap
    // when no commands are given, since two `&&` in a row are a syntax error. The branch is named
    // `main` whatever the machine's git settings say, because later commands and diffs name it.
    // `--allow-empty` permits a commit without files.
    ASSERT_EQ(as_user("mkdir -p " + root + "/" + folder + " && cd " + root + "/" + folder +
                      " && git -c init.defaultBranch=main init -q && " + (files.empty() ? "true" : files) +
                      " && git add -A && git commit -q --allow-empty -m one"),
              0);
  }
  // Shell commands name paths relative to the home, while the test process needs them absolute.
  // Both lead to the same file: `co/c.txt` here is `<root>/co/c.txt` there.
  fs::path local(const std::string& relative) const { return fs::path(rig().home()) / root / relative; }

  lib::Answer command(const std::string& name, json::Value payload) {
    return service_test::dispatch("dev.quarnos.explorer", app, name, platform::framework::Payload(std::move(payload)));
  }
  // Without a worktree the field is left out of the payload, not sent as null.
  json::Value args(const std::string& project, std::optional<std::string> worktree = std::nullopt) {
    json::Value a{{"workstationId", kWorkstation}, {"project", project}};
    if (worktree) a["worktree"] = *worktree;
    return a;
  }
  lib::Answer files(const std::string& project, std::optional<std::string> worktree = std::nullopt) {
    return command("checkout_files", args(project, worktree));
  }
  lib::Answer content(const std::string& project, const std::string& path) {
    auto a = args(project);
    a["path"] = path;
    return command("checkout_file_content", a);
  }
  // All four option fields are sent each time, because the command refuses a payload that lacks
  // one. The last check of the search test builds its payload by hand for that reason.
  lib::Answer search(const std::string& project, const std::string& pattern, const std::string& syntax,
                     bool ignores_case = false, bool matches_word = false) {
    auto a = args(project);
    a["options"] = json::Value{
        {"pattern", pattern}, {"syntax", syntax}, {"ignoresCase", ignores_case}, {"matchesWord", matches_word}};
    return command("checkout_search", a);
  }
  // The comparison of the dumped properties is exact, so an event with one more property, such as
  // a path, would not be counted. Each event adds 1 or 0, as `&&` binds looser than the two
  // comparisons but tighter than `+=`.
  std::size_t refusals() const {
    std::size_t n = 0;
    for (const auto& e : recorder->events())
      n += e.name() == "desktop.security_refusal" && json::dump(e.properties()) == R"({"code":"outside_checkout"})";
    return n;
  }

  // Shared with the pipeline that `SetUp` installs it in, so the test can read and clear what the
  // commands recorded. The test framework makes a new fixture for each test, hence each starts
  // with a new recorder.
  std::shared_ptr<telemetry::Recorder> recorder = std::make_shared<telemetry::Recorder>();
  std::string root;
};

// ---- the read prefix --------------------------------------------------------------------------------------------

TEST_F(CheckoutReads, ThePrefixEntersOnlyAGitTopLevel) {
  // `sub` serves twice: its one-byte file is the whole expected listing, and the folder itself is
  // the case of a path inside a checkout that isn't its top level.
  make_checkout("co", "mkdir sub && printf x > sub/x.txt");
  ASSERT_EQ(as_user("cd " + root + " && mkdir plain && ln -s co link && mkdir -p .quarn/worktrees"), 0);
  const json::Value listed = json::Value{
      {"files", json::Value::array({json::Value{{"path", "sub/x.txt"}, {"sizeBytes", 1}}})}, {"isTruncated", false}};
  struct Case {
    std::string name, project;
    std::optional<std::string> worktree;
    std::optional<json::Value> error;  // none: the listing above
  } cases[] = {
      {"a missing folder", root + "/missing", std::nullopt, failure("checkout_missing", kCheckoutMissing)},
      {"a missing worktree", root + "/co", "nope", failure("checkout_missing", kCheckoutMissing)},
      {"a plain folder", root + "/plain", std::nullopt, failure("not_a_checkout", kNotACheckout)},
      {"a subfolder of a checkout", root + "/co/sub", std::nullopt, failure("not_a_checkout", kNotACheckout)},
      {"the checkout", root + "/co", std::nullopt, std::nullopt},
      {"the checkout through a symlinked path", root + "/link", std::nullopt, std::nullopt},
  };
  // A case with an error must fail and one without must succeed; the fatal assertion comes first
  // because the error or the value may only be read in the matching state.
  for (const auto& c : cases) {
    auto answer = files(c.project, c.worktree);
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
      EXPECT_EQ(*answer, listed) << c.name;
    }
  }
  {
    // git missing from PATH: the shell's own "not found" and its status.
    PathProgram no_git("git", "#!/bin/sh\necho \"sh: 1: git: not found\" >&2\nexit 127\n");
    // The replacement git lives until the end of this block, so the next block starts with the
    // real one back before it puts in its own. A missing git is reported just like a folder that
    // isn't a checkout.
    auto answer = files(root + "/co");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), failure("not_a_checkout", kNotACheckout));
  }
  {
    // The script's shell killed by a signal: no exit code, so no row of the table.
    PathProgram killer("git", "#!/bin/sh\nkill -KILL \"$PPID\"\n");
    // The fake git kills its parent, the shell that runs the script. Nothing was written to
    // standard error by then, so the message stops right after the colon and its space.
    auto answer = files(root + "/co");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), failure("command_failed", "The workstation couldn't answer: "));
  }
}

TEST_F(CheckoutReads, TheProjectHomeIsTheHomeFolderItself) {
  const fs::path home_git = fs::path(rig().home()) / ".git";
  // The test creates `.git` in the home and later removes it with everything in it. Running on a
  // home that is already a checkout would destroy that repository, so it steps aside.
  if (fs::exists(home_git)) GTEST_SKIP() << "the test user's home is already a checkout";
  // Not a checkout yet: the folder is entered (no checkout_missing) and refused.
  auto before = files("~");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), failure("not_a_checkout", kNotACheckout));
  // Briefly a checkout that shows one file of this test's only.
  const std::string marker = root + "-home.txt";
  // The exclude file first ignores all entries at the top of the home and then takes the marker
  // back in, as a later pattern wins over an earlier one. Whatever else lies in the home therefore
  // stays out of the listing, which can be compared exactly: one file of 4 bytes, "home".
  ASSERT_EQ(as_user("git -c init.defaultBranch=main init -q . && printf '/*\\n!/" + marker +
                    "\\n' > .git/info/exclude && printf home > " + marker),
            0);
  auto answer = files("~");
  std::error_code ec;
  // The clean-up runs before the first assertion on the answer. A fatal assertion returns at once,
  // and `TearDown` knows nothing of these two paths, so a `.git` left behind would make later runs
  // skip this test.
  fs::remove_all(home_git, ec);
  fs::remove(fs::path(rig().home()) / marker, ec);
  ASSERT_TRUE(answer) << json::dump(answer.error());
  EXPECT_EQ(*answer, (json::Value{{"files", json::Value::array({json::Value{{"path", marker}, {"sizeBytes", 4}}})},
                                  {"isTruncated", false}}));
}

// ---- the file list ----------------------------------------------------------------------------------------------

TEST_F(CheckoutReads, TheListIsGitsViewOnceEachInByteOrder) {
  // The names are picked to tell byte order from other orders. `.` is 0x2E, `/` is 0x2F and `0` is
  // 0x30, so `a.txt` comes before `a/b.txt` and that before `a0.txt`; the capital in `B.txt` sorts
  // ahead of the small letters. Both `.context/` and `ignored.log` are ignored by git, but the
  // notes are expected in the list and the log is not.
  make_checkout("co",
                "printf 'ignored.log\\n.context/\\n' > .gitignore && mkdir -p a .context/notes && printf one > a.txt &&"
                " printf two! > a/b.txt && printf x > a0.txt && printf BB > B.txt && printf i > ignored.log &&"
                " printf ctx > .context/notes/n.md && printf gone > deleted.txt && printf base > c.txt");
  // An unmerged file (three stages), a deleted tracked file, untracked files and links of each kind.
  ASSERT_EQ(as_user("cd " + root +
                    "/co && git checkout -qb other && printf other > c.txt && git commit -qam other &&"
                    " git checkout -q main && printf main > c.txt && git commit -qam main &&"
                    " { git merge -q other >/dev/null 2>&1 || true; } && rm deleted.txt && printf u > untracked.txt &&"
                    " ln -s a.txt link-file && ln -s a link-dir && ln -s nowhere link-broken &&"
                    " printf b > 'back\\slash.txt' && git worktree add -q \"$HOME/.quarn/worktrees/" +
                    root + "/co/wt-1\" -b wt-1 HEAD~1"),
            0);
  // Shows that the quoting got through the shell and the file is really there. Its absence from
  // the expected list below then says something about the listing and not about a file that was
  // never made.
  ASSERT_TRUE(fs::exists(local("co/back\\slash.txt")));
  auto answer = files(root + "/co");
  ASSERT_TRUE(answer) << json::dump(answer.error());
  // Sizes are measured on disk because `c.txt` holds git's conflict markers, whose length is
  // awkward to write down. `file_size` follows links, so `link-file` is expected with the 3 bytes
  // of `a.txt`.
  const auto size = [&](const char* p) { return json::Value(fs::file_size(local(std::string("co/") + p))); };
  json::Value expected = json::Value::array();
  for (const char* p : {".context/notes/n.md", ".gitignore", "B.txt", "a.txt", "a/b.txt", "a0.txt", "c.txt",
                        "link-file", "untracked.txt"})
    expected.push_back(json::Value{{"path", p}, {"sizeBytes", size(p)}});
  // Comparing the arrays checks order, sizes and absences together. `c.txt` has three stages in
  // the index yet may appear once only, and the deleted file, the link to a folder, the broken
  // link and the name with a backslash must not appear at all.
  EXPECT_EQ(answer->at("files"), expected);
  EXPECT_EQ(answer->at("isTruncated"), false);
  EXPECT_EQ(answer->at("files").at(6).at("sizeBytes").get<std::uint64_t>(), fs::file_size(local("co/c.txt")));

  // The worktree is a checkout of its own, at the first commit.
  auto worktree = files(root + "/co", "wt-1");
  // The worktree starts at `HEAD~1`, which is the first commit, since `main` has one more and the
  // merge stopped on its conflict. So `c.txt` is "base" again and `deleted.txt` is back with 4
  // bytes, while the ignored notes were never committed and are absent. `.gitignore` has 12 + 10 =
  // 22 bytes.
  ASSERT_TRUE(worktree) << json::dump(worktree.error());
  json::Value in_worktree = json::Value::array();
  for (const auto& [p, n] : std::vector<std::pair<std::string, int>>{{".gitignore", 22},
                                                                     {"B.txt", 2},
                                                                     {"a.txt", 3},
                                                                     {"a/b.txt", 4},
                                                                     {"a0.txt", 1},
                                                                     {"c.txt", 4},
                                                                     {"deleted.txt", 4}})
    in_worktree.push_back(json::Value{{"path", p}, {"sizeBytes", n}});
  EXPECT_EQ(*worktree, (json::Value{{"files", in_worktree}, {"isTruncated", false}}));
}

TEST_F(CheckoutReads, TruncationStartsAt20001Paths) {
  // Exactly 20,000 committed files, the most that a listing returns without setting the flag.
  make_checkout("many", "mkdir f && seq 1 20000 | sed 's|^|f/|' | xargs touch");
  auto exact = files(root + "/many");
  ASSERT_TRUE(exact) << json::dump(exact.error());
  EXPECT_EQ(exact->at("isTruncated"), false);
  EXPECT_EQ(exact->at("files").size(), 20000u);
  // One untracked file makes 20,001 paths. The answer keeps 20,000 entries and sets the flag, so
  // the limit cuts the list and doesn't fail the call.
  ASSERT_EQ(as_user("touch " + root + "/many/f/0-one-more"), 0);
  auto over = files(root + "/many");
  ASSERT_TRUE(over) << json::dump(over.error());
  EXPECT_EQ(over->at("isTruncated"), true);
  EXPECT_EQ(over->at("files").size(), 20000u);
}

TEST_F(CheckoutReads, ListingAndSizingFailuresCarryTheirDetail) {
  // Overwriting the index leaves the rest of `.git` whole, so the folder still passes as a
  // checkout and the failure comes from the listing step.
  make_checkout("broken-index", "printf x > x.txt");
  // The folder loses its permissions only after the commit. Git then knows `locked/f.txt` from its
  // index and lists it, but the file can't be reached to take its size.
  make_checkout("locked", "mkdir locked && printf x > locked/f.txt");
  ASSERT_EQ(as_user("cd " + root + " && printf 'not an index' > broken-index/.git/index && chmod 000 locked/locked"),
            0);
  struct Case {
    std::string project, code, starts, has, ends;
  } cases[] = {
      {"broken-index", "listing_failed", "Git couldn't list this checkout's files: fatal: ", "index",
       ". Check the checkout on the workstation, then retry."},
      // git's own warning about the folder comes first on standard error, then the sizing's errors.
      {"locked", "sizing_failed", "The workstation couldn't read the file sizes: ",
       "stat: cannot statx 'locked/f.txt': Permission denied", ". Check the checkout on the workstation, then retry."},
  };
  for (const auto& c : cases) {
    auto answer = files(root + "/" + c.project);
    ASSERT_FALSE(answer) << c.project << ": " << json::dump(*answer);
    EXPECT_EQ(answer.error().at("code"), c.code) << c.project;
    const auto message = answer.error().at("message").get<std::string>();
    // The middle of the message is the tools' own text, so the check pins the explorer's words at
    // both ends and looks for one telling piece between them.
    EXPECT_TRUE(message.starts_with(c.starts) && message.ends_with(c.ends)) << message;
    EXPECT_NE(message.find(c.has), std::string::npos) << message;
  }
  // `TearDown` deletes as an ordinary user and can't empty a folder it may not enter, so the
  // permissions go back first.
  ASSERT_EQ(as_user("chmod 700 " + root + "/locked/locked"), 0);
}

// ---- file contents ----------------------------------------------------------------------------------------------

json::Value text_answer(const std::string& content, const std::string& raw, const std::string& ending, bool bom,
                        json::Value read_only) {
  // `content` is the text after decoding, `raw` the bytes on disk, and both hash and size are
  // taken from `raw`. For `crlf.txt` the content "a\nb\n" has 4 bytes while `sizeBytes` is 6; for
  // `bom.txt` the content has 3 bytes and the size, with the mark, is 6.
  return json::Value{{"kind", "text"},
                     {"content", content},
                     {"contentHash", remote::content_hash::sha256_hex(raw)},
                     {"sizeBytes", raw.size()},
                     {"lineEnding", ending},
                     {"hasByteOrderMark", bom},
                     {"readOnly", std::move(read_only)}};
}

TEST_F(CheckoutReads, AFileIsAnsweredByItsKindAndLimit) {
  // Files sit on both sides of each limit: 1,048,576 bytes of text and 10,485,760 of image are
  // answered, one byte more is too large. The two `nul` files have 9,000 bytes each. In the first
  // the zero byte is at offset 8191, the last of the first 8,192 bytes, and makes the file binary;
  // in the second it is at offset 8192, just past them, and the file stays text.
  make_checkout("co",
                "head -c 1048576 /dev/zero | tr '\\000' a > exact.txt && head -c 1048577 /dev/zero | tr '\\000' a >"
                " over.txt && truncate -s 10485760 exact.png && truncate -s 10485761 over.png &&"
                " { head -c 8191 /dev/zero | tr '\\000' a; printf '\\000'; head -c 808 /dev/zero | tr '\\000' a; } >"
                " nul-8191 && { head -c 8192 /dev/zero | tr '\\000' a; printf '\\000'; head -c 807 /dev/zero | tr"
                " '\\000' a; } > nul-8192 && printf '\\357\\273\\277hi\\n' > bom.txt && printf 'a\\r\\nb\\r\\n' >"
                " crlf.txt && printf 'a\\r\\nb\\n' > mixed.txt && printf 'caf\\351\\r\\n' > latin1.txt &&"
                " printf 'quoted' > \"it's.txt\" && : > empty && mkdir folder && ln -s exact.txt link-in &&"
                " ln -s ../outside.txt link-out && ln -s . link-top && ln -s nowhere link-broken && ln -s folder"
                " link-folder");
  ASSERT_EQ(as_user("printf secret > " + root + "/outside.txt && printf hidden > " + root +
                    "/co/unreadable.txt && chmod 000 " + root + "/co/unreadable.txt"),
            0);
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string a_mib(1048576, 'a');
  // Put together from pieces because a plain literal would end at its zero byte. 8192 + 1 + 807
  // gives the 9,000 bytes of the file on disk.
  std::string nul_8192 = std::string(8192, 'a') + '\0' + std::string(807, 'a');
  struct Case {
    std::string path;
    json::Value answer;  // the result, or the failure with "error" set
    bool failed = false;
    std::size_t refusals = 0;
  } cases[] = {
      {"exact.txt", text_answer(a_mib, a_mib, "lf", false, nullptr)},
      {"over.txt", json::Value{{"kind", "too_large"}, {"sizeBytes", 1048577}, {"limitBytes", 1048576}}},
      {"exact.png", json::Value{{"kind", "image"},
                                {"mimeType", "image/png"},
                                {"dataBase64", platform::base::base64_encode(std::string(10485760, '\0'))},
                                {"sizeBytes", 10485760}}},
      {"over.png", json::Value{{"kind", "too_large"}, {"sizeBytes", 10485761}, {"limitBytes", 10485760}}},
      {"nul-8191", json::Value{{"kind", "binary"}, {"sizeBytes", 9000}}},
      {"nul-8192", text_answer(nul_8192, nul_8192, "lf", false, nullptr)},
      {"bom.txt", text_answer("hi\n", "\xEF\xBB\xBFhi\n", "lf", true, nullptr)},
      {"crlf.txt", text_answer("a\nb\n", "a\r\nb\r\n", "crlf", false, nullptr)},
      {"mixed.txt", text_answer("a\r\nb\n", "a\r\nb\n", "lf", false, "mixed_line_endings")},
      {"latin1.txt", text_answer("caf" + fffd + "\r\n", "caf\xE9\r\n", "lf", false, "unsupported_encoding")},
      {"it's.txt", text_answer("quoted", "quoted", "lf", false, nullptr)},
      {"empty", text_answer("", "", "lf", false, nullptr)},
      {"link-in", text_answer(a_mib, a_mib, "lf", false, nullptr)},
      {"link-out", failure("outside_checkout", kOutside), true, 1},
      {"link-top", failure("outside_checkout", kOutside), true, 1},
      {"link-broken", failure("file_missing", kFileMissing), true},
      {"link-folder", failure("file_missing", kFileMissing), true},
      {"folder", failure("file_missing", kFileMissing), true},
      {"never-made.txt", failure("file_missing", kFileMissing), true},
      {"unreadable.txt",
       failure("file_unreadable", "The workstation can't read this file. Check that its permissions allow reading."),
       true},
  };
  // Links show how the target decides: one to a file inside is read, one to the folder above or to
  // the checkout itself is refused as outside, and a broken one or one to a folder counts as a
  // missing file. Only the refusals as outside also record a security event.
  for (const auto& c : cases) {
    // Without the clearing, the refusal of one case would still be counted in the next.
    recorder->clear();
    auto answer = content(root + "/co", c.path);
    if (c.failed) {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error(), c.answer) << c.path;
    } else {
      ASSERT_TRUE(answer) << c.path << ": " << json::dump(answer.error());
      // A plain truth check with a shortened dump, since a failed equality check would print both
      // values in full, and some hold over ten million characters of base64.
      EXPECT_TRUE(*answer == c.answer) << c.path << ": " << json::dump(*answer).substr(0, 300);
    }
    EXPECT_EQ(refusals(), c.refusals) << c.path;
  }
}

// Whether a swap test reads again: until its window ends, then until it has met both states (or its guard ends).
bool reads_again(std::chrono::steady_clock::time_point end, std::chrono::steady_clock::time_point guard,
                 std::size_t inside, std::size_t refused) {
  // The time is read once, so both comparisons judge the same moment. With a window of 20 seconds
  // and a guard 5 minutes later, a test at 25 seconds with 3 good reads and no refusal reads on;
  // the first refusal then ends it.
  const auto now = std::chrono::steady_clock::now();
  return now < end || (now < guard && (inside == 0 || refused == 0));
}

// A program on the workstation swaps a folder of the path for a link to a folder outside, over and over, while the
// file is read: the read answers the file inside or refuses, never the outside file's bytes.
TEST_F(CheckoutReads, AFolderSwappedForALinkNeverSendsTheReadOutside) {
  // `d.swap` lies beside `d`, so its relative target `../outside` still leads to the folder next
  // to the checkout once the link has taken the place of `d`.
  make_checkout("co", "mkdir d && printf inside > d/f.txt");
  ASSERT_EQ(as_user("mkdir " + root + "/outside && printf secret > " + root + "/outside/f.txt && ln -s ../outside " +
                    root + "/co/d.swap"),
            0);
  std::size_t inside = 0, refused = 0, swaps = 0;
  {
    // The swapper's block closes before the final checks, and its count is copied out just before
    // that, as the object is gone afterwards.
    checkout_rig::Swapper swapper(local("co/d"), local("co/d.swap"));
    // Reads for the window, and on past it until both states were met (a slow machine reads fewer times in it).
    const auto end = std::chrono::steady_clock::now() + 20s, guard = end + 5min;
    while (reads_again(end, guard, inside, refused)) {
      auto answer = content(root + "/co", "d/f.txt");
      if (answer) {
        ASSERT_EQ(answer->at("content"), "inside") << json::dump(*answer);
        ++inside;
      } else {
        const auto code = answer.error().at("code").get<std::string>();
        // Where in the read the swap falls decides which of the two codes comes back, so either is
        // accepted. Any other error would mean the read broke in some way that swapping doesn't
        // explain.
        ASSERT_TRUE(code == "outside_checkout" || code == "file_missing") << json::dump(answer.error());
        ++refused;
      }
    }
    swaps = swapper.swaps();
  }
  // Both states were met while the folder kept changing.
  EXPECT_GT(inside, 0u);
  EXPECT_GT(refused, 0u);
  // More swaps than reads means the folder changed more than once per read on average. With fewer,
  // the reads might have met a folder that mostly stood still, and the result would prove little.
  EXPECT_GT(swaps, inside + refused);
}

// ---- search -----------------------------------------------------------------------------------------------------

TEST_F(CheckoutReads, SearchFindsTextLinesInGitsFiles) {
  // `alpha.txt` has exactly as many matching lines as an answer may hold, 2,000, and `bravo.txt`
  // has one more. The other files each carry one trait: a zero byte, a quote, a carriage return,
  // or words that differ in case and in their edges.
  make_checkout("co",
                "printf 'ignored.log\\n' > .gitignore && seq 1 2000 | sed 's/^/alpha /' > alpha.txt &&"
                " seq 1 2001 | sed 's/^/bravo /' > bravo.txt && printf 'short longline\\n' > long-few.txt &&"
                " printf 'a.b\\naxb\\n' > dots.txt && printf 'Word\\nwordy\\nWORD here\\nsword\\n' > words.txt &&"
                " printf \"it's here\\n\" > quote.txt && printf 'needle\\000\\n' > bin.dat &&"
                " printf 'needle\\n' > tracked.txt && printf 'needle\\n' > ignored.log && printf 'crlfneedle\\r\\n' >"
                " crlf.txt");
  // `longline` and 1,993 times `x` make a line of 2,001 characters, one over what is returned of a
  // line. Both files are left untracked, so the search must also cover files that git hasn't been
  // told of.
  ASSERT_EQ(as_user("cd " + root +
                    "/co && printf 'needle\\n' > untracked.txt && { printf longline; head -c 1993"
                    " /dev/zero | tr '\\000' x; printf '\\n'; } > long.txt"),
            0);
  const auto line = [](const std::string& path, int n, const std::string& text) {
    return json::Value{{"path", path}, {"line", n}, {"text", text}};
  };
  const auto many = [](int n) {
    json::Value out = json::Value::array();
    for (int i = 1; i <= n; ++i)
      out.push_back(json::Value{{"path", "alpha.txt"}, {"line", i}, {"text", "alpha " + std::to_string(i)}});
    return out;
  };
  // Matching whole words drops `wordy` and `sword`, and in the `needle` case also `crlfneedle`.
  // The pattern `-x` has to be taken as text: read as an option it would change the search or fail
  // it, whereas here it just finds nothing.
  struct Case {
    std::string name, pattern, syntax;
    bool ignores_case, matches_word;
    json::Value answer;
  } cases[] = {
      {"no match", "absent-text", "fixed", false, false,
       json::Value{{"lines", json::Value::array()}, {"isTruncated", false}}},
      {"2,000 matches", "alpha", "fixed", false, false, json::Value{{"lines", many(2000)}, {"isTruncated", false}}},
      {"fixed a.b is literal", "a.b", "fixed", false, false,
       json::Value{{"lines", json::Value::array({line("dots.txt", 1, "a.b")})}, {"isTruncated", false}}},
      {"perl a.b takes any character", "a.b", "perl", false, false,
       json::Value{{"lines", json::Value::array({line("dots.txt", 1, "a.b"), line("dots.txt", 2, "axb")})},
                   {"isTruncated", false}}},
      {"-i -w", "word", "fixed", true, true,
       json::Value{{"lines", json::Value::array({line("words.txt", 1, "Word"), line("words.txt", 3, "WORD here")})},
                   {"isTruncated", false}}},
      {"a quote in the pattern", "it's", "fixed", false, false,
       json::Value{{"lines", json::Value::array({line("quote.txt", 1, "it's here")})}, {"isTruncated", false}}},
      {"a CRLF line keeps its CR", "crlfneedle", "fixed", false, false,
       json::Value{{"lines", json::Value::array({line("crlf.txt", 1, "crlfneedle\r")})}, {"isTruncated", false}}},
      {"tracked and untracked text files, not binary or ignored ones", "needle", "perl", false, true,
       json::Value{
           {"lines", json::Value::array({line("tracked.txt", 1, "needle"), line("untracked.txt", 1, "needle")})},
           {"isTruncated", false}}},
      {"a pattern that begins with a dash", "-x", "fixed", false, false,
       json::Value{{"lines", json::Value::array()}, {"isTruncated", false}}},
  };
  for (const auto& c : cases) {
    auto answer = search(root + "/co", c.pattern, c.syntax, c.ignores_case, c.matches_word);
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
    EXPECT_TRUE(*answer == c.answer) << c.name << ": " << json::dump(*answer).substr(0, 500);
  }

  auto over = search(root + "/co", "bravo", "fixed");
  ASSERT_TRUE(over) << json::dump(over.error());
  EXPECT_EQ(over->at("lines").size(), 2000u);
  EXPECT_EQ(over->at("lines").at(1999), line("bravo.txt", 2000, "bravo 2000"));
  EXPECT_EQ(over->at("isTruncated"), true);

  // There are only two matches, yet the flag is set, because it also reports a line that was cut.
  // The cut line keeps 8 + 1992 = 2,000 characters. `long-few.txt` comes first as `-` sorts before
  // `.`.
  auto long_line = search(root + "/co", "longline", "fixed");
  ASSERT_TRUE(long_line) << json::dump(long_line.error());
  EXPECT_EQ(long_line->at("lines"), json::Value::array({line("long-few.txt", 1, "short longline"),
                                                        line("long.txt", 1, "longline" + std::string(1992, 'x'))}));
  EXPECT_EQ(long_line->at("isTruncated"), true);

  // An open group without its end is no valid Perl pattern, so git itself fails. The explorer's
  // own words take 35 characters, and a length over 36 therefore asks for some text from git
  // behind them.
  auto invalid = search(root + "/co", "(", "perl");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().at("code"), "search_failed");
  const auto message = invalid.error().at("message").get<std::string>();
  EXPECT_TRUE(message.starts_with("Git couldn't search this checkout: ") && message.size() > 36) << message;

  auto a = args(root + "/co");
  // `matchesWord` is left out on purpose. The refusal is a plain string that names the command and
  // the field, not an object with a code.
  a["options"] = json::Value{{"pattern", "x"}, {"syntax", "fixed"}, {"ignoresCase", false}};
  auto missing = command("checkout_search", a);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            json::Value("invalid args `options` for command `checkout_search`: missing field `matchesWord`"));
}

// ---- cancellation -----------------------------------------------------------------------------------------------

bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled. Just `ESRCH`
  // means that it no longer exists; a refusal for lack of permission means it is still there.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie no longer runs; only its parent's wait is missing.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself hold spaces or a `)`, so the last one
  // is searched for. The state letter is two characters further: in `123 (sh) Z 1` the parenthesis
  // is at 7 and the `Z` at 9. Text without these parts answers false, and the callers ask again.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(CheckoutReads, ACancelledReadEndsAndItsRemoteProcessIsGone) {
  make_checkout("co", "printf x > x.txt");
  const fs::path pids = fs::path(rig().dir()) / "agent" / ("slow-git-" + root);
  // The fake git starts a sleeper, writes its own process id and the sleeper's on one line, and
  // waits. That gives the test two processes to look for after the cancel. Left alone, it would
  // run the real git after a minute and the call would end normally.
  PathProgram slow("git",
                   "#!/bin/sh\nsleep 60 &\necho \"$$ $!\" > '" + pids.string() + "'\nwait\nexec /usr/bin/git \"$@\"\n");
  auto a = args(root + "/co");
  a["callId"] = "explorer-cancel-1";
  // The caller's thread fills this in, and the test reads it only after `join`, so the two never
  // touch it at the same time. While the thread runs, only the atomic flag may be looked at.
  std::optional<lib::Answer> answer;
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    answer = command("checkout_files", a);
    answered = true;
  });
  // Written as the sleeper starts: however late it comes on a loaded machine, the call still has its minute. A call
  // that ends before it says why at once.
  const auto started_git = [&] { return read_file(pids).find(' ') != std::string::npos; };
  // The space between the two ids is what shows that the line was written; the file alone might
  // exist before its text does.
  ASSERT_TRUE(rt::test::until([&] { return started_git() || answered; }));
  // The thread is joined before `FAIL`, which returns from the test: destroying a `std::thread`
  // that is still joinable terminates the whole program.
  if (!started_git()) {
    caller.join();
    FAIL() << "the read ended before its git started: "
           << (!answer ? "" : *answer ? json::dump(**answer) : json::dump(answer->error()));
  }
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = command("remote_call_cancel", json::Value{{"callId", "explorer-cancel-1"}});
  caller.join();
  // The sleeper alone would hold the call for 60 seconds, so an end within 10 can only come from
  // the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, json::Value(true));
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), failure("cancelled", "The call was cancelled."));
  std::istringstream in(read_file(pids));
  // The zeros make an unreadable file fail the two checks below. They must not get further,
  // because `kill` with a process id of 0 addresses the test's own process group.
  pid_t shell = 0, sleeper = 0;
  in >> shell >> sleeper;
  ASSERT_GT(shell, 0);
  ASSERT_GT(sleeper, 0);
  // Both must go: ending only the shell would leave its background child asleep on the
  // workstation. The test polls, as the processes may end a little after the answer is back.
  EXPECT_TRUE(rt::test::until([&] { return gone(shell) && gone(sleeper); }));
  // The command's end unregistered its identifier.
  EXPECT_EQ(*command("remote_call_cancel", json::Value{{"callId", "explorer-cancel-1"}}), json::Value(false));
  // The file lies in the rig's folder and not under `root`, so `TearDown` would leave it there.
  fs::remove(pids);
}

// ---- branch diff ------------------------------------------------------------------------------------------------

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kDiffFailed = "git diff in the checkout failed: ";

// The search moves on by one character after each hit, so overlapping hits count too: `aa` occurs
// twice in `aaa`.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Takes over the sign-in, the folder and the checkout helpers, and adds the diff command and a way
// to run git by hand for comparison. An answer here is one string of diff text, and its errors are
// strings too.
class BranchDiff : public CheckoutReads {
 protected:
  lib::Answer diff(const std::string& project, const std::string& base,
                   std::optional<std::string> call_id = std::nullopt) {
    auto a = args(project);
    a["base"] = base;
    if (call_id) a["callId"] = *call_id;
    return command("branch_diff", a);
  }
  // What `command` prints when the test user runs it in the checkout `folder`.
  std::string output_of(const std::string& folder, const std::string& command) {
    // `git diff --no-index` exits with 1 when the files differ, which is the expected case, so the
    // status is dropped. The output goes to the folder above the checkout, where it can't turn up
    // as an untracked file in the diff being tested.
    EXPECT_EQ(as_user("cd " + root + "/" + folder + " && { " + command + " > ../output || true; }"), 0);
    return read_file(local("output"));
  }
};

TEST_F(BranchDiff, TheBranchsCommitsUncommittedChangesAndUntrackedFilesAgainstTheMergeBase) {
  make_checkout("co", "printf 'ignored.log\\n' > .gitignore && printf 'one\\n' > a.txt");
  make_checkout("clean", "printf 'one\\n' > a.txt");
  // The base moves on after the branch left it (c.txt); the branch commits b.txt and then changes a.txt without a
  // commit; untracked files, one named like an option, and an ignored one.
  ASSERT_EQ(as_user("cd " + root +
                    "/co && git branch \"it's\" && git checkout -qb work && printf 'bee\\n' > b.txt && git add b.txt"
                    " && git commit -qm b && git checkout -q main && printf 'sea\\n' > c.txt && git add c.txt &&"
                    " git commit -qm c && git checkout -q work && printf 'two\\n' > a.txt && printf 'new\\n' >"
                    " new.txt && printf 'dash\\n' > -x.txt && printf 'hidden\\n' > ignored.log"),
            0);
  auto answer = diff(root + "/co", "main");
  ASSERT_TRUE(answer) << json::dump(answer.error());
  const auto text = answer->get<std::string>();
  struct Case {
    std::string what, needle;
    bool present;
  } cases[] = {
      {"the uncommitted change", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-one\n+two\n", true},
      {"the branch's commit", "+++ b/b.txt\n@@ -0,0 +1 @@\n+bee\n", true},
      {"the untracked file as added", "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+new\n", true},
      {"the untracked file named like an option", "--- /dev/null\n+++ b/-x.txt\n@@ -0,0 +1 @@\n+dash\n", true},
      {"the base's own later commit", "c.txt", false},
      {"the ignored file", "ignored.log\n", false},
  };
  // Where a diff header is part of the needle, it also proves which file the lines belong to and
  // that an untracked file is shown as new, against `/dev/null`.
  for (const auto& c : cases) EXPECT_EQ(text.find(c.needle) != std::string::npos, c.present) << c.what << "\n" << text;
  EXPECT_LT(text.find("b/b.txt"), text.find("b/new.txt")) << "the tracked part comes first";

  // A base with a quote reaches git as one word: it is the branch's merge base too.
  auto quoted = diff(root + "/co", "it's");
  // The branch `it's` was made at the first commit, and that is also where `work` and `main`
  // parted. Both bases therefore have the same merge base and must give the same text to the byte.
  ASSERT_TRUE(quoted) << json::dump(quoted.error());
  EXPECT_EQ(*quoted, *answer);

  auto clean = diff(root + "/clean", "main");
  ASSERT_TRUE(clean) << json::dump(clean.error());
  EXPECT_EQ(*clean, json::Value(""));
}

TEST_F(BranchDiff, AFailingGitDiffAnswersGitsTextAndABadBaseIsRefusedFirst) {
  make_checkout("co", "printf 'one\\n' > a.txt");
  // One tracked and one untracked change are there, so a diff with a good base would have
  // something to show; the failures come from the base or the folder alone.
  ASSERT_EQ(as_user("cd " + root + "/co && printf 'two\\n' > a.txt && printf 'new\\n' > new.txt"), 0);
  struct Case {
    std::string what, project, base, starts, has;
  } cases[] = {
      {"a base the checkout doesn't know", root + "/co", "nope",
       kDiffFailed + "fatal: ambiguous argument 'nope': unknown revision", "[<file>...]'"},
      {"a checkout folder that doesn't exist", root + "/missing", "main", kDiffFailed, "can't cd to"},
      {"a base that is no branch name", root + "/co", "-x", "invalid args `base` for command `branch_diff`: ", ""},
  };
  for (const auto& c : cases) {
    auto answer = diff(c.project, c.base);
    ASSERT_FALSE(answer) << c.what << ": " << json::dump(*answer);
    ASSERT_TRUE(answer.error().is_string()) << c.what << ": " << json::dump(answer.error());
    const auto message = answer.error().get<std::string>();
    EXPECT_TRUE(message.starts_with(c.starts)) << c.what << ": " << message;
    EXPECT_NE(message.find(c.has), std::string::npos) << c.what << ": " << message;
    // Git ends its errors with a newline, and the answer must come without it.
    EXPECT_EQ(platform::base::trim(message), message) << c.what;
  }
}

TEST_F(BranchDiff, EachPartIsCutOnTheWorkstationAndDecodedOnItsOwn) {
  // 200 of 250 untracked files, the first git lists.
  make_checkout("many", "printf 'one\\n' > a.txt");
  // `seq -w` pads the numbers to `000` up to `249`, so order by name is order by number. The first
  // 200 files are then `f000` to `f199`, with one header each, and `a.txt` is unchanged and adds
  // none.
  ASSERT_EQ(as_user("cd " + root + "/many && mkdir u && for i in $(seq -w 0 249); do printf \"$i\\n\" > u/f$i; done"),
            0);
  auto many = diff(root + "/many", "main");
  ASSERT_TRUE(many) << json::dump(many.error());
  const auto listed = many->get<std::string>();
  EXPECT_EQ(occurrences(listed, "diff --git "), 200u);
  EXPECT_NE(listed.find("+++ b/u/f199\n"), std::string::npos);
  EXPECT_EQ(listed.find("u/f200"), std::string::npos);

  // A committed and an untracked file of more than 4,000,000 bytes each, on one line of two-byte characters, shifted
  // by one ASCII byte where needed so that each part's cut falls inside a character.
  make_checkout("big", "printf 'one\\n' > a.txt");
  ASSERT_EQ(as_user("cd " + root + "/big && git checkout -qb work"), 0);
  // Writes 2,100,000 copies of a two-byte character, 4,200,000 bytes on one line. `tr` turns zero
  // bytes into a byte that `sed` can then replace with the pair. The optional `x` in front moves
  // each character by one byte.
  const auto write_line = [&](const std::string& file, bool shifted) {
    ASSERT_EQ(
        as_user("cd " + root + "/big && { printf '" + std::string(shifted ? "x" : "") +
                "'; head -c 2100000 /dev/zero | tr '\\000' '\\001' | sed 's/\\x01/\\xc3\\xa9/g'; printf '\\n'; } > " +
                file),
        0);
  };
  // Index 3999999 is the last byte that a cut at 4,000,000 keeps. If it is 0xC3, the first half of
  // the character, the second half is lost. The size check makes sure that there is something to
  // cut.
  const auto cut_splits = [](const std::string& full) {
    return full.size() > 4000000 && static_cast<unsigned char>(full[3999999]) == 0xC3;
  };
  const std::string tracked_command = "git diff --no-color --merge-base main";
  const std::string untracked_command = "git diff --no-color --no-index -- /dev/null new.txt";
  std::string tracked, untracked;
  // The diff's header stands before the text, and its length decides whether the cut meets the
  // first or the second half of a character. Shifting by one byte swaps the two cases, so one of
  // the two tries fits. The second try amends the commit, which keeps the branch at one commit.
  for (bool shifted : {false, true}) {
    write_line("big.txt", shifted);
    ASSERT_EQ(as_user("cd " + root + "/big && git add big.txt && git commit -qm big" + (shifted ? " --amend" : "")), 0);
    tracked = output_of("big", tracked_command);
    if (cut_splits(tracked)) break;
  }
  for (bool shifted : {false, true}) {
    write_line("new.txt", shifted);
    untracked = output_of("big", untracked_command);
    if (cut_splits(untracked)) break;
  }
  ASSERT_TRUE(cut_splits(tracked) && cut_splits(untracked)) << tracked.size() << " " << untracked.size();
  auto big = diff(root + "/big", "main");
  ASSERT_TRUE(big) << json::dump(big.error());
  const auto text = big->get<std::string>();
  // Each part keeps 3,999,999 whole bytes, and its lone half character becomes one replacement
  // character of 3 bytes. That makes 2 × 4,000,002 = 8,000,004 bytes. Joining the parts before
  // decoding would give a different text where they meet.
  const std::string expected = tracked.substr(0, 3999999) + kFffd + untracked.substr(0, 3999999) + kFffd;
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << text.substr(3999990, 40);
}

TEST_F(BranchDiff, ACancelDuringTheTrackedCallMakesNoSecondCall) {
  make_checkout("co", "printf 'one\\n' > a.txt");
  ASSERT_EQ(as_user("cd " + root + "/co && printf 'new\\n' > new.txt"), 0);
  const fs::path pids = fs::path(rig().dir()) / "agent" / ("slow-git-" + root);
  PathProgram slow("git",
                   "#!/bin/sh\nsleep 60 &\necho \"$$ $!\" > '" + pids.string() + "'\nwait\nexec /usr/bin/git \"$@\"\n");
  // The log may already hold entries from the set-up, so counting starts at its present length.
  const auto before = rig().agent_log().size();
  std::optional<lib::Answer> answer;
  std::thread caller([&] { answer = diff(root + "/co", "main", "branch-diff-cancel-1"); });
  ASSERT_TRUE(rt::test::until([&] { return read_file(pids).find(' ') != std::string::npos; }));
  auto cancelled = command("remote_call_cancel", json::Value{{"callId", "branch-diff-cancel-1"}});
  caller.join();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, json::Value(true));
  ASSERT_TRUE(answer && !*answer);
  // The same cancel that gives `checkout_files` an object with a code gives the branch diff only
  // the sentence.
  EXPECT_EQ(answer->error(), json::Value("The call was cancelled."));
  // The check below is for a call that must not happen. The half second gives a wrongly made one
  // time to reach the log before it is counted.
  std::this_thread::sleep_for(500ms);
  std::size_t tracked_calls = 0, untracked_calls = 0;
  const auto log = rig().agent_log();
  for (std::size_t i = before; i < log.size(); ++i) {
    // `--merge-base` marks the call for tracked files and `ls-files --others` the one for
    // untracked files. The first must have been made exactly once, which also shows that the
    // cancel struck while it ran.
    tracked_calls += log[i].find("--merge-base") != std::string::npos;
    untracked_calls += log[i].find("ls-files --others") != std::string::npos;
  }
  EXPECT_EQ(tracked_calls, 1u);
  EXPECT_EQ(untracked_calls, 0u);
  EXPECT_EQ(*command("remote_call_cancel", json::Value{{"callId", "branch-diff-cancel-1"}}), json::Value(false));
  fs::remove(pids);
}

// ---- attachment images ------------------------------------------------------------------------------------------

json::Value image_answer(const std::string& bytes) {
  // `sizeBytes` counts the picture's own bytes, not the longer base64 text. The type is fixed
  // because the pictures in these tests are all named `.png`.
  return json::Value{{"kind", "image"},
                     {"mimeType", "image/png"},
                     {"dataBase64", platform::base::base64_encode(bytes)},
                     {"sizeBytes", bytes.size()}};
}

json::Value reply_failure(const std::string& detail) {
  return failure("command_failed", "The workstation couldn't answer: " + detail);
}

// Covers the two sources of an attachment: a file uploaded to the discussion's folder, and a
// snapshot that the agent has recorded. The test's `root` doubles as the discussion id, so both
// kinds of leftovers can be found by it.
class AttachmentImages : public CheckoutReads {
 protected:
  void TearDown() override {
    std::error_code ec;
    // The guard matters even more here than in the base class: each file name contains the empty
    // text, so without a root the loop would delete everything in the agent's folder.
    if (!root.empty()) {
      fs::remove_all(fs::path(rig().home()) / ".quarn" / "attachments" / root, ec);
      for (const auto& entry : fs::directory_iterator(service_test::agent_dir()))
        if (entry.path().filename().string().find(root) != std::string::npos) fs::remove(entry.path(), ec);
    }
    CheckoutReads::TearDown();
  }
  // The discussion is the test's own: its attachment folder is removed at the end.
  lib::Answer image(const std::string& name, std::optional<std::string> snapshot = std::nullopt,
                    const std::string& workstation = kWorkstation) {
    json::Value a{{"workstationId", workstation}, {"discussionId", root}, {"name", name}};
    if (snapshot) a["snapshot"] = *snapshot;
    return command("discussion_attachment_image", a);
  }
  // A recorded attachment in the fake agent's table: its snapshot answers `reply`.
  void record(const std::string& snapshot, const std::string& reply) {
    // Two files make one entry: the raw reply, and a small JSON file that points to it by name.
    // The reply is written first, so the entry never names a file that isn't there, and each
    // stream is closed at the end of its statement.
    const std::string file = "reply-" + root + "-" + snapshot;
    std::ofstream(service_test::agent_dir() / file, std::ios::binary) << reply;
    std::ofstream(service_test::agent_dir() / ("attachment-" + root + "-" + snapshot), std::ios::binary)
        << json::dump(json::Value{{"stdout_file", file}});
  }
};

TEST_F(AttachmentImages, AnUploadedFileIsReadFromTheDiscussionsFolder) {
  // The upload folder is stricter than a checkout: `link.png` points to a good picture in the same
  // folder and still counts as missing. The file with a quote in its name really exists, so its
  // refusal further down is due to the name alone.
  ASSERT_EQ(as_user("d=.quarn/attachments/" + root +
                    " && mkdir -p \"$d\" && cd \"$d\" && printf '\\211PNG' > 'shot one.png' && printf q > \"it's.png\""
                    " && truncate -s 10485760 exact.png && truncate -s 10485761 over.png && ln -s 'shot one.png'"
                    " link.png && printf x > unreadable.png && chmod 000 unreadable.png && printf t > notes.txt"),
            0);
  struct Case {
    std::string name;
    json::Value answer;
    bool failed = false;
  } cases[] = {
      {"shot one.png", image_answer("\x89PNG")},
      {"exact.png", image_answer(std::string(10485760, '\0'))},
      {"over.png", json::Value{{"kind", "too_large"}, {"sizeBytes", 10485761}, {"limitBytes", 10485760}}},
      {"link.png", failure("file_missing", kFileMissing), true},
      {"missing.png", failure("file_missing", kFileMissing), true},
      {"unreadable.png",
       failure("file_unreadable", "The workstation can't read this file. Check that its permissions allow reading."),
       true},
      {"notes.txt", reply_failure("only image attachments are shown"), true},
  };
  for (const auto& c : cases) {
    auto answer = image(c.name);
    if (c.failed) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.answer) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
      EXPECT_TRUE(*answer == c.answer) << c.name << ": " << json::dump(*answer).substr(0, 300);
    }
  }
  // Names outside the stored names' characters (a quote among them) never reach a script, even when such a file
  // lies in the folder.
  for (const std::string name : {"it's.png", "../x.png", "sub/x.png", ".png"}) {
    // These refusals are plain strings about the argument, unlike the objects above that report
    // what the workstation found.
    auto refused = image(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), json::Value("invalid args `name` for command `discussion_attachment_image`: \"" + name +
                                           "\" isn't a valid attachment name."))
        << name;
  }
}

// The uploaded file swapped for a link to a file elsewhere, over and over, while it is read: the read answers the
// upload or file_missing, never the other file's bytes.
TEST_F(AttachmentImages, AFileSwappedForALinkIsNeverReadThroughIt) {
  // The link's target is absolute and holds a file of its own text, so any read through it would
  // show up as a picture other than "inside".
  ASSERT_EQ(as_user("d=.quarn/attachments/" + root +
                    " && mkdir -p \"$d\" && printf inside > \"$d/a.png\" && printf"
                    " secret > " +
                    root + "/secret.png && ln -s \"$HOME/" + root + "/secret.png\" \"$d/a.swap\""),
            0);
  const fs::path folder = fs::path(rig().home()) / ".quarn" / "attachments" / root;
  std::size_t inside = 0, refused = 0;
  {
    checkout_rig::Swapper swapper(folder / "a.png", folder / "a.swap");
    const auto end = std::chrono::steady_clock::now() + 10s, guard = end + 5min;
    while (reads_again(end, guard, inside, refused)) {
      auto answer = image("a.png");
      if (answer) {
        ASSERT_TRUE(*answer == image_answer("inside")) << json::dump(*answer);
        ++inside;
      } else {
        // Only one error is allowed here, unlike in the folder swap: a link in the file's place is
        // never followed, so it is simply no attachment.
        ASSERT_EQ(answer.error(), failure("file_missing", kFileMissing));
        ++refused;
      }
    }
  }
  EXPECT_GT(inside, 0u);
  EXPECT_GT(refused, 0u);
}

TEST_F(AttachmentImages, ARecordedSnapshotIsReadByTheAgentAndCheckedAgainstItsHash) {
  // The length is given because the text contains a zero byte, at which the plain constructor
  // would stop. The ten bytes also include a line break and one that isn't valid UTF-8, so any
  // treatment as text would change the hash.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::string right = remote::content_hash::sha256_hex(bytes);
  const std::string wrong = remote::content_hash::sha256_hex("another picture");
  const std::string longer = remote::content_hash::sha256_hex(bytes + "tail");
  // A reply is a line with the size in decimal, then the body. The first two carry the same
  // correct reply under different hashes. The third announces 14 bytes, the length of `bytes +
  // "tail"`, but holds only 10.
  record(right, "10\n" + bytes);
  record(wrong, "10\n" + bytes);
  record(longer, "14\n" + bytes);
  const json::Value mismatch = reply_failure("the recorded attachment did not match its ID");
  struct Case {
    std::string what, snapshot;
    json::Value answer;
    bool failed = false;
  } cases[] = {
      {"the right bytes", right, image_answer(bytes)},
      {"bytes that hash to another snapshot", wrong, mismatch, true},
      {"a body shorter than its size line", longer, mismatch, true},
      {"a snapshot the agent doesn't have", remote::content_hash::sha256_hex("never recorded"),
       failure("file_missing", kFileMissing), true},
  };
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer = image("shot.png", c.snapshot);
    if (c.failed) {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error(), c.answer) << c.what;
    } else {
      ASSERT_TRUE(answer) << c.what << ": " << json::dump(answer.error());
      EXPECT_EQ(*answer, c.answer) << c.what;
    }
    // The program path bare, the identifier and the snapshot quoted.
    const std::string line =
        "\"command\":\"/usr/local/bin/quarn-workstation-agent session attachment_read --discussion '" + root +
        "' --snapshot '" + c.snapshot + "'\"";
    // One matching entry per request shows that the command was sent once with exactly this
    // quoting, and that a failed answer wasn't followed by a second try.
    std::size_t frames = 0;
    const auto log = rig().agent_log();
    for (std::size_t i = before; i < log.size(); ++i) frames += log[i].find(line) != std::string::npos;
    EXPECT_EQ(frames, 1u) << c.what;
  }
}

TEST_F(AttachmentImages, TheNameAndTheSnapshotAreCheckedBeforeAnyConnection) {
  // No workstation of this id exists: only an answer that needs no connection comes back without a dial failure.
  const std::string nowhere = "ws-explorer-nowhere";
  // 64 hex digits, the length of a SHA-256 in hex. The bad ids below each differ from it in one
  // respect: case, length or a letter that isn't hex.
  const std::string valid(64, 'a');
  struct Case {
    std::string what, name;
    std::optional<std::string> snapshot;
    json::Value answer;
  } cases[] = {
      {"no image extension", "notes.txt", std::nullopt, reply_failure("only image attachments are shown")},
      {"no image extension, with a snapshot", "notes.txt", valid, reply_failure("only image attachments are shown")},
      {"a snapshot in upper case", "a.png", std::string(64, 'A'), reply_failure("invalid recorded attachment ID")},
      {"a snapshot of 63 digits", "a.png", std::string(63, 'a'), reply_failure("invalid recorded attachment ID")},
      {"a snapshot of 65 digits", "a.png", std::string(65, 'a'), reply_failure("invalid recorded attachment ID")},
      {"a snapshot that isn't hex", "a.png", std::string(63, 'a') + "g",
       reply_failure("invalid recorded attachment ID")},
  };
  for (const auto& c : cases) {
    auto answer = image(c.name, c.snapshot, nowhere);
    ASSERT_FALSE(answer) << c.what;
    // The detail names the rule that was broken. A request that had gone as far as connecting
    // would carry the code `connection` instead.
    EXPECT_EQ(answer.error(), c.answer) << c.what;
  }
  // A valid request to it does try to connect.
  auto dialled = image("a.png", valid, nowhere);
  // The counter-check for the loop above: with a good name and snapshot the same id does end in a
  // connection error, so the earlier answers can't have come from a workstation.
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().at("code"), "connection") << json::dump(dialled.error());
}

}  // namespace
