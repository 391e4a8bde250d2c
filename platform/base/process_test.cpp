// Running local programs: feeding and capturing at once without stalling, exit statuses, the failure texts, the
// output cut, descriptors kept from the program, and finding a file on a search path.
#include "platform/base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using platform::base::process::Command;
using platform::base::process::find_file;
using platform::base::process::run;

Command make(std::string program, std::vector<std::string> arguments) {
  Command c;
  c.program = std::move(program);
  c.arguments = std::move(arguments);
  return c;
}
Command sh(std::string script) { return make("sh", {"-c", std::move(script)}); }

TEST(Process, FeedsAndCapturesMoreThanAPipeHoldsBothWays) {
  // 4 MiB through cat: a runner that writes all input before reading any output would stall here.
  std::string big(4u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>('a' + i % 26);
  Command cat = make("cat", {});
  cat.input = big;
  cat.capture_output = true;
  auto r = run(cat);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->output_cut);
  EXPECT_TRUE(r->output == big);
}

TEST(Process, ArgumentsArriveAsWordsAndStatusesCount) {
  struct Case {
    Command command;
    bool success;
    std::string output;
  };
  Command words = make("printf", {"%s|", "a b", "$HOME", ";true", ""});
  words.capture_output = true;
  Command failing = sh("printf partial; exit 3");
  failing.capture_output = true;
  Command noisy = sh("echo to-stderr >&2; printf out");
  noisy.capture_output = true;
  Command no_input = sh("wc -c");  // standard input is empty when nothing is fed
  no_input.capture_output = true;
  Command killed = sh("kill -9 $$");
  for (const Case& c : {Case{words, true, "a b|$HOME|;true||"}, Case{failing, false, "partial"},
                        Case{noisy, true, "out"}, Case{no_input, true, "0\n"}, Case{killed, false, ""}}) {
    auto r = run(c.command);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->success, c.success) << c.command.program << " " << c.command.arguments.back();
    EXPECT_EQ(r->output, c.output) << c.command.arguments.back();
  }
}

TEST(Process, FailuresAreTheSystemTexts) {
  auto missing = run(make("quarn-no-such-program-here", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto absolute = run(make("/nonexistent/prog", {}));
  ASSERT_FALSE(absolute);
  EXPECT_EQ(absolute.error(), "No such file or directory");

  // A program that exits without reading: the write fails with the broken pipe, and this process lives on.
  Command early = sh("exit 0");
  early.input = std::string(8u << 20, 'y');
  auto broken = run(early);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Broken pipe");
}

TEST(Process, OutputStopsAtItsLimit) {
  Command endless = make("yes", {});
  endless.capture_output = true;
  endless.output_limit = 100000;
  auto r = run(endless);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->output_cut);
  EXPECT_EQ(r->output.size(), 100000u);

  Command exact = sh("printf 12345");
  exact.capture_output = true;
  exact.output_limit = 5;
  auto at = run(exact);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->output, "12345");
}

TEST(Process, TheProgramGetsOnlyTheStandardDescriptors) {
  // No close-on-exec, and far from the low numbers ls itself takes: it would reach the program with a plain spawn.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int leaked = ::dup2(opened, 117);
  ::close(opened);
  ASSERT_EQ(leaked, 117);
  Command list = sh("ls /proc/self/fd | sort -n | tr '\\n' ' '");
  list.capture_output = true;
  auto r = run(list);
  ::close(leaked);
  ASSERT_TRUE(r) << r.error();
  // 0, 1, 2, and the descriptor ls opens for reading the folder itself.
  EXPECT_EQ(r->output.rfind("0 1 2 ", 0), 0u) << r->output;
  EXPECT_EQ(r->output.find(" " + std::to_string(leaked) + " "), std::string::npos) << r->output;
}

TEST(Process, SearchPathFindsRegularFilesWhateverTheirMode) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("process-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a" / "tool");  // a folder of that name is not a file
  fs::create_directories(root / "b");
  fs::create_directories(root / "c");
  std::ofstream(root / "b" / "tool") << "plain\n";
  ::chmod((root / "b" / "tool").c_str(), 0644);
  std::ofstream(root / "c" / "tool") << "second\n";
  fs::create_symlink(root / "b" / "tool", root / "c" / "link");
  fs::create_symlink(root / "nowhere", root / "a" / "dangling");
  std::string path = (root / "a").string() + ":" + (root / "b").string() + ":" + (root / "c").string();

  struct Case {
    std::string search, program;
    std::optional<std::string> found;
  };
  for (const Case& c :
       {Case{path, "tool", (root / "b" / "tool").string()}, Case{path, "link", (root / "c" / "link").string()},
        Case{path, "dangling", std::nullopt}, Case{path, "missing", std::nullopt}, Case{"", "tool", std::nullopt}}) {
    EXPECT_EQ(find_file(c.search, c.program), c.found) << c.program;
  }
  fs::remove_all(root);
}

}  // namespace
