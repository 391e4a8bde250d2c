#include "platform/rt/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"

namespace platform::rt::child {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

Finished finished(Command command) {
  auto r = test::run(run(std::move(command)));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : Finished{};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "child-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path); }
};

TEST(Child, ReadsBothOutputsAndTheExitStatus) {
  // More than a pipe holds on each stream, so a reader that took one stream at a time would stall the child.
  Finished f = finished({"/bin/sh", {"-c", "head -c 200000 /dev/zero; head -c 150000 /dev/zero >&2; exit 3"}, {}});
  EXPECT_FALSE(f.success);
  EXPECT_EQ(f.output.size(), 200000u);
  EXPECT_EQ(f.errors.size(), 150000u);
  Finished ok = finished({"/bin/sh", {"-c", "printf out; printf err >&2; read x; printf \"[$x]\""}, {}});
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.output, "out[]");  // standard input is the null device
  EXPECT_EQ(ok.errors, "err");
}

TEST(Child, SetsOrRemovesOneVariable) {
  ::setenv("CHILD_TEST_VARIABLE", "inherited", 1);
  const std::string show = "printf %s \"${CHILD_TEST_VARIABLE-unset}\"";
  EXPECT_EQ(finished({"/bin/sh", {"-c", show}, {}}).output, "inherited");
  EXPECT_EQ(finished({"/bin/sh", {"-c", show}, std::pair{"CHILD_TEST_VARIABLE", "given"}}).output, "given");
  EXPECT_EQ(finished({"/bin/sh", {"-c", show}, std::pair{"CHILD_TEST_VARIABLE", std::nullopt}}).output, "unset");
  ::unsetenv("CHILD_TEST_VARIABLE");
}

// Runs one after another, each child counting a while before it prints its number; how many came back without
// success or with other output.
asio::awaitable<int> runs_gone_wrong(int runs) {
  int wrong = 0;
  for (int i = 0; i < runs; ++i) {
    Command command{
        "/bin/sh", {"-c", "i=0; while [ $i -lt 300 ]; do i=$((i+1)); done; printf %s " + std::to_string(i)}, {}};
    asio::awaitable<base::Result<Finished, std::string>> running = run(std::move(command));
    auto r = co_await std::move(running);
    if (!r || !r->success || r->output != std::to_string(i)) ++wrong;
  }
  co_return wrong;
}

TEST(Child, BackToBackRunsKeepTheirOutput) {
  // A run's process descriptor often takes the reactor's slot of the one a run before it just closed, and with it
  // a readiness left over from that run's end. Taken for its own child's end, the run came back successful with
  // output the child had not written yet (most of these rounds lost some).
  constexpr int kTasks = 4, kRuns = 40;
  std::vector<Task<int>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(spawn(runs_gone_wrong(kRuns)));
  for (auto& t : tasks) {
    auto wrong = t.join();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, 0);
  }
}

TEST(Child, AProgramThatCantStartIsTheSystemsText) {
  auto r = test::run(run({"/nonexistent/program", {}, {}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Child, AProgramLeftBehindHoldingThePipesIsNotWaitedFor) {
  Folder folder;
  const fs::path pid_file = folder.path / "pid";
  Finished f = finished({"/bin/sh", {"-c", "sleep 1000 & echo $! > " + pid_file.string() + "; echo done"}, {}});
  EXPECT_TRUE(f.success);
  EXPECT_EQ(f.output, "done\n");
  ::kill(std::stoi(slurp(pid_file)), SIGKILL);
}

TEST(Child, ACancelledWaitKillsAndReapsTheChild) {
  Folder folder;
  const fs::path pid_file = folder.path / "pid";
  auto task = spawn(run({"/bin/sh",
                         {"-c", "echo $$ > " + pid_file.string() + ".new; mv " + pid_file.string() + ".new " +
                                    pid_file.string() + "; exec sleep 1000"},
                         {}}));
  ASSERT_TRUE(test::until([&] { return fs::exists(pid_file); }));
  const pid_t pid = std::stoi(slurp(pid_file));
  task.cancel();
  EXPECT_FALSE(task.join());
  // Reaped, not only killed: the process id is gone, no zombie remains.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Child, ADetachedProgramRunsOnWithNullStreams) {
  Folder folder;
  const fs::path script = folder.path / "tool";
  const fs::path out = folder.path / "out";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n[ -t 0 ] || read x; ls -l /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 > " << out.string()
      << ".new; mv " << out.string() << ".new " << out.string() << "\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(start_detached(script.string()));
  ASSERT_TRUE(test::until([&] { return fs::exists(out); }));
  const std::string listing = slurp(out);
  EXPECT_EQ(listing.find("pipe"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/dev/null"), std::string::npos) << listing;
  EXPECT_EQ(start_detached((folder.path / "missing").string()).error(), "No such file or directory");
}

}  // namespace
}  // namespace platform::rt::child
