// Validation pipeline, version 13 (see kvl/validation/versions.hpp).
#pragma once

#include "kvl/validation/versions.hpp"
