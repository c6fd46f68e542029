// Validation pipeline, version 9 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
