// Validation pipeline, version 6 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
