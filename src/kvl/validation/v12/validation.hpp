// Validation pipeline, version 12 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
