// What a terminal shows of its own: the notice line, grey, on a line of its own.
#include "src/terminals/attach.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TerminalNotice, GreyTaggedTextThenCarriageReturnLineFeed) {
  EXPECT_EQ(terminals::notice_line("Clipboard sharing is off: x."),
            "\x1b[90m[quarn] Clipboard sharing is off: x.\x1b[0m\r\n");
}

}  // namespace
