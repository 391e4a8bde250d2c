// The laptop clipboard programs, played by scripts on a temporary PATH that log their words and standard input:
// which family is chosen, the exact words of each operation, and what each outcome becomes.
#include "src/bridge_service/laptop_clipboard.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace clip = bridge::laptop_clipboard::commands;
using bridge::refusal::Refusal;
using clip::Environment;
using clip::Tool;
using Kind = Refusal::Kind;

using test_support::read_file;

// A folder of fake programs. Each logs one line "name|word|word|..." to log, and its standard input to
// <name>.in; what it then does is the script body given.
class FakePrograms {
 public:
  FakePrograms()
      : root_(fs::temp_directory_path() /
              ("clipboard-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakePrograms() { fs::remove_all(root_); }

  void add(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::ofstream out(root_ / name);
    out << "#!/bin/sh\n"
        << "log=" << (root_ / "log").string() << "\n"
        << "{ printf '%s' \"" << name << "\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> \"$log\"\n"
        << body << "\n";
    out.close();
    ::chmod((root_ / name).c_str(), mode);
  }
  // Keeps standard input in <name>.in, then runs body.
  void add_reader(const std::string& name, const std::string& body = "") {
    add(name, "cat > " + (root_ / (name + ".in")).string() + "\n" + body);
  }
  std::string path() const { return root_.string(); }
  std::string log() const { return read_file(root_ / "log"); }
  std::string input(const std::string& name) const { return read_file(root_ / (name + ".in")); }
  Environment env(std::optional<std::string> wayland = std::nullopt) const { return Environment{wayland, path()}; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(LaptopClipboard, TheFamilyFollowsWaylandAndWhatIsOnPath) {
  struct Case {
    const char* what;
    std::optional<std::string> wayland;
    std::vector<std::string> programs;
    std::optional<Tool> chosen;  // none: the install text
  };
  const Case cases[] = {
      {"wayland with both", "wayland-0", {"wl-paste", "wl-copy", "xclip"}, Tool::WlClipboard},
      {"wayland set but empty", "", {"wl-paste", "xclip"}, Tool::WlClipboard},
      {"wayland with only wl-paste probed", "wayland-0", {"wl-paste"}, Tool::WlClipboard},
      {"wayland without wl-paste", "wayland-0", {"wl-copy", "xclip"}, Tool::Xclip},
      {"no wayland, wl-paste there", std::nullopt, {"wl-paste", "wl-copy", "xclip"}, Tool::Xclip},
      {"no wayland, only wl-clipboard", std::nullopt, {"wl-paste", "wl-copy"}, std::nullopt},
      {"nothing", "wayland-0", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakePrograms fake;
    for (const std::string& p : c.programs) fake.add(p, "exit 0");
    auto tool = clip::tool(fake.env(c.wayland));
    if (c.chosen) {
      ASSERT_TRUE(tool) << c.what;
      EXPECT_EQ(*tool, *c.chosen) << c.what;
    } else {
      ASSERT_FALSE(tool) << c.what;
      EXPECT_EQ(tool.error(), (Refusal{Kind::Message, "install wl-clipboard or xclip to share your clipboard"}));
    }
  }
  // The executable bit is not looked at, and an unset PATH finds nothing.
  FakePrograms fake;
  fake.add("xclip", "exit 0", 0644);
  EXPECT_EQ(clip::tool(fake.env()), Tool::Xclip);
  EXPECT_FALSE(clip::tool(Environment{"wayland-0", std::nullopt}));
}

TEST(LaptopClipboard, EachOperationRunsItsWords) {
  struct Case {
    std::optional<std::string> wayland;
    std::string copy, read, types;
  };
  const Case cases[] = {
      {"wayland-1", "wl-copy\n", "wl-paste|--no-newline|--type|text/html; charset=utf-8\n", "wl-paste|--list-types\n"},
      {std::nullopt, "xclip|-selection|clipboard|-i\n", "xclip|-selection|clipboard|-t|text/html; charset=utf-8|-o\n",
       "xclip|-selection|clipboard|-t|TARGETS|-o\n"},
  };
  for (const Case& c : cases) {
    FakePrograms fake;
    // Each prints its standard error too: the operations must not pick it up.
    for (const char* p : {"wl-copy", "wl-paste", "xclip"}) fake.add_reader(p, "echo noise >&2; printf 'a b'");
    auto env = fake.env(c.wayland);
    ASSERT_TRUE(clip::copy("copied $(text) `x`", env));
    EXPECT_EQ(fake.log(), c.copy);
    EXPECT_EQ(fake.input(c.copy.substr(0, c.copy.find_first_of("|\n"))), "copied $(text) `x`");
    auto read = clip::read("text/html; charset=utf-8", env);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "a b");
    EXPECT_EQ(fake.log(), c.copy + c.read);
    auto types = clip::targets(env);
    ASSERT_TRUE(types);
    EXPECT_EQ(*types, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fake.log(), c.copy + c.read + c.types);
  }
}

TEST(LaptopClipboard, CopyFailuresNameTheProgram) {
  struct Case {
    const char* what;
    std::string body;
    mode_t mode;
    std::string text;
  };
  const Case cases[] = {
      {"exits with a failure", "cat >/dev/null; exit 1", 0755, "xclip didn't take the copied text"},
      {"killed", "cat >/dev/null; kill -9 $$", 0755, "xclip didn't take the copied text"},
      {"can't be started", "exit 0", 0644, "xclip didn't take the copied text: Permission denied"},
      {"doesn't read its input", "exit 0", 0755, "xclip didn't take the copied text: Broken pipe"},
  };
  for (const Case& c : cases) {
    FakePrograms fake;
    fake.add("xclip", c.body, c.mode);
    // Enough bytes that a program that never reads them can't let them all sit in the pipe.
    auto copied = clip::copy(std::string(1u << 20, 'z'), fake.env());
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error(), (Refusal{Kind::Message, c.text})) << c.what;
  }
  // A copy of nothing still runs the program, whose input ends at once.
  FakePrograms fake;
  fake.add_reader("wl-copy");
  fake.add("wl-paste", "exit 0");
  ASSERT_TRUE(clip::copy("", fake.env("")));
  EXPECT_EQ(fake.log(), "wl-copy\n");
  EXPECT_EQ(fake.input("wl-copy"), "");
}

TEST(LaptopClipboard, NothingToReadLooksTheSameWhateverTheCause) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"prints nothing", "exit 0"},
      {"fails after printing", "printf text; exit 1"},
      {"killed", "kill -9 $$"},
  };
  for (const Case& c : cases) {
    FakePrograms fake;
    fake.add("xclip", c.body);
    auto read = clip::read("text/plain", fake.env());
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().text(), "no text/plain on the clipboard") << c.what;
    // A failing listing is no types, not an error.
    auto types = clip::targets(fake.env());
    ASSERT_TRUE(types) << c.what;
    EXPECT_TRUE(types->empty()) << c.what;
  }
  // Bytes come back unchanged, and a read stops at its limit.
  FakePrograms fake;
  fake.add("xclip", "printf 'line\\n\\n'");
  EXPECT_EQ(clip::read("text/plain", fake.env()), std::string("line\n\n"));
  EXPECT_EQ(clip::read("text/plain", fake.env(), 3), std::string("lin"));
  EXPECT_EQ(clip::read("text/plain", Environment{}).error().text(),
            "install wl-clipboard or xclip to share your clipboard");
}

TEST(LaptopClipboard, TypeListsSplitAtAnyWhiteSpace) {
  struct Case {
    std::string listing;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"text/plain\ntext/plain;charset=utf-8\n", {"text/plain", "text/plain;charset=utf-8"}},
      {"  a\t\tb \r\n\n c  ", {"a", "b", "c"}},
      {"dup\ndup\n", {"dup", "dup"}},
      {"a\xC2\xA0"
       "b\xE2\x80\x83"
       "c",
       {"a", "b", "c"}},  // no-break and em spaces
      {"bad\xFFname", {"bad\xEF\xBF\xBDname"}},
      {"", {}},
      {"\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clip::type_list(c.listing), c.names) << c.listing;
}

}  // namespace
