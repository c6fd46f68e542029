"""What the enclave-script tests of every family share: the harness that runs
a compiled room's nodes as the enclave runs them (``harness``), the
stand-ins of the enclave image's packages, of its validation program and of
the Python environments a room builds, the generated tables with their
planted signal and planted boundaries (``planted``), and the checks of what
a room publishes against the true figures of those tables (``figures``)."""
