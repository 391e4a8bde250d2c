/*
 * Checks the preview code that needs no window: address and bounds parsing, the registry's
 * bookkeeping and the text of the watermark call. In the parsing tables one `want` string holds
 * either the result or the refusal text, so a wrong success and a wrong message fail the same
 * comparison. The registry test is one sequence on one object, so each expectation depends on the
 * calls before it.
 */
#include "src/desktop/preview_view/preview_view.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "src/desktop/preview_view/scripts.hpp"

namespace preview_view {
namespace {

TEST(PreviewUrl, HttpsWithAHostOnly) {
  struct Case {
    std::string url;
    std::string want;  // the host, or the refusal
  };
  // The host comes back lowercased and without its port, and an IPv6 address keeps its brackets.
  // An address that parses under another scheme gets the https refusal; text with no scheme or no
  // host is an invalid link.
  const std::vector<Case> cases = {
      {"https://Preview.Example:8443/app?x=1#top", "preview.example"},
      {"https://[::1]:3000/", "[::1]"},
      {"https://127.0.0.1/", "127.0.0.1"},
      {"http://preview.example/", std::string(kOnlyHttps)},
      {"file:///etc/passwd", std::string(kOnlyHttps)},
      {"HTTPS:preview.example", "preview.example"},
      {"quarn-pick://element", std::string(kOnlyHttps)},
      {"/relative", std::string(kInvalidLink)},
      {"not a link", std::string(kInvalidLink)},
      {"https://", std::string(kInvalidLink)},
      {"", std::string(kInvalidLink)},
  };
  for (const Case& c : cases) {
    auto r = preview_url(c.url);
    EXPECT_EQ(r ? r->host : r.error(), c.want) << c.url;
  }
}

TEST(PreviewUrl, BoundsAsObjectOrFourNumbers) {
  struct Case {
    std::string json;
    std::string want;  // "x y w h", or the reader's text
  };
  // Array values are taken in field order. Reading checks types but no range, so a height of -4
  // comes through.
  const std::vector<Case> cases = {
      {R"({"x":1,"y":2.5,"width":300,"height":-4,"extra":true})", "1 2.5 300 -4"},
      {R"([1, 2, 3, 4])", "1 2 3 4"},
      {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
      {R"([1, 2, 3])", "invalid length 3, expected struct Bounds with 4 elements"},
      {R"({"x":"1","y":2,"width":3,"height":4})", "invalid type: string \"1\", expected f64"},
  };
  for (const Case& c : cases) {
    auto b = json::read_text<Bounds>(c.json);
    std::string got = b ? "" : b.error().message;
    if (b) {
      std::ostringstream s;
      s << b->x << ' ' << b->y << ' ' << b->width << ' ' << b->height;
      got = s.str();
    }
    EXPECT_EQ(got, c.want) << c.json;
  }
}

TEST(PreviewRegistry, LabelsCountUpAndAClosedKeyGetsANewOne) {
  registry::Registry r;
  EXPECT_EQ(r.register_view("a", "h1"), "preview-1");
  EXPECT_EQ(r.register_view("b", "h2"), "preview-2");
  r.show("a");
  r.set_picking("a", true);
  EXPECT_EQ(r.remove("a"), "preview-1");
  EXPECT_EQ(r.visible_key(), std::nullopt);  // closing the visible key leaves none visible
  EXPECT_EQ(r.register_view("a", "h3"), "preview-3");
  EXPECT_FALSE(r.is_picking("a"));  // a new entry starts not picking
  EXPECT_EQ(r.key_of("preview-2"), "b");
  r.show("b");
  // Key b is visible but not picking yet, so there is no label to report.
  EXPECT_EQ(r.end_picking_of_visible(), std::nullopt);
  r.set_picking("b", true);
  EXPECT_EQ(r.end_picking_of_visible(), "preview-2");
  EXPECT_FALSE(r.is_picking("b"));
}

TEST(PreviewUrl, WatermarkTextTravelsAsAJsonLiteral) {
  EXPECT_EQ(scripts::show_watermark_call(std::nullopt), "window.__quarnWatermark?.(null)");
  // The quotes and the backslash are escaped; the markup stays as written.
  EXPECT_EQ(scripts::show_watermark_call(std::string(R"(a "b" \ </script><b>)")),
            R"(window.__quarnWatermark?.("a \"b\" \\ </script><b>"))");
}

}  // namespace
}  // namespace preview_view
