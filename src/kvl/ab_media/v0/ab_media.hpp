// Audience builder rooms of compute version 0: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v0 {

// What version 0 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<0, kTraits>;
using CreateAbMediaV0 = AbMedia::Create;

}  // namespace kvl::ab_media::v0
