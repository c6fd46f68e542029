// Audience builder rooms of compute version 5: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v5 {

// What version 5 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<5, kTraits>;
using CreateAbMediaV5 = AbMedia::Create;

}  // namespace kvl::ab_media::v5
