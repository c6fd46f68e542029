"""Rounding factors of the published numbers: audience sizes and segment
counts are shown as multiples of these."""
AUDIENCE_ROUNDING = 100
SEGMENT_ROUNDING = 10
