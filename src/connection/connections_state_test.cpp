#include "src/connection/connections_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/rt/test_support.hpp"

namespace connection {
namespace {

using namespace std::chrono_literals;
using platform::rt::test::run;
namespace json = platform::json;

const std::string kW = "wst_a";

// The connection subsystem's state with its observer registered on an account, and the failure memory's clock.
struct Observed {
  account::AccountState account{platform::http::Client::build({}).value()};
  ConnectionsState state{rt::channel<DropNotice>().first};
  attempts::Instant at = attempts::Instant(std::chrono::hours(1000));

  Observed() { state.observe(account); }

  const account::BridgeObserver& observer() { return account.bridge_observers().at(0); }

  // The interface's call answered with `status` and `body`, as the API bridge tells it: the observer's mark first.
  std::optional<std::string> answer(const std::string& path, std::uint16_t status, const std::string& body) {
    const std::uint64_t mark = run(observer().before());
    const json::Value value = json::Value::parse(body, nullptr, false);
    return run(observer().after(mark, account::Answered{"GET", path, status, value}));
  }

  // A dial of `kW` that the service refuses because the workstation isn't running.
  void refused() {
    api::ApiResponse r;
    r.status = 409;
    const std::string body = R"({"error":{"code":"invalid_state","message":"The workstation isn't running."}})";
    r.body = json::Value::parse(body, nullptr, false);
    run([](Observed& o, dial::DialError error) -> boost::asio::awaitable<void> {
      auto op = [error]() -> boost::asio::awaitable<platform::base::Result<int, dial::DialError>> {
        co_return platform::base::unexpected(error);
      };
      (void)co_await o.state.attempts.dial<int>(kW, op, [&o] { return o.at; });
    }(*this, dial::DialError::response(r)));
  }

  bool remembers() {
    return run(state.attempts.retry_delay(kW, [this] { return at; })) > 0s;
  }
};

std::string detail(const std::string& state) {
  return R"({"id":")" + kW + R"(","name":"Mine","state":")" + state + R"(","desired_state":"RUNNING","cpu":4})";
}

TEST(ConnectionsState, TheInterfaceReadsOfWorkstationListsAndPagesAreObserved) {
  Observed o;
  struct Case {
    const char* method;
    const char* path;
    bool wanted;
  };
  const Case cases[] = {
      {"GET", "/v1/workspaces/wsp_1/workstations", true},
      {"GET", "/v1/workstations/wst_a", true},
      {"GET", "/v1/workstations/wst_a/metrics", false},
      {"GET", "/v1/workstations/wst_a?fields=state", false},
      {"GET", "/v1/workstations/", false},
      {"POST", "/v1/workstations/wst_a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(o.observer().wants(c.method, c.path), c.wanted) << c.method << " " << c.path;
}

// A workstation back to running after a restart or a repair is dialled again at once: its own page, polled while it
// changes, forgets the refusal its reconnect met while it was down, without waiting for the next list.
TEST(ConnectionsState, AWorkstationsPageThatShowsAnotherStateForgetsItsRefusal) {
  Observed o;
  const std::string page = "/v1/workstations/" + kW;
  EXPECT_FALSE(o.answer(page, 200, detail("STARTING")));
  o.refused();
  ASSERT_TRUE(o.remembers());

  EXPECT_FALSE(o.answer(page, 200, detail("STARTING")));
  EXPECT_TRUE(o.remembers());  // the same state: still not running
  // A failed read or a page this can't read changes nothing, and is the page reader's to judge.
  EXPECT_FALSE(o.answer(page, 404, R"({"error":{"code":"not_found","message":"No."}})"));
  EXPECT_FALSE(o.answer(page, 200, R"({"id":"wst_a"})"));
  EXPECT_TRUE(o.remembers());

  EXPECT_FALSE(o.answer(page, 200, detail("READY")));
  EXPECT_FALSE(o.remembers());
}

TEST(ConnectionsState, AListThatShowsAnotherStateForgetsTheRefusalAndAnUnreadableOneIsRefused) {
  Observed o;
  const std::string list = "/v1/workspaces/wsp_1/workstations";
  auto members = [](const std::string& state) {
    return R"({"members":[{"user_id":"usr_1","workstation":{"id":")" + kW + R"(","state":")" + state +
           R"("}}],"removed_member_workstations":[]})";
  };
  EXPECT_FALSE(o.answer(list, 200, members("FAILED")));
  o.refused();
  EXPECT_EQ(o.answer(list, 200, R"({"members":[]})"), std::string(kInvalidList));
  EXPECT_TRUE(o.remembers());
  EXPECT_FALSE(o.answer(list, 200, members("READY")));
  EXPECT_FALSE(o.remembers());
}

}  // namespace
}  // namespace connection
