// Validation pipeline, version 8 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
