"""What the matching script of data science rooms publishes for two tables,
as the script's own description and the rooms' rules state it: plain
Python over the tables' rows.

- The query names key groups: an "==" pair, an "and" of pairs (a compound
  key) or an "or" of such groups, tried one after the other; the first
  operand of a pair is a column of the first table, the second of the
  second table (only the column name counts).
- A row's key in a group is its values in the group's columns; a row with
  a missing value there (an empty field) has no key in that group. Values
  are compared as the texts they are (a typed table's whole-number columns
  as numbers).
- Every table must have, for each group, a row with a key, and no two rows
  with the same key (`KeyGroupRefused` otherwise, the check the script
  makes): a key then names one row of each table.
- The waterfall: a group matches the rows of the two tables that hold the
  same key in it, among the rows no earlier group matched; a row without a
  key in the group stays for the later groups.
- The joined rows: every column of the first table, then every column of
  the second (a name found in both suffixed, by the version's rule), the
  groups' results one after the other; the order of the rows within a
  group is the implementer's (the comparison sorts them).
- "results_statistics.csv": the matched rows of each group ("stage_<n>")
  and in total; "<table>_statistics.csv": the table's rows and its matched
  rows. Each count carries two-sided geometric noise of parameter
  1 - exp(-epsilon / sensitivity) (the difference of two geometric draws:
  a draw d with chance (1 - a) / (1 + a) a^|d|, a = exp(-epsilon /
  sensitivity)) and the noised count is published rounded to the nearest
  multiple of "round". `geometric_probability` and `geometric_variance`
  are the law of one draw, `draw_range` the draws a published count
  allows, for figures.check_noise_distribution.
"""
import math


class KeyGroupRefused(Exception):
    pass


def key_groups(query):
    """The groups of the query, each a list of (column of the first table,
    column of the second) pairs, in the order they are tried."""
    def name(operand):
        return operand["var"].rpartition(".")[2]

    def pairs(expression):
        if "==" in expression:
            first, second = expression["=="][:2]
            return [(name(first), name(second))]
        return sum((pairs(part) for part in expression["and"]), [])

    return [pairs(part) for part in query.get("or", [query])]


def filled(rows):
    """{column: {row index: value}} of the filled values of the rows."""
    values = {}
    for index, row in enumerate(rows):
        for column, value in row.items():
            if value is not None and value != "":
                values.setdefault(column, {})[index] = value
    return values


def keys(values, columns):
    """{key: row index} of the rows with every column of `columns` filled
    (`values` as `filled` gives them), or None where two rows hold one key
    (or the group names no column)."""
    if not columns:
        return None
    holding = set.intersection(*(set(values.get(column, ())) for column in columns))
    held = {tuple(values[column][index] for column in columns): index for index in holding}
    return held if len(held) == len(holding) else None


def match(first, second, query):
    """(stages, first matched, second matched) of the tables `first` and
    `second` ((name, rows), rows as {column: text or None}): a stage the set
    of the (first row index, second row index) pairs its group matched, the
    matched the sets of the row indexes of each table in any stage."""
    groups = key_groups(query)
    keyed = []  # per table, its {key: index} in each group, checked table by table
    for side, (name, rows) in enumerate((first, second)):
        values = filled(rows)
        keyed.append([keys(values, [pair[side] for pair in group]) for group in groups])
        refused = [number for number, held in enumerate(keyed[-1]) if not held]
        if refused:
            raise KeyGroupRefused(name, refused[0])
    left = [set(range(len(first[1]))), set(range(len(second[1])))]  # not matched yet
    stages = []
    for in_first, in_second in zip(*keyed):
        stage = {(in_first[key], in_second[key]) for key in in_first.keys() & in_second.keys()
                 if in_first[key] in left[0] and in_second[key] in left[1]}
        left[0] -= {i for i, _ in stage}
        left[1] -= {j for _, j in stage}
        stages.append(stage)
    return stages, set(range(len(first[1]))) - left[0], set(range(len(second[1]))) - left[1]


def statistics(first, second, query):
    """The true counts of the three statistics files: {file: {label: count}}."""
    stages, first_matched, second_matched = match(first, second, query)
    results = {f"stage_{n}": len(stage) for n, stage in enumerate(stages)}
    results["total"] = len(set().union(*stages))
    return {"results_statistics.csv": results,
            f"{first[0]}_statistics.csv": {"rows": len(first[1]), "matched_rows": len(first_matched)},
            f"{second[0]}_statistics.csv": {"rows": len(second[1]), "matched_rows": len(second_matched)}}


def joined_rows(first, second, columns_a, columns_b, query):
    """The joined rows of each stage, as texts ("" for a missing value)."""
    def text(value):
        return "" if value is None else str(value)

    stages, _, _ = match(first, second, query)
    return [[[text(first[1][i].get(c)) for c in columns_a] + [text(second[1][j].get(c)) for c in columns_b]
             for i, j in sorted(stage)] for stage in stages]


def joined_names(columns_a, columns_b, names, suffix="_ds{number}"):
    """The result's column names: a name of both tables suffixed."""
    both = set(columns_a) & set(columns_b)
    return ([c + suffix.format(number=1, table=names[0]) if c in both else c for c in columns_a]
            + [c + suffix.format(number=2, table=names[1]) if c in both else c for c in columns_b])


def geometric_ratio(epsilon, sensitivity):
    return math.exp(-epsilon / sensitivity)


def geometric_probability(epsilon, sensitivity):
    """The probability of a draw of the noise: (1 - a) / (1 + a) a^|d|."""
    a = geometric_ratio(epsilon, sensitivity)
    return lambda d: (1 - a) / (1 + a) * a ** abs(d)


def geometric_variance(epsilon, sensitivity):
    a = geometric_ratio(epsilon, sensitivity)
    return 2 * a / (1 - a) ** 2


def draw_range(published, count, step):
    """(low, high), both included: the draws d for which count + d lies
    nearest to the multiple `published` of `step`, or None where
    `published` is no multiple. Which way a noised count halfway between
    two multiples goes the rules leave open: with an even step both ends
    are in (a draw there is allowed by two published values), with an odd
    one no count lies halfway."""
    if published % step:
        return None
    return math.ceil(published - step / 2) - count, math.floor(published + step / 2) - count
