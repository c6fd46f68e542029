// Validation pipeline, version 11 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
