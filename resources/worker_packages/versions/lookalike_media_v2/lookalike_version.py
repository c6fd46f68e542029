"""Version 2 of the lookalike worker package: insights round their counts
(``round_counts_to``) and add no noise."""
COMPUTE_VERSION = 2


def check_count_handling(options):
    if set(options) != {"round_counts_to"} or not isinstance(options["round_counts_to"], int):
        raise TypeError(f"compute_data_insights of version 2 takes round_counts_to only, got {sorted(options)}")
