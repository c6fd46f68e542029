// Validation pipeline, version 14 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
