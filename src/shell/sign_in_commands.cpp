/*
 * Carries a browser sign-in through three commands that share one pending attempt, kept in
 * sign_in_wait. The start stores the attempt and opens the browser; the finish takes it up, waits
 * for the browser, exchanges the code and replaces the account's credential, while a cancellation
 * and a timeout race against it. The cancel empties the slot. A finish with no stored attempt
 * fails at once, so a start has to come first.
 */
#include "src/shell/sign_in_commands.hpp"

#include <cstdio>

#include "app/context.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "src/account/account_sign_in.hpp"
#include "src/account/device_key.hpp"

namespace auth {

namespace base = platform::base;
namespace rt = platform::rt;
namespace bsi = browser_sign_in;

boost::asio::awaitable<base::Result<bsi::SignedInUser, std::string>> exchange_and_replace(lib::AppState& app,
                                                                                          bsi::SharedPending pending,
                                                                                          std::string code) {
  auto exchanged = co_await bsi::exchange(app.account.http, pending, std::move(code));
  // A failed exchange leaves here before the account is locked, so the previous credential stays
  // in use.
  if (!exchanged) co_return base::unexpected(std::move(exchanged).error());
  // The replacement runs as a task of its own: a finish cancelled from here on can't leave it half done.
  auto replace = [](lib::AppState& a,
                    bsi::ExchangeResult r) -> boost::asio::awaitable<base::Result<bsi::SignedInUser, std::string>> {
    // Held until this coroutine ends, across both blocking steps, so whoever takes the lock next
    // doesn't meet a new key beside an old account.
    auto account = co_await a.account.auth.lock();
    // The key goes in first: if that fails, neither the stored credential nor the account in
    // memory has changed. The lambda is mutable because it moves the key out of its own capture.
    auto install = [fresh = std::move(r.key)]() mutable { return session_key::install(std::move(fresh)); };
    auto installed = co_await rt::spawn_blocking(std::move(install));
    if (!installed) co_return base::unexpected(std::move(installed).error());
    // Needed twice: the store's closure takes a copy, then apply consumes this one.
    credential::Credential credential = r.answer.credential;
    auto store = [credential] { auth::store_signed_in(credential); };
    co_await rt::spawn_blocking(std::move(store));
    account->apply(AccountChange::SignedIn{std::move(credential)});
    platform::json::Value user = platform::json::Value::object();
    user["email"] = r.answer.user.email;
    // A user without a name gets an explicit null, so the "name" field is present either way.
    user["name"] = r.answer.user.name ? platform::json::Value(*r.answer.user.name) : platform::json::Value();
    account->user = std::move(user);
    co_return std::move(r.answer.user);
  };
  // The lambda captures nothing and gets the exchange result as a parameter, so the task's
  // coroutine owns what it needs after this function is gone. The application state is passed by
  // reference and has to outlive the task.
  auto task = rt::spawn(replace(app, std::move(*exchanged)));
  auto done = co_await task.wait();
  // Two layers of outcome: an empty `done` means the task gave no result, while a failed install
  // arrives inside it as an ordinary error.
  if (!done) co_return base::unexpected(std::string("The sign-in was interrupted."));
  co_return std::move(*done);
}

boost::asio::awaitable<base::Result<void, std::string>> finish_sign_in(lib::AppState& app, bsi::SharedPending pending) {
  auto browser = co_await bsi::wait_for_browser(pending);
  // Without a browser connection there is nobody to send a page to, so this failure goes only to
  // the caller.
  if (!browser) co_return base::unexpected(std::move(browser).error());
  if (!browser->code) {
    co_await bsi::reply(browser->connection, bsi::page("Sign-in cancelled", "Return to QuarnOS to start again."));
    co_return base::unexpected(std::string(lib::kCancelledInBrowser));
  }
  // The browser's connection stays unanswered during the exchange, so its page can report the real
  // outcome.
  auto user = co_await exchange_and_replace(app, pending, std::move(*browser->code));
  if (!user) {
    // The page reads the error text, so it has to be built before the next line moves that text
    // away.
    co_await bsi::reply(browser->connection, bsi::page("Sign-in didn't complete", user.error()));
    co_return base::unexpected(std::move(user).error());
  }
  const std::string label = user->name ? *user->name + " (" + user->email + ")" : user->email;
  co_await bsi::reply(browser->connection,
                      bsi::page("Signed in as " + label, "You can close this tab and return to QuarnOS."));
  co_return base::Result<void, std::string>();
}

}  // namespace auth

namespace lib {

namespace {

namespace rt = platform::rt;
namespace bsi = auth::browser_sign_in;

Answer text_failure(std::string text) { return base::unexpected(json::Value(std::move(text))); }

// The framework's opener runs on the main thread; the task waits for its answer.
boost::asio::awaitable<base::Result<void, std::string>> open_on_main(std::string url) {
  auto [tx, rx] = rt::channel<base::Result<void, std::string>>();
  fw::on_main([tx = std::move(tx), url = std::move(url)] { (void)tx.send(fw::Opener::open(url)); });
  auto opened = co_await rx.receive();
  // An empty receive means no answer came; a refusal by the opener itself arrives as a value and
  // is passed on unchanged.
  if (!opened) co_return base::unexpected(std::string("the opener didn't answer"));
  co_return std::move(*opened);
}

}  // namespace

boost::asio::awaitable<Answer> sign_in_start(Call call, std::optional<std::string> organization) {
  // A bad organization is refused before device facts are gathered or a request is made; leaving
  // it out is allowed.
  if (organization)
    if (auto refused = bsi::organization_failure(*organization)) co_return text_failure(std::move(*refused));
  auto collect = [] {
    return bsi::DeviceFacts{device_key::device_name(), std::string(app::kVersion), bsi::device_os()};
  };
  bsi::DeviceFacts facts = co_await rt::spawn_blocking(std::move(collect));
  AppState& app = call.state();
  std::string client_name = "desktop";
  auto pending =
      co_await bsi::start(app.account.http, std::move(client_name), std::move(facts), std::move(organization));
  if (!pending) co_return text_failure(std::move(pending).error());
  // Copied because the next line moves the attempt into the slot, and the opener and the answer
  // still need its fields.
  const bsi::StartedSignIn started = (*pending)->started;
  // Stored before the browser opens, so the attempt is in place when the finish looks for it. A
  // failed opening below doesn't remove it.
  co_await app.account.sign_in_wait.replace(std::move(*pending));
  base::Result<void, std::string> opened;
  // An opener set in the state replaces the framework's and is called right here, not on the main
  // thread.
  if (app.account.sign_in_wait.opener) {
    opened = app.account.sign_in_wait.opener(started.verification_url);
  } else {
    opened = co_await open_on_main(started.verification_url);
  }
  if (!opened) co_return text_failure("Couldn't open the browser: " + opened.error() + ". Copy the link instead.");
  json::Record answer;
  answer["id"] = started.id;
  answer["user_code"] = started.user_code;
  answer["verification_url"] = started.verification_url;
  co_return json::Value(answer);
}

boost::asio::awaitable<Answer> sign_in_finish(Call call) {
  AppState& app = call.state();
  auto [pending, cancelled] = co_await app.account.sign_in_wait.hold();
  if (!pending) co_return text_failure(std::string(kStartAgain));
  // A coroutine of this kind runs nothing until it is awaited, so the finish starts only inside
  // the race below.
  boost::asio::awaitable<base::Result<void, std::string>> finish = auth::finish_sign_in(app, pending);
  boost::asio::awaitable<void> cancel = cancelled.wait();
  boost::asio::awaitable<void> timer = rt::sleep(app.account.sign_in_wait.timeout);
  // Cancellation and timeout are folded into one contender, which leaves the outer race with two
  // sides.
  boost::asio::awaitable<rt::Selected<std::monostate, std::monostate>> stop =
      rt::select(std::move(cancel), std::move(timer));
  auto raced = co_await rt::select(std::move(finish), std::move(stop));
  base::Result<void, std::string> outcome;
  // Winner 0 outside is the finish itself. Winner 1 outside with winner 0 inside is the
  // cancellation; winner 1 in both is the timer, which lands in the last branch.
  if (raced.winner == 0 && raced.first) {
    outcome = std::move(*raced.first);
  } else if (raced.second && raced.second->winner == 0) {
    outcome = base::unexpected(std::string(kSignInCancelled));
  } else {
    outcome = base::unexpected(std::string(kSignInTimedOut));
  }
  // Another start may have filled the slot during the wait, so the clear names the attempt it is
  // meant for.
  co_await app.account.sign_in_wait.clear_if(pending);
  pending.reset();
  if (!outcome) co_return text_failure(std::move(outcome).error());
  // Reached only after success: a failed, cancelled or late sign-in leaves the connection attempts
  // and the window as they were.
  co_await app.connection.attempts.reset();
  fw::App handle = call.app;
  // The closure runs later on the main thread, so it owns a copy of the handle and checks that the
  // window still exists.
  fw::on_main([handle] {
    if (!handle.has_window("main")) return;
    (void)handle.unminimize("main");
    (void)handle.set_focus("main");
  });
  auto account = co_await app.account.auth.lock();
  co_return json::Value(account->status().to_json());
}

// Storing null empties the slot; the answer is null whether or not a sign-in was pending.
boost::asio::awaitable<Answer> sign_in_cancel(Call call) {
  co_await call.state().account.sign_in_wait.replace(nullptr);
  co_return json::Value();
}

}  // namespace lib
