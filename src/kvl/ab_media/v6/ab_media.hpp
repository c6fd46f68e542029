// Audience builder rooms of compute version 6: creation and compile.
#pragma once

#include "kvl/ab_media/compiler/version.hpp"

namespace kvl::ab_media::v6 {

// What version 6 places where the other versions differ.
extern const compiler::VersionTraits kTraits;

using AbMedia = compiler::Version<6, kTraits>;
using CreateAbMediaV6 = AbMedia::Create;

}  // namespace kvl::ab_media::v6
