// Validation pipeline, version 15 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
