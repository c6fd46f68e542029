// Validation pipeline, version 10 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
