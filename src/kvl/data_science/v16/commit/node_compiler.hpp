// The node compilers of versions 15 and 16, as the room and commit
// compilers call them (see version_traits.hpp).
#pragma once

#include "kvl/data_science/v15/shared/node_compiler.hpp"
#include "kvl/data_science/v16/shared/node_compiler.hpp"
