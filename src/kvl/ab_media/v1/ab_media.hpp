// Audience builder rooms of compute version 1: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v1 {

// What version 1 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<1, kTraits>;
using CreateAbMediaV1 = AbMedia::Create;

}  // namespace kvl::ab_media::v1
