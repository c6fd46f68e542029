"""Worker package of the media rooms, unpacked and imported by their enclave
scripts. Each room family has its own module; the shared helpers are in
config, error and utils."""
