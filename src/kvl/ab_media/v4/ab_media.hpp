// Audience builder rooms of compute version 4: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v4 {

// What version 4 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<4, kTraits>;
using CreateAbMediaV4 = AbMedia::Create;

}  // namespace kvl::ab_media::v4
