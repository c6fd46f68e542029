"""Stand-in for the utility package of the enclave's Python environment, for
the script tests: the safe-error guard and the Spark session (a local one),
with the same module and function names."""
