// The compile interface of the high-level forms.
//
// A compilable type T specialises Compile<T> with two static operations,
// `compile` (failing with kvl::error::CompileError) and `verify` (failing
// with kvl::error::VerificationError). Both take their arguments by value
// and consume them.
#pragma once

namespace kvl {

template <class T>
struct Compile;

}  // namespace kvl
