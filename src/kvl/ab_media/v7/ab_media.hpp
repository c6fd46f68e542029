// Audience builder rooms of compute version 7: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v7 {

// What version 7 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<7, kTraits>;
using CreateAbMediaV7 = AbMedia::Create;

}  // namespace kvl::ab_media::v7
