// Validation pipeline, version 7 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
