"""What the matching script of data science rooms publishes for two tables,
as the script's own description states the rule: plain Python over the
tables' rows.

- The query names key groups: an "==" pair, an "and" of pairs (a compound
  key) or an "or" of such groups, tried one after the other; the first
  operand of a pair is a column of the first table, the second of the
  second table (only the column name counts).
- The waterfall: each group joins the rows of both tables that no earlier
  group matched, on equal values of every pair of the group; a row with a
  missing value in the group (an empty field) matches nothing in it and
  stays for the later groups. Values are compared as the texts they are
  (a typed table's whole-number columns as numbers).
- Every table must have, for each group, a row with the whole group
  filled, and no two such rows with the same key values: the join is then
  one to one (`KeyGroupRefused` otherwise, the check the script makes).
- The joined rows: every column of the first table, then every column of
  the second (a name found in both suffixed, by the version's rule), the
  groups' results one after the other; the order of the rows within a
  group is the implementer's (the comparison sorts them).
- "results_statistics.csv": the matched rows of each group ("stage_<n>")
  and in total; "<table>_statistics.csv": the table's rows and its matched
  rows. Each count carries two-sided geometric noise of parameter
  1 - exp(-epsilon / sensitivity) and is rounded to the nearest multiple of
  "round": `geometric_probability` and `geometric_variance` are the noise
  of one draw, for figures.check_noise_distribution.
"""
import math


class KeyGroupRefused(Exception):
    pass


def key_groups(query):
    """[[(column of the first table, column of the second), ...], ...]."""
    def column(operand):
        return operand["var"].split(".")[-1]

    def pairs(node):
        if "==" in node:
            a, b = node["=="]
            return [(column(a), column(b))]
        return [p for sub in node["and"] for p in pairs(sub)]

    return [pairs(group) for group in query["or"]] if "or" in query else [pairs(query)]


def _key(row, columns):
    values = tuple(row.get(c) for c in columns)
    return None if any(v is None or v == "" for v in values) else values


def _check(name, rows, groups, side):
    for number, group in enumerate(groups):
        columns = [pair[side] for pair in group]
        keys = [k for k in (_key(r, columns) for r in rows) if k is not None]
        if not keys or len(set(keys)) < len(keys):
            raise KeyGroupRefused(name, number)


def match(first, second, query):
    """(stages, first matched, second matched) of the tables `first` and
    `second` ((name, rows), rows as {column: text or None}): stages a list
    per group of (first row index, second row index) pairs."""
    groups = key_groups(query)
    _check(first[0], first[1], groups, 0)
    _check(second[0], second[1], groups, 1)
    taken_a, taken_b, stages = set(), set(), []
    for group in groups:
        index = {}
        for j, row in enumerate(second[1]):
            key = _key(row, [b for _, b in group])
            if j not in taken_b and key is not None:
                index[key] = j
        stage = []
        for i, row in enumerate(first[1]):
            key = _key(row, [a for a, _ in group])
            if i not in taken_a and key is not None and key in index:
                stage.append((i, index.pop(key)))
        taken_a.update(i for i, _ in stage)
        taken_b.update(j for _, j in stage)
        stages.append(stage)
    return stages, taken_a, taken_b


def statistics(first, second, query):
    """The true counts of the three statistics files: {file: {label: count}}."""
    stages, taken_a, taken_b = match(first, second, query)
    results = {f"stage_{n}": len(s) for n, s in enumerate(stages)}
    results["total"] = sum(len(s) for s in stages)
    return {"results_statistics.csv": results,
            f"{first[0]}_statistics.csv": {"rows": len(first[1]), "matched_rows": len(taken_a)},
            f"{second[0]}_statistics.csv": {"rows": len(second[1]), "matched_rows": len(taken_b)}}


def joined_rows(first, second, columns_a, columns_b, query):
    """The joined rows of each stage, as texts ("" for a missing value)."""
    stages, _, _ = match(first, second, query)
    return [[[first[1][i].get(c) or "" for c in columns_a] + [second[1][j].get(c) or "" for c in columns_b]
             for i, j in stage] for stage in stages]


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


def rounded(count, step):
    """A count rounded to the nearest multiple of `step` (the script's
    rounding of a half is its own: both neighbours are allowed)."""
    low = count // step * step
    if count - low < step / 2:
        return {low}
    if count - low > step / 2:
        return {low + step}
    return {low, low + step}
