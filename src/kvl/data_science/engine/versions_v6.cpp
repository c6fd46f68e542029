// The versions on the version-6 node model, 6 to 8: their compilers and
// the reading and writing of their room and commit records, made once here
// (in one file, as they share most of what they instantiate).
#include "kvl/data_science/engine/version_compiler.hpp"

KVL_DS_VERSION_MADE_HERE(6);
KVL_DS_VERSION_MADE_HERE(7);
KVL_DS_VERSION_MADE_HERE(8);
