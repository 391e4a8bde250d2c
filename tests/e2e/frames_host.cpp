// A bare host of the framework for the bridge's frame checks: one interface window "main" showing frames_page
// under a policy that lets it embed its own pages as frames. The app's own policy admits no frames at all;
// here the bridge alone has to turn the frames away.
#include <cstdio>

#include "platform/framework/framework.hpp"

namespace fw = platform::framework;

int main(int argc, char** argv) {
  fw::Context c;
  c.product_name = "Frames";
  c.version = "1.2.3";
  c.identifier = "dev.quarnos.FramesTest";
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Frames";
  c.windows.push_back(main);
  c.csp = "default-src 'self'; script-src 'self' app:; frame-src 'self'; connect-src ipc:";
  c.capability.windows = {"main"};
  c.capability.commands = {"app.version", "event.emit"};
  c.assets = &quarn_embedded_assets();
  auto app = fw::App::build(std::move(c));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  // "bytes": the size of a raw body, so that the page sees which door answered.
  app->on_invoke([](const fw::App&, fw::Request& r) {
    if (r.command != "bytes") return false;
    const auto* body = std::get_if<std::string>(&r.payload);
    r.responder.resolve(fw::json::Value(body ? body->size() : 0));
    return true;
  });
  return app->run(argc, argv);
}
