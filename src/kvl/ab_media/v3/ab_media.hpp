// Audience builder rooms of compute version 3: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v3 {

// What version 3 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<3, kTraits>;
using CreateAbMediaV3 = AbMedia::Create;

}  // namespace kvl::ab_media::v3
