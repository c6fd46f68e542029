// Validation pipeline, version 3 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
