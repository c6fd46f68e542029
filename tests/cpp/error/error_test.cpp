#include "kvl/error/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvl::error::CompileError;
using kvl::error::VerificationError;

struct FakeLowerError {
  std::string text;
  std::string display() const { return text; }
};

TEST(CompileError, DisplaysItsMessageUnchanged) {
  EXPECT_EQ(CompileError("").display(), "");
  EXPECT_EQ(CompileError(std::string("Node not found")).display(), "Node not found");
  EXPECT_STREQ(CompileError("x").what(), "x");
}

TEST(CompileError, ConvertsLowerErrorsByTheirDisplayText) {
  EXPECT_EQ(CompileError(FakeLowerError{"trailing characters at line 1 column 3"}).display(),
            "trailing characters at line 1 column 3");
}

TEST(VerificationError, EncodingAndMessageDisplays) {
  EXPECT_EQ(VerificationError::encoding(CompileError("T")).display(), "encoding to encoded type failed: T");
  EXPECT_EQ(VerificationError::message("Expected: a but got: b").display(), "Expected: a but got: b");
  EXPECT_EQ(VerificationError::message("").display(), "");
}

}  // namespace
