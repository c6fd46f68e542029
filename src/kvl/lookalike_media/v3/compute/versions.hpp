// Each compute version's compile operation, the shared engine with its
// version's traits (engine/compiler.hpp): the compute, the room's features
// and requirements in, the data room out; throws kvl::error::CompileError.
// The compiler context of version N is engine::ComputeCompiler<N>.
#pragma once

#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"

namespace kvl::lookalike_media::v3::compute {

namespace v0 {
inline constexpr auto* compile_compute = &engine::compile_compute<0>;
}
namespace v1 {
inline constexpr auto* compile_compute = &engine::compile_compute<1>;
}
namespace v2 {
inline constexpr auto* compile_compute = &engine::compile_compute<2>;
}
namespace v3 {
inline constexpr auto* compile_compute = &engine::compile_compute<3>;
}

}  // namespace kvl::lookalike_media::v3::compute
