// Validation pipeline, version 5 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
