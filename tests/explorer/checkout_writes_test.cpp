// The checkout explorer's changes end to end: entry create, rename and delete and the file save, each through the
// dispatcher and the real call relay of the rig's fake agent, against git checkouts that each test makes in the
// test user's home with the machine's own git and coreutils.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/base/time.hpp"
#include "platform/rt/test_support.hpp"
#include "src/explorer/content_hash.hpp"
#include "src/shell/dispatch.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"
#include "tests/explorer/checkout_rig.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

using checkout_rig::as_user;
using checkout_rig::read_file;
using checkout_rig::rig;
using remote::content_hash::sha256_hex;
namespace fs = std::filesystem;
namespace json = platform::json;
namespace rt = platform::rt;
using namespace std::chrono_literals;

// SetUp signs in under this id and args() sends it with each command, so the two must stay the
// same value.
const std::string kWorkstation = "ws-explorer-writes";

// Tests compare the whole value with ==, so the constants below pin the wording of the message as
// well as the code. A change to a message in the core has to be made here too.
json::Value failure(const std::string& code, const std::string& message) {
  return json::Value{{"code", code}, {"message", message}};
}

const json::Value kCheckoutMissing =
    failure("checkout_missing", "The checkout folder doesn't exist on the workstation.");
const json::Value kNotACheckout =
    failure("not_a_checkout", "This folder isn't a git checkout, so its files can't be listed.");
const json::Value kFileMissing = failure("file_missing", "This file no longer exists in the checkout.");
const json::Value kOutside = failure("outside_checkout", "This path leads outside the checkout, so it isn't opened.");
const json::Value kExists =
    failure("entry_exists", "A file or folder with this name already exists. Choose another name.");
const json::Value kIntoItself =
    failure("move_into_itself", "A folder can't move into itself. Choose a path outside it.");
const json::Value kNotRegular =
    failure("not_a_regular_file", "This path is a folder or a link, so it can't be saved as a file.");
// The code alone doesn't identify this failure: a save that can't get its lock also answers
// "unwritable", so only the message tells them apart.
const json::Value kTooLong =
    failure("unwritable", "This name is longer than the workstation's file system allows. Choose a shorter name.");
// The message reads like an answer from the workstation, yet the save gives it before it dials, as
// the malformed hash test shows.
const json::Value kNotAHash =
    failure("command_failed", "The workstation couldn't answer: the expected hash isn't a sha256 hash");

// Takes the bytes expected on disk, after line endings and the mark are applied, which may differ
// from the content that was sent. Sending "a\r\nb\n" with "lf" is answered with the hash of
// "a\nb\n".
json::Value saved(const std::string& bytes) {
  return json::Value{{"kind", "saved"}, {"contentHash", sha256_hex(bytes)}};
}
// The hash is that of the bytes now on disk, not of the refused content, so a caller can pass it
// straight back as the expected hash and overwrite knowingly.
json::Value changed(const std::string& bytes) {
  return json::Value{{"kind", "changed_on_disk"}, {"contentHash", sha256_hex(bytes)}};
}
// Carries no hash because there is no file to hash. The way on from here is a save without an
// expected hash, which creates the file again.
const json::Value kDeleted = json::Value{{"kind", "deleted_on_disk"}};

// Gives each test a signed-in app, an empty event recorder and a folder of its own in the test
// user's home. Tests build a checkout with make_checkout, change it through command or save, and
// then look at the disk directly through local, so an answer is checked against what really
// happened.
class CheckoutWrites : public service_test::RigTest {
 protected:
  // The order matters: sign-in comes first, then the recorder is installed, then the folder is
  // made. A fatal assertion inside a helper only leaves that helper, so ASSERT_NO_FATAL_FAILURE is
  // what stops the set-up when sign-in fails.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWorkstation));
    ASSERT_TRUE(
        telemetry::pipeline::install(recorder, platform::base::now_ms() + 600'000, telemetry::identity::EPOCH.load()));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep two runs on one machine, and two tests in one run,
    // out of each other's folders. The path is relative to the home folder, which is where as_user
    // starts its scripts.
    root = "explorer-writes-" + std::to_string(::getpid()) + "-" + info->name();
    ASSERT_EQ(as_user("mkdir -p " + root), 0);
  }
  // Runs after a failed assertion as well, so what a test left half done is cleared for the next
  // one on the shared rig. The removals take an error_code, so a path that was never made neither
  // throws nor keeps the later steps from running.
  void TearDown() override {
    std::error_code ec;
    // Written by just one test, the one with planted locks. It lies in the agent's folder and not
    // under root, so the remove_all below wouldn't take it away.
    fs::remove(service_test::agent_dir() / "relay-tmpdir", ec);
    telemetry::pipeline::close();
    fs::remove_all(fs::path(rig().home()) / root, ec);
    RigTest::TearDown();
  }

  // Runs the files script inside the new repository before the one commit. The script is joined
  // with &&, so it must be a plain && chain; an empty one becomes "true", as two && in a row would
  // be a syntax error. --allow-empty lets the commit succeed with nothing to add. A failure here
  // ends only this helper, and the calling test goes on.
  void make_checkout(const std::string& folder, const std::string& files = "") {
    ASSERT_EQ(as_user("mkdir -p " + root + "/" + folder + " && cd " + root + "/" + folder +
                      " && git -c init.defaultBranch=main init -q && " + (files.empty() ? "true" : files) +
                      " && git add -A && git commit -q --allow-empty -m one"),
              0);
  }
  // An absolute path for the test process itself, which reads and changes the workstation's files
  // directly instead of through a command.
  fs::path local(const std::string& relative) const { return fs::path(rig().home()) / root / relative; }
  // The save's lock of a checkout path, in the member's own folder.
  fs::path lock_of(const std::string& relative) const {
    // Links are resolved in the checkout folder but not in the relative part, so pass a path that
    // has no links of its own. canonical throws on a missing path, so the checkout must exist
    // first. The lock is named by the first 16 hex digits of the target's hash plus ".lock", so
    // one target has one lock however it was reached.
    const std::string target = (fs::canonical(local("co")) / relative).string();
    return fs::path(rig().home()) / ".quarn" / "save-locks" / (sha256_hex(target).substr(0, 16) + ".lock");
  }
  // Relative to the home folder, unlike local, because this is the form the commands are sent.
  std::string project(const std::string& folder = "co") const { return root + "/" + folder; }

  lib::Answer command(const std::string& name, json::Value payload) {
    return service_test::dispatch("dev.quarnos.explorer", app, name, platform::framework::Payload(std::move(payload)));
  }
  json::Value args(const std::string& folder = "co") const {
    return json::Value{{"workstationId", kWorkstation}, {"project", project(folder)}};
  }
  // Answers an error only when the save is refused or fails. A conflict with the disk is a
  // successful answer of another kind, so a test must check the value and not just that there is
  // one. Leaving out the hash means that no file is expected at the path.
  lib::Answer save(const std::string& path, const std::string& content, std::optional<std::string> hash,
                   const std::string& ending = "lf", bool bom = false, const std::string& folder = "co") {
    auto a = args(folder);
    a["path"] = path;
    a["content"] = content;
    // Sends an explicit null when there is no hash. The malformed hash test leaves the field out
    // altogether, and both are taken as no expected hash.
    a["expectedHash"] = hash ? json::Value(*hash) : json::Value();
    a["lineEnding"] = ending;
    a["hasByteOrderMark"] = bom;
    return command("checkout_file_save", a);
  }
  // A failed read comes back as text that can't equal a hash, so the comparison in the test fails
  // and prints the error in its place.
  std::string read_hash(const std::string& path) {
    auto a = args();
    a["path"] = path;
    auto answer = command("checkout_file_content", a);
    if (!answer) return "read failed: " + json::dump(answer.error());
    return answer->at("contentHash").get<std::string>();
  }
  // Compares the serialized properties as a whole, so an event counts only if the code is its one
  // property. An event that also carried a path, for instance, would not be counted and the test
  // would fail.
  std::size_t events(const std::string& name, const std::string& code) const {
    std::size_t n = 0;
    for (const auto& e : recorder->events())
      n += e.name() == name && json::dump(e.properties()) == R"({"code":")" + code + R"("})";
    return n;
  }
  std::size_t refusals() const { return events("desktop.security_refusal", "outside_checkout"); }
  // Counts since the test began or since the recorder was last cleared, so in a test that never
  // clears it the numbers add up from step to step.
  std::size_t conflicts(const std::string& code) const { return events("desktop.save_conflict", code); }
  // The scratch files a save left beside its target.
  std::size_t scratch_files(const std::string& folder) const {
    // Looks at one folder without going into its subfolders, so each folder that was saved to has
    // to be asked about separately. The folder must exist, as directory_iterator throws otherwise.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(local(folder)))
      n += e.path().filename().string().starts_with(".quarn-save-");
    return n;
  }

  // Shared with the telemetry pipeline. GoogleTest builds a new fixture for each test, so each
  // starts with no events.
  std::shared_ptr<telemetry::Recorder> recorder = std::make_shared<telemetry::Recorder>();
  std::string root;
};

// symlink_status doesn't follow the link, so this is true for a dangling link, where fs::exists
// says false. A path with nothing at it gives false.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// ---- entries ----------------------------------------------------------------------------------------------------

TEST_F(CheckoutWrites, EntryChangesCheckEverythingOnTheWorkstation) {
  // Each link sets up one way for a path to mislead: "up" resolves to the folder above the
  // checkout, "gitlink" stays inside it but reaches .git, "dangling" names nothing, and "flink"
  // and "dlink" lead to ordinary entries inside. "sub" is a folder within the checkout but not its
  // top, so it can't serve as a project.
  make_checkout("co",
                "printf f > f.txt && mkdir -p d/inner && printf g > d/inner/g.txt && printf m > move.txt &&"
                " ln -s nowhere dangling && ln -s .. up && ln -s .git gitlink && ln -s f.txt flink && ln -s d dlink &&"
                " mkdir sub");
  // Lies beside the checkout, so "up/outside/o.txt" names a real file. The refusals then come from
  // where the path leads and not from a missing target.
  ASSERT_EQ(as_user("mkdir " + root + "/outside && printf o > " + root + "/outside/o.txt"), 0);
  // These helpers return functions that fill in a row's arguments later, in the loop. They hold
  // their strings by value because the parameters are gone by the time the functions run.
  const auto entry = [&](std::string path) { return [path = std::move(path)](json::Value& a) { a["path"] = path; }; };
  const auto kind = [&](std::string path, std::string k) {
    return [path = std::move(path), k = std::move(k)](json::Value& a) {
      a["path"] = path;
      a["kind"] = k;
    };
  };
  const auto move = [&](std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](json::Value& a) {
      a["from"] = from;
      a["to"] = to;
    };
  };
  const auto co = [&](const std::string& p) { return local("co/" + p); };
  // The rows run in order on one checkout and later ones rely on earlier ones. move.txt must
  // survive its failed renames before it is moved to new/dir, the quoted file is created long
  // before it is deleted, and "up" is deleted only after the last row that goes through it. Names
  // of 255 and 256 bytes stand on either side of the file system's limit: the first is created,
  // the second is refused.
  struct Case {
    std::string name, command;
    std::function<void(json::Value&)> fill;
    std::optional<json::Value> error;  // none: answers null
    // Refusal events expected from this row alone. Only paths that lead out of the checkout or
    // into .git record one; an existing name, a missing file or a wrong project records none.
    std::size_t refusals = 0;
    // Checks the disk after the answer, mostly that a refused change left both ends as they were.
    // Rows without a check of their own pass here.
    std::function<bool()> after = [] { return true; };
    std::string folder = "co";
  } cases[] = {
      {"create a file over a file", "checkout_entry_create", kind("f.txt", "file"), kExists, 0,
       [&] { return read_file(co("f.txt")) == "f"; }},
      {"create a folder over a file", "checkout_entry_create", kind("f.txt", "folder"), kExists, 0,
       [&] { return fs::is_regular_file(co("f.txt")); }},
      {"create a file over a dangling link", "checkout_entry_create", kind("dangling", "file"), kExists, 0,
       [&] { return is_link(co("dangling")) && !fs::exists(co("nowhere")); }},
      {"create a folder over a dangling link", "checkout_entry_create", kind("dangling", "folder"), kExists, 0,
       [&] { return is_link(co("dangling")) && !fs::exists(co("nowhere")); }},
      {"create a nested file", "checkout_entry_create", kind("a/b/c.txt", "file"), std::nullopt, 0,
       [&] { return fs::is_regular_file(co("a/b/c.txt")) && fs::file_size(co("a/b/c.txt")) == 0; }},
      {"create a nested folder", "checkout_entry_create", kind("x/y", "folder"), std::nullopt, 0,
       [&] { return fs::is_directory(co("x/y")); }},
      {"create a file with a quote in its path", "checkout_entry_create", kind("it's/a 'b'.txt", "file"), std::nullopt,
       0, [&] { return fs::is_regular_file(co("it's/a 'b'.txt")); }},
      {"create through a link leading outside", "checkout_entry_create", kind("up/escape.txt", "file"), kOutside, 1,
       [&] { return !fs::exists(local("escape.txt")); }},
      {"create a folder through a link leading outside", "checkout_entry_create", kind("up/outside/new", "folder"),
       kOutside, 1, [&] { return !fs::exists(local("outside/new")); }},
      {"create through a link into .git", "checkout_entry_create", kind("gitlink/hooks/x", "file"), kOutside, 1,
       [&] { return !fs::exists(co(".git/hooks/x")); }},
      {"create through a link inside", "checkout_entry_create", kind("dlink/new.txt", "file"), std::nullopt, 0,
       [&] { return fs::is_regular_file(co("d/new.txt")); }},
      {"rename onto itself", "checkout_entry_rename", move("f.txt", "f.txt"), kExists, 0,
       [&] { return read_file(co("f.txt")) == "f"; }},
      {"rename onto a file", "checkout_entry_rename", move("move.txt", "f.txt"), kExists, 0,
       [&] { return read_file(co("f.txt")) == "f" && read_file(co("move.txt")) == "m"; }},
      {"rename onto a dangling link", "checkout_entry_rename", move("move.txt", "dangling"), kExists, 0,
       [&] { return is_link(co("dangling")) && read_file(co("move.txt")) == "m"; }},
      {"rename a folder into its own subfolder", "checkout_entry_rename", move("d", "d/sub/d"), kIntoItself, 0,
       [&] { return fs::is_directory(co("d/inner")) && !fs::exists(co("d/sub")); }},
      {"create a file whose name is too long", "checkout_entry_create", kind(std::string(256, 'n'), "file"), kTooLong},
      {"create a folder under one too long", "checkout_entry_create",
       kind("d/" + std::string(256, 'n') + "/x", "folder"), kTooLong, 0,
       [&] { return !fs::exists(co("d/x")) && fs::is_directory(co("d/inner")); }},
      {"rename to a name too long", "checkout_entry_rename", move("move.txt", std::string(256, 'n')), kTooLong, 0,
       [&] { return read_file(co("move.txt")) == "m"; }},
      {"create a file whose name is as long as allowed", "checkout_entry_create", kind(std::string(255, 'n'), "file"),
       std::nullopt, 0, [&] { return fs::is_regular_file(co(std::string(255, 'n'))); }},
      {"rename a missing source", "checkout_entry_rename", move("never.txt", "else.txt"), kFileMissing, 0,
       [&] { return !fs::exists(co("else.txt")); }},
      {"rename out through a link", "checkout_entry_rename", move("move.txt", "up/moved.txt"), kOutside, 1,
       [&] { return !fs::exists(local("moved.txt")) && fs::exists(co("move.txt")); }},
      {"rename from outside through a link", "checkout_entry_rename", move("up/outside/o.txt", "o.txt"), kOutside, 1,
       [&] { return fs::exists(local("outside/o.txt")) && !fs::exists(co("o.txt")); }},
      {"rename into a new folder", "checkout_entry_rename", move("move.txt", "new/dir/moved.txt"), std::nullopt, 0,
       [&] { return read_file(co("new/dir/moved.txt")) == "m" && !fs::exists(co("move.txt")); }},
      {"rename a dangling link", "checkout_entry_rename", move("dangling", "dangling2"), std::nullopt, 0,
       [&] { return is_link(co("dangling2")) && !is_link(co("dangling")); }},
      {"delete a link to a file", "checkout_entry_delete", entry("flink"), std::nullopt, 0,
       [&] { return !is_link(co("flink")) && read_file(co("f.txt")) == "f"; }},
      {"delete a link to a folder", "checkout_entry_delete", entry("dlink"), std::nullopt, 0,
       [&] { return !is_link(co("dlink")) && fs::exists(co("d/inner/g.txt")); }},
      {"delete a link leading outside", "checkout_entry_delete", entry("up"), std::nullopt, 0,
       [&] { return !is_link(co("up")) && fs::exists(local("outside/o.txt")); }},
      {"delete a folder with its contents", "checkout_entry_delete", entry("d"), std::nullopt, 0,
       [&] { return !fs::exists(co("d")) && fs::exists(co("f.txt")); }},
      {"delete a missing entry", "checkout_entry_delete", entry("never.txt"), kFileMissing},
      {"delete through a link into .git", "checkout_entry_delete", entry("gitlink/HEAD"), kOutside, 1,
       [&] { return fs::exists(co(".git/HEAD")); }},
      {"delete a quoted path", "checkout_entry_delete", entry("it's/a 'b'.txt"), std::nullopt, 0,
       [&] { return !fs::exists(co("it's/a 'b'.txt")) && fs::is_directory(co("it's")); }},
      {"a missing project", "checkout_entry_create", kind("n.txt", "file"), kCheckoutMissing, 0,
       [&] { return !fs::exists(local("missing")); }, "missing"},
      {"a subfolder of a checkout", "checkout_entry_create", kind("n.txt", "file"), kNotACheckout, 0,
       [&] { return !fs::exists(co("sub/n.txt")); }, "co/sub"},
      {"delete in a missing project", "checkout_entry_delete", entry("f.txt"), kCheckoutMissing, 0, [] { return true; },
       "missing"},
      {"rename in a subfolder of a checkout", "checkout_entry_rename", move("a", "b"), kNotACheckout, 0,
       [] { return true; }, "co/sub"},
  };
  for (const auto& c : cases) {
    // Without this the events of earlier rows would add up, and a row's count would depend on its
    // place in the table.
    recorder->clear();
    auto a = args(c.folder);
    c.fill(a);
    auto answer = command(c.command, a);
    // The ASSERTs end the whole test, not just the row, when success and failure are swapped,
    // because the rows after it would start from a wrong tree. A wrong message or count is only
    // noted and the loop goes on.
    if (c.error) {
      ASSERT_FALSE(answer) << c.name << ": " << json::dump(*answer);
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
      // A change that succeeded answers JSON null, so there is nothing in the answer to confirm it
      // and the row's own check has to look at the disk.
      EXPECT_EQ(*answer, json::Value()) << c.name;
    }
    EXPECT_EQ(refusals(), c.refusals) << c.name;
    EXPECT_TRUE(c.after()) << c.name;
  }

  // A value outside the known kinds is turned down while the arguments are read. That error is a
  // plain string and not an object with a code and a message, hence get<std::string>().
  auto a = args();
  a["path"] = "k.txt";
  a["kind"] = "link";
  auto unknown = command("checkout_entry_create", a);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().get<std::string>().starts_with(
      "invalid args `kind` for command `checkout_entry_create`: unknown variant `link`"))
      << json::dump(unknown.error());
}

// ---- the save ---------------------------------------------------------------------------------------------------

TEST_F(CheckoutWrites, ASaveRoundTripsWithTheReadsHashAndKeepsPermissions) {
  make_checkout("co", "printf 'one\\n' > a.txt && printf 'secret\\n' > private.txt && chmod 600 private.txt");
  const std::string hash = read_hash("a.txt");
  // The read answers the plain sha256 of the file's bytes, the same measure the save uses, which
  // is why its hash can be handed on as the expected one. Later steps rely on this and compute the
  // hash themselves.
  ASSERT_EQ(hash, sha256_hex("one\n"));
  auto answer = save("a.txt", "two\n", hash);
  ASSERT_TRUE(answer) << json::dump(answer.error());
  EXPECT_EQ(*answer, saved("two\n"));
  EXPECT_EQ(read_file(local("co/a.txt")), "two\n");
  EXPECT_EQ(read_hash("a.txt"), sha256_hex("two\n"));
  EXPECT_EQ(fs::status(local("co/a.txt")).permissions() & fs::perms::all, fs::perms(0644));

  // An existing file keeps its own mode: 0600 must still be there after the save, while the new
  // file further down gets 0644. Losing it would open a private file to other users.
  auto kept = save("private.txt", "changed\n", sha256_hex("secret\n"));
  ASSERT_TRUE(kept) << json::dump(kept.error());
  EXPECT_EQ(*kept, saved("changed\n"));
  EXPECT_EQ(fs::status(local("co/private.txt")).permissions() & fs::perms::all, fs::perms(0600));

  // A new file is made with its folders, 0644 whatever the umask makes of a scratch file.
  auto made = save("new/dir/n.txt", "new\n", std::nullopt);
  ASSERT_TRUE(made) << json::dump(made.error());
  EXPECT_EQ(*made, saved("new\n"));
  EXPECT_EQ(read_file(local("co/new/dir/n.txt")), "new\n");
  EXPECT_EQ(fs::status(local("co/new/dir/n.txt")).permissions() & fs::perms::all, fs::perms(0644));
  // The three saves so far all went through, so neither kind of conflict may have been recorded.
  EXPECT_EQ(conflicts("changed_on_disk") + conflicts("deleted_on_disk"), 0u);
  EXPECT_EQ(scratch_files("co") + scratch_files("co/new/dir"), 0u);

  // A quote in the path is one word on the workstation.
  auto quoted = save("it's 'here'.txt", "q", std::nullopt);
  ASSERT_TRUE(quoted) << json::dump(quoted.error());
  EXPECT_EQ(read_file(local("co/it's 'here'.txt")), "q");
}

// The recorder is never cleared here, so the counts run on: changed_on_disk is 1 after the first
// conflict, still 1 after the retry, and 2 once the occupied path is refused. deleted_on_disk is
// counted apart.
TEST_F(CheckoutWrites, AChangeOrDeletionOnDiskIsAConflictThatARetryResolves) {
  make_checkout("co", "printf 'one\\n' > a.txt && printf 'gone\\n' > b.txt && printf 'there\\n' > c.txt");
  // Has to be read before the file is changed behind the explorer's back; that is what makes the
  // hash stale when the save sends it.
  const std::string read = read_hash("a.txt");
  ASSERT_EQ(as_user("printf 'someone else\\n' > " + root + "/co/a.txt"), 0);
  auto answer = save("a.txt", "mine\n", read);
  ASSERT_TRUE(answer) << json::dump(answer.error());
  EXPECT_EQ(*answer, changed("someone else\n"));
  EXPECT_EQ(read_file(local("co/a.txt")), "someone else\n");
  EXPECT_EQ(conflicts("changed_on_disk"), 1u);
  EXPECT_EQ(scratch_files("co"), 0u);
  // The hash from the conflict answer is now the expected one, and since it matches the disk the
  // same content goes through. No further event is recorded.
  auto retry = save("a.txt", "mine\n", answer->at("contentHash").get<std::string>());
  ASSERT_TRUE(retry) << json::dump(retry.error());
  EXPECT_EQ(*retry, saved("mine\n"));
  EXPECT_EQ(read_file(local("co/a.txt")), "mine\n");
  EXPECT_EQ(conflicts("changed_on_disk"), 1u);

  // Expecting a hash where no file is left is a deletion, not a reason to create the file. It
  // stays absent until the save is repeated with no hash.
  const std::string gone = read_hash("b.txt");
  ASSERT_EQ(as_user("rm " + root + "/co/b.txt"), 0);
  auto deleted = save("b.txt", "back\n", gone);
  ASSERT_TRUE(deleted) << json::dump(deleted.error());
  EXPECT_EQ(*deleted, kDeleted);
  EXPECT_FALSE(fs::exists(local("co/b.txt")));
  EXPECT_EQ(conflicts("deleted_on_disk"), 1u);
  auto recreated = save("b.txt", "back\n", std::nullopt);
  ASSERT_TRUE(recreated) << json::dump(recreated.error());
  EXPECT_EQ(*recreated, saved("back\n"));
  EXPECT_EQ(read_file(local("co/b.txt")), "back\n");

  // A "new" file where one exists answers that file's hash.
  auto occupied = save("c.txt", "new\n", std::nullopt);
  ASSERT_TRUE(occupied) << json::dump(occupied.error());
  EXPECT_EQ(*occupied, changed("there\n"));
  EXPECT_EQ(read_file(local("co/c.txt")), "there\n");
  EXPECT_EQ(conflicts("changed_on_disk"), 2u);
}

// A link is refused here when it is the last part of the path, even if it leads to a regular file
// inside the checkout. Create and rename see a link in that place as an existing entry, and delete
// removes the link itself.
TEST_F(CheckoutWrites, OnlyARegularFileInsideTheCheckoutIsSaved) {
  make_checkout("co",
                "printf f > f.txt && mkdir folder && ln -s f.txt flink && ln -s nowhere dangling && ln -s .. up &&"
                " ln -s .git gitlink && mkdir sub");
  // Makes "up/o.txt" a real file whose hash the table gives correctly, so only its place outside
  // the checkout can be the reason for the refusal.
  ASSERT_EQ(as_user("printf o > " + root + "/o.txt"), 0);
  // Where a row's target has bytes, its hash is the right one for them, so no refusal can be
  // mistaken for a conflict. The long name is 200 + 2 + 55 = 257 bytes, with a two-byte character
  // inside it, and so is over the 255 byte limit.
  struct Case {
    std::string name, path;
    std::optional<std::string> hash;
    json::Value error;
    std::size_t refusals = 0;
    std::string folder = "co";
  } cases[] = {
      {"a folder", "folder", sha256_hex("f"), kNotRegular},
      {"a folder as a new file", "folder", std::nullopt, kNotRegular},
      {"a link to a regular file", "flink", sha256_hex("f"), kNotRegular},
      {"a dangling link", "dangling", std::nullopt, kNotRegular},
      {"a link leading outside", "up/o.txt", sha256_hex("o"), kOutside, 1},
      {"a link into .git", "gitlink/config", std::nullopt, kOutside, 1},
      {"a new file whose name is too long", std::string(200, 'n') + "\xC3\xA9" + std::string(55, 'n'), std::nullopt,
       kTooLong},
      {"a missing project", "f.txt", sha256_hex("f"), kCheckoutMissing, 0, "missing"},
      {"a subfolder of a checkout", "f.txt", std::nullopt, kNotACheckout, 0, "co/sub"},
  };
  for (const auto& c : cases) {
    recorder->clear();
    auto answer = save(c.path, "x", c.hash, "lf", false, c.folder);
    ASSERT_FALSE(answer) << c.name << ": " << json::dump(*answer);
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(refusals(), c.refusals) << c.name;
  }
  // Checked once after the loop, since no row may change anything: both files keep their bytes,
  // the links are still links and not files put in their place, and no scratch file stayed behind,
  // not even inside the folder that was named as a target.
  EXPECT_EQ(read_file(local("co/f.txt")), "f");
  EXPECT_EQ(read_file(local("o.txt")), "o");
  EXPECT_TRUE(is_link(local("co/dangling")) && is_link(local("co/flink")));
  EXPECT_EQ(scratch_files("co") + scratch_files("co/folder"), 0u);
}

// The check of the hash's form must come before the dial. The workstation named here can't be
// reached, so the order of the two shows in which error comes back.
TEST_F(CheckoutWrites, AMalformedExpectedHashIsRefusedWithoutAConnection) {
  // A workstation the service doesn't know: any dial would answer a connection failure instead.
  const std::string upper = sha256_hex("x");
  // Despite its name, "upper" holds the digest just as sha256_hex gives it; this copy is the one
  // put into capitals. It is refused, so only lower-case digits are accepted.
  std::string capital = upper;
  // toupper is undefined for negative values, which a plain char may hold, so each one goes
  // through unsigned char first.
  for (auto& ch : capital) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Besides the capitals: a word, a digest one digit short at 63, one digit long at 65, and an
  // empty string, which is refused and not taken to mean that there is no hash.
  for (const std::string& hash : {capital, std::string("none"), upper.substr(1), upper + "0", std::string()}) {
    json::Value a{{"workstationId", "ws-never-dialled"},
                  {"project", project()},
                  {"path", "a.txt"},
                  {"content", "x"},
                  {"expectedHash", hash},
                  {"lineEnding", "lf"},
                  {"hasByteOrderMark", false}};
    auto answer = command("checkout_file_save", a);
    ASSERT_FALSE(answer) << hash;
    EXPECT_EQ(answer.error(), kNotAHash) << hash;
  }
  // The same workstation with no hash does try to connect.
  json::Value a{{"workstationId", "ws-never-dialled"},
                {"project", project()},
                {"path", "a.txt"},
                {"content", "x"},
                {"lineEnding", "lf"},
                {"hasByteOrderMark", false}};
  // The counterpart that gives the loop its meaning: with the hash left out, the same arguments
  // get as far as connecting and fail there.
  auto dialled = command("checkout_file_save", a);
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().at("code"), "connection") << json::dump(dialled.error());
}

TEST_F(CheckoutWrites, TheSavedBytesFollowTheLineEndingAndTheMark) {
  make_checkout("co");
  // Line ends are brought to one form before the chosen one is applied: "a\r\nb\n" with "crlf"
  // gives "a\r\nb\r\n", with no doubled \r. A \r without a \n after it is kept as it is. The
  // mark's literals stand apart from the text because a hex escape takes in every hex digit that
  // follows, so "\xBFa" would be read as one escape.
  struct Case {
    std::string path, content, ending;
    bool bom;
    std::string bytes;
  } cases[] = {
      {"lf.txt", "a\r\nb\n", "lf", false, "a\nb\n"},
      {"crlf.txt", "a\r\nb\n", "crlf", false, "a\r\nb\r\n"},
      {"lf-bom.txt", "a\r\nb\n", "lf", true,
       "\xEF\xBB\xBF"
       "a\nb\n"},
      {"crlf-bom.txt", "a\r\nb\n", "crlf", true,
       "\xEF\xBB\xBF"
       "a\r\nb\r\n"},
      {"lone-cr.txt", "a\rb\r\n", "crlf", false, "a\rb\r\n"},
      {"empty-bom.txt", "", "lf", true, "\xEF\xBB\xBF"},
  };
  // Every path is new, so no expected hash is needed. The answered hash must cover the bytes as
  // written, mark included, or the next save of the file would look like a conflict.
  for (const auto& c : cases) {
    auto answer = save(c.path, c.content, std::nullopt, c.ending, c.bom);
    ASSERT_TRUE(answer) << c.path << ": " << json::dump(answer.error());
    EXPECT_EQ(*answer, saved(c.bytes)) << c.path;
    EXPECT_EQ(read_file(local("co/" + c.path)), c.bytes) << c.path;
  }
  auto a = args();
  a["path"] = "x.txt";
  a["content"] = "x";
  a["lineEnding"] = "cr";
  a["hasByteOrderMark"] = false;
  auto refused = command("checkout_file_save", a);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get<std::string>().starts_with(
      "invalid args `lineEnding` for command `checkout_file_save`: unknown variant `cr`"))
      << json::dump(refused.error());
}

// Checking the hash and replacing the file must be one step under the lock. If both saves could
// check before either wrote, both would answer "saved" and one person's text would be lost without
// a word.
TEST_F(CheckoutWrites, TwoSavesWithOneHashGiveOneSavedAndOneConflict) {
  make_checkout("co", "printf 'base\\n' > a.txt");
  const std::string hash = sha256_hex("base\n");
  // Each thread writes only its own variable, and they are read only after both joins, so no lock
  // is needed. optional lets them start without an answer.
  std::optional<lib::Answer> first, second;
  std::thread one([&] { first = save("a.txt", "first\n", hash); });
  std::thread two([&] { second = save("a.txt", "second\n", hash); });
  one.join();
  two.join();
  // The first test is for an answer being there at all, the second for it not being an error. The
  // save that loses still passes, since a conflict is a successful answer.
  ASSERT_TRUE(first && *first) << (first ? json::dump(first->error()) : "no answer");
  ASSERT_TRUE(second && *second) << (second ? json::dump(second->error()) : "no answer");
  // Either thread may win, so the file decides which answer is which. The loser must report the
  // hash of the winner's bytes, which shows that it looked at the disk after the winner's write.
  const std::string on_disk = read_file(local("co/a.txt"));
  ASSERT_TRUE(on_disk == "first\n" || on_disk == "second\n") << on_disk;
  const json::Value& winner = on_disk == "first\n" ? **first : **second;
  const json::Value& loser = on_disk == "first\n" ? **second : **first;
  EXPECT_EQ(winner, saved(on_disk));
  EXPECT_EQ(loser, changed(on_disk));
  EXPECT_EQ(conflicts("changed_on_disk"), 1u);
  EXPECT_EQ(scratch_files("co"), 0u);
}

// Takes over ten seconds to run, because the save really waits for the lock before it gives up.
TEST_F(CheckoutWrites, ALockHeldPastTenSecondsAnswersUnwritable) {
  make_checkout("co", "printf 'base\\n' > a.txt");
  // The save's lock for the resolved target, held by a second process on the workstation.
  const fs::path lock = lock_of("a.txt");
  // The holder makes this file from inside the flock command, so once it exists the lock is taken.
  // Both marker files lie beside the checkout, not in it.
  const fs::path held = local("held");
  const fs::path release = local("release");
  // Held until the test releases it, not for a time: however late the save's attempt comes, the lock is still held.
  ASSERT_EQ(as_user("(umask 077 && mkdir -p .quarn/save-locks) && (flock " + remote::quote::sh_quote(lock.string()) +
                    " sh -c 'touch " + remote::quote::sh_quote(held.string()) + "; until [ -e " +
                    remote::quote::sh_quote(release.string()) + " ]; do sleep 0.1; done' >/dev/null 2>&1 &)"),
            0);
  // The holder runs in the background and as_user returns at once, so without this wait the save
  // could get to the lock first.
  ASSERT_TRUE(rt::test::until([&] { return fs::exists(held); }));
  // A steady clock isn't moved by changes to the system time, which could otherwise break the ten
  // second check.
  const auto started = std::chrono::steady_clock::now();
  auto answer = save("a.txt", "mine\n", sha256_hex("base\n"));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer) << json::dump(*answer);
  EXPECT_EQ(answer.error().at("code"), "unwritable") << json::dump(answer.error());
  EXPECT_TRUE(answer.error().at("message").get<std::string>().starts_with("The workstation couldn't write here: "));
  EXPECT_GE(waited, 10s);
  EXPECT_EQ(read_file(local("co/a.txt")), "base\n");
  // Once the holder is gone the same save goes through.
  ASSERT_EQ(as_user("touch " + remote::quote::sh_quote(release.string())), 0);
  // The holder looks for the release file only every 0.1 seconds, so the lock outlives the touch
  // for a moment. flock -n fails at once while it is held, and the polling repeats it until it
  // succeeds.
  ASSERT_TRUE(rt::test::until(
      [&] { return as_user("flock -n " + remote::quote::sh_quote(lock.string()) + " true") == 0; }));
  // The expected hash is still right, as the attempt that gave up wrote nothing.
  auto later = save("a.txt", "mine\n", sha256_hex("base\n"));
  ASSERT_TRUE(later) << json::dump(later.error());
  EXPECT_EQ(*later, saved("mine\n"));
}

// Another user of the workstation plants, in the shared temporary folder, a link to a file of the member's and a
// plain file of its own under the names the save's lock would have there, and tries the member's lock folder too.
TEST_F(CheckoutWrites, LocksPlantedByAnotherUserChangeNothingAndStopNoSave) {
  make_checkout("co", "printf one > a.txt && printf two > b.txt");
  ASSERT_EQ(as_user("printf precious > " + root + "/victim.txt"), 0);
  const fs::path victim = local("victim.txt");
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
  // literal.
  char shared_template[] = "/tmp/quarn-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(shared_template), nullptr);
  const fs::path shared = shared_template;
  // mkdtemp makes the folder for its owner alone. These bits make it like /tmp: anyone may create
  // entries, and the sticky bit keeps users from removing each other's.
  fs::permissions(shared, fs::perms(01777));
  // The stream is a temporary and closes at the end of this statement, so the path is on disk
  // before the first save runs.
  std::ofstream(service_test::agent_dir() / "relay-tmpdir") << shared.string() << "\n";
  // Returns the raw status of std::system and not an exit code, so compare it with 0 and nothing
  // else. Errors are silenced because one of the calls is meant to fail.
  const auto as_other = [](const std::string& script) {
    return std::system(("runuser -u nobody -- /bin/sh -c " + remote::quote::sh_quote(script) + " 2>/dev/null").c_str());
  };
  // stem() drops ".lock", which is put back after the prefix, so the name is "quarn-save-", the 16
  // digits and ".lock". Both kinds of planted file are made under such names.
  const auto shared_name = [&](const std::string& relative) {
    return (shared / ("quarn-save-" + lock_of(relative).stem().string() + ".lock")).string();
  };
  ASSERT_EQ(as_other("ln -s " + remote::quote::sh_quote(victim.string()) + " " +
                     remote::quote::sh_quote(shared_name("a.txt")) + " && printf x > " +
                     remote::quote::sh_quote(shared_name("b.txt"))),
            0);
  EXPECT_NE(as_other("ln -s " + remote::quote::sh_quote(victim.string()) + " " +
                     remote::quote::sh_quote(lock_of("a.txt").string())),
            0);

  // a.txt has the planted link waiting and b.txt the other user's plain file. Both saves must go
  // through as if neither were there, and the victim's bytes show that nothing was written through
  // the link.
  auto a = save("a.txt", "new a", sha256_hex("one"));
  ASSERT_TRUE(a) << json::dump(a.error());
  EXPECT_EQ(*a, saved("new a"));
  auto b = save("b.txt", "new b", sha256_hex("two"));
  ASSERT_TRUE(b) << json::dump(b.error());
  EXPECT_EQ(*b, saved("new b"));
  EXPECT_EQ(read_file(victim), "precious");
  // 0700 is what keeps other users from planting anything here. The lock file is checked without
  // following links, as a link to a regular file would otherwise pass for one; it also shows that
  // the file stays after the save.
  EXPECT_EQ(fs::status(lock_of("a.txt").parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_of("a.txt"))));

  // A link in the member's own lock folder (left by a program of the member's) is opened for reading at most: the
  // save refuses it and the file it names keeps its bytes.
  ASSERT_EQ(as_user("ln -sf " + remote::quote::sh_quote(victim.string()) + " " +
                    remote::quote::sh_quote(lock_of("a.txt").string())),
            0);
  // The expected hash matches the disk, so the link in the lock's place is the only thing left to
  // stop this save.
  auto refused = save("a.txt", "again", sha256_hex("new a"));
  ASSERT_FALSE(refused) << json::dump(*refused);
  EXPECT_EQ(refused.error().at("code"), "unwritable") << json::dump(refused.error());
  // A lock held too long has the same code, so the message has to show which of the two was met.
  EXPECT_NE(refused.error().at("message").get<std::string>().find("is not a plain file"), std::string::npos)
      << json::dump(refused.error());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(local("co/a.txt")), "new a");
  std::error_code ec;
  // The lock folder and the shared folder are both outside root, so TearDown wouldn't clear them.
  // lock_of needs the checkout to exist, which is why this happens here. remove takes away the
  // link and leaves the file it names.
  fs::remove(lock_of("a.txt"), ec);
  fs::remove_all(shared, ec);
}

TEST_F(CheckoutWrites, ANameWithABackslashSavesAndAnswersItsHash) {
  // Paths the interface sends hold no backslash, but the folder they resolve to may.
  make_checkout("co", "mkdir 'back\\slash' && printf 'one\\n' > 'back\\slash/a.txt' && ln -s 'back\\slash' via");
  // The name passes through the C++ literal and two layers of shell quoting. This makes sure that
  // one real backslash came out, as the rest would prove nothing without it.
  ASSERT_TRUE(fs::exists(local("co/back\\slash/a.txt")));
  // A link in the middle of a path is followed as long as it stays inside the checkout. GNU
  // sha256sum starts its line with a backslash when the file name holds one, so a hash taken from
  // such a line as it stands would fail here.
  const std::string hash = read_hash("via/a.txt");
  ASSERT_EQ(hash, sha256_hex("one\n"));
  auto answer = save("via/a.txt", "two\n", hash);
  ASSERT_TRUE(answer) << json::dump(answer.error());
  EXPECT_EQ(*answer, saved("two\n"));
  EXPECT_EQ(read_file(local("co/back\\slash/a.txt")), "two\n");
  // The first save made this hash stale, so the conflict answer is tried under the same folder
  // name too, and after it the creation of a new file.
  auto conflict = save("via/a.txt", "three\n", hash);
  ASSERT_TRUE(conflict) << json::dump(conflict.error());
  EXPECT_EQ(*conflict, changed("two\n"));
  auto made = save("via/new.txt", "new\n", std::nullopt);
  ASSERT_TRUE(made) << json::dump(made.error());
  EXPECT_EQ(*made, saved("new\n"));
}

}  // namespace
