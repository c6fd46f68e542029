"""Version 3 of the lookalike worker package: insights add noise to their
counts (``add_noise``) instead of rounding them."""
COMPUTE_VERSION = 3


def check_count_handling(options):
    if set(options) != {"add_noise"} or not isinstance(options["add_noise"], bool):
        raise TypeError(f"compute_data_insights of version 3 takes add_noise only, got {sorted(options)}")
