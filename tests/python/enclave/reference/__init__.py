"""The reference of what the rooms publish, written from the rules the rooms
document (the package's and the families' READMEs, the rooms' own
descriptions) and from nothing the rooms run: plain Python over the rows
of the uploads, with no Spark, no code of the worker package and no bytes
of a compiled room. The room runs compare every figure of every file a
room publishes with it.

- ``leaf``: the one rule by which every engine reads a CSV leaf.
- ``publication``: the rules of the published numbers that every family
  shares (rounding down, shares and affinities, the exact reach sizes, the
  order of audience types), and the noise a published figure carries.

- ``validation``: the report and the validated table of every validation
  pipeline version, from a table's configuration and its upload.
- ``ab_media``, ``media_insights``, ``lookalike``, ``data_lab`` and
  ``data_science``: each family's own rules, the files its rooms publish.

A family's own rules are a module of their own; where versions differ, the
difference is one switch of the family's reference (a table of traits by
version). Where the rules leave a choice to the implementer (an order, a
tie), the reference says so and the comparison checks only what the rules
fix.
"""
