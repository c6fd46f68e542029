"""Stand-in for the enclave environment's utility package, for the script
tests: the same module and function names, backed by a local Spark."""
