"""The rules of the numbers a room publishes, each defined once and used by
every family and engine: how counts are rounded (``rounding``), noised and
shared (``publication``: noise, published counts, shares and affinity,
minimum sizes, reach, the order of audiences), which features the
lookalike models get (``features``), and the limits and published form of
the data-lab statistics (``data_lab``, whose text the self-contained
statistics scripts carry too)."""
