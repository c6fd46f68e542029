"""Stand-in for the enclave environment's utility package, for the audience
builder script tests."""
