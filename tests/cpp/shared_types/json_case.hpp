// Runs a JSON text through a type's reader and writer: the compact text
// written back, or the reader's error as displayed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kvl/json/json.hpp"

namespace kvl::testing {

struct JsonCase {
  std::string input;
  std::string want;  // the written text, or the displayed error when `fails`
  bool fails = false;
};

inline JsonCase ok(std::string input, std::string written) { return {std::move(input), std::move(written), false}; }
inline JsonCase same(std::string input) { return {input, input, false}; }
inline JsonCase err(std::string input, std::string display) { return {std::move(input), std::move(display), true}; }

template <class T>
void expect_json_case(const JsonCase& c) {
  SCOPED_TRACE(c.input);
  try {
    const std::string written = json::to_string(json::from_text<T>(c.input));
    EXPECT_FALSE(c.fails) << "read and written as " << written;
    if (!c.fails) {
      EXPECT_EQ(written, c.want);
    }
  } catch (const json::Error& e) {
    EXPECT_TRUE(c.fails) << "failed with " << e.display();
    if (c.fails) {
      EXPECT_EQ(e.display(), c.want);
    }
  }
}

}  // namespace kvl::testing
