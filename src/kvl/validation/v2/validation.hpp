// Validation pipeline, version 2 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
