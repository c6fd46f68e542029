// Audience builder rooms of compute version 2: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v2 {

// What version 2 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<2, kTraits>;
using CreateAbMediaV2 = AbMedia::Create;

}  // namespace kvl::ab_media::v2
