"""The computations of the rooms, by concern, each on the engines that run
it (Spark in the script's session; SQLite database files or pandas frames
where the script opens none): the overlap of the advertiser's audiences
with the publisher's users and its statistics (``overlap``), the segment
insights (``insights``), the lookalike training data (``training``), the
models (``models``), the scoring (``scoring``) and the model evaluations
(``evaluation``), the activated audiences and their user lists
(``audiences``), the audience builder's audience definitions
(``audience_definitions``) and the data-lab statistics
(``publisher_statistics``). The rules of the published numbers are in
``zv_media_vud.rules``; the families' entry points, which call these, in
``zv_media_vud.families``."""
