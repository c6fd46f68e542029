// The versions on the version-9 node model, 9 to 16: their compilers and
// the reading and writing of their room and commit records, made once here
// (in one file, as they share most of what they instantiate).
#include "kvl/data_science/engine/version_compiler.hpp"

KVL_DS_VERSION_MADE_HERE(9);
KVL_DS_VERSION_MADE_HERE(10);
KVL_DS_VERSION_MADE_HERE(11);
KVL_DS_VERSION_MADE_HERE(12);
KVL_DS_VERSION_MADE_HERE(13);
KVL_DS_VERSION_MADE_HERE(14);
KVL_DS_VERSION_MADE_HERE(15);
KVL_DS_VERSION_MADE_HERE(16);
