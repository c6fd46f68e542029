// Audience builder rooms of compute version 6: creation and compile.
#pragma once

#include <string>
#include <vector>

#include "kvl/ab_media/compiler/context.hpp"
#include "kvl/ab_media/compiler/create.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::ab_media::v6 {

struct CreateV6Traits {
  static constexpr const char* name = "CreateAbMediaV6";
  static constexpr bool has_drop_invalid_rows = true;
};
using CreateAbMediaV6 = compiler::CreateAbMediaRecord<CreateV6Traits>;

// What version 6 places where the other version differs.
extern const compiler::VersionTraits kTraits;

// The stored room {"v0": {features, consumes, compute: {"v6": ...}}}.
// Throws kvl::error::CompileError.
data_room::AbMediaVud create_wrapper(CreateAbMediaV6&& payload);

// Throws kvl::error::CompileError.
::data_room::DataRoom compile(const data_room::AbMediaComputeOf<6>& compute, const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes);

// The room of compile(), encoded length-delimited (without building each
// participant's copy of its role's permissions). Throws
// kvl::error::CompileError.
std::string compile_serialized(const data_room::AbMediaComputeOf<6>& compute, const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes);

}  // namespace kvl::ab_media::v6
