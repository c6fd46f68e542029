// Validation pipeline, version 4 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
