"""What a room's insights and overlap statistics must publish, worked out
from a test's own tables, and the checks of a published file against it.

A room publishes a count with Laplace noise of scale 2 (one draw per count,
never below 0) and rounds some counts down to a multiple of their step; it
shows a value only where the noised, rounded count reaches the minimum, an
audience only where its true overlap does. The checks allow each noised
count NOISE_BOUND either way (a draw that far out comes once in about
3 million), so every published figure must lie in the band its true count
gives; a file published without noise shows every share exactly as the
true counts give it, which the checks refuse where noise is due."""
NOISE_BOUND = 30


def round_down(count, step):
    return max(0, int(count // step * step)) if step else max(0, int(count))


def count_band(count, step=None):
    """The published values a true count can take: noised, then rounded."""
    return {round_down(count + d, step) for d in range(-NOISE_BOUND, NOISE_BOUND + 1)}


def share_band(part, whole, digits=4):
    """The lowest and highest share of two noised counts, written to
    `digits` places."""
    low = max(0, part - NOISE_BOUND) / (whole + NOISE_BOUND) if whole + NOISE_BOUND else 0.0
    high = min(1.0, (part + NOISE_BOUND) / max(1, whole - NOISE_BOUND))
    return low - 0.5 * 10 ** -digits, high + 0.5 * 10 ** -digits


def exact_insights(segments, demographics, audiences):
    """The true counts of the insights: `segments` (user, segment) rows,
    `demographics` (user, age, gender) rows (a user's first row counts),
    `audiences` {audience type: set of users}. Returns (users with
    segments, their count per (dimension, value), {audience type: (its
    users with segments, their count per (dimension, value))}); a missing
    value is no value."""
    users = {u for u, _ in segments if u}
    values = {}
    for user, segment in segments:
        if user and segment:
            values.setdefault(("segment", segment), set()).add(user)
    seen = set()
    for user, age, gender in demographics:
        if not user or user in seen:
            continue
        seen.add(user)
        for dimension, value in (("age", age), ("gender", gender)):
            if value and user in users:
                values.setdefault((dimension, value), set()).add(user)
    base = {key: len(members) for key, members in values.items()}
    per_audience = {}
    for audience_type, members in audiences.items():
        inside = members & users
        per_audience[audience_type] = (len(inside), {key: len(m & inside) for key, m in values.items() if m & inside})
    return len(users), base, per_audience


def check_insights(published, exact, *, hidden, min_overlap, min_value, audience_step=None, value_step=None,
                   noise=True, digits=4):
    """Checks an insights.json against the true counts of `exact_insights`:
    the audiences (too small below `min_overlap`), for each the values
    shown (every value far enough above `min_value`, none far enough
    below), their shares in the audience and in the base, the affinity,
    the counts and sizes unless `hidden`, and noise where due."""
    base_size, base, per_audience = exact
    audiences = {entry["audience_type"]: entry for entry in published["audiences"]}
    assert set(audiences) == set(per_audience), (sorted(audiences), sorted(per_audience))
    exact_shares = []
    for audience_type, (size, counts) in per_audience.items():
        entry = audiences[audience_type]
        if size < min_overlap:
            assert entry == {"audience_type": audience_type, "too_small": True}, entry
            continue
        assert entry["too_small"] is False, entry
        assert ("audience_size" in entry) == (not hidden), entry
        if not hidden:
            assert entry["audience_size"] in count_band(size, audience_step), (entry["audience_size"], size)
        rows = {(r["dimension"], r["value"]): r for r in entry["insights"]}
        for key, count in counts.items():
            if count >= min_value + NOISE_BOUND + (value_step or 0):
                assert key in rows, (audience_type, key, count)
            elif count < min_value - NOISE_BOUND:
                assert key not in rows, (audience_type, key, count)
        for key, row in rows.items():
            assert key in counts, (audience_type, key)
            expected_keys = {"dimension", "value", "share_in_audience", "share_in_base", "affinity"}
            assert set(row) == expected_keys | (set() if hidden else {"users_in_audience"}), row
            if not hidden:
                assert row["users_in_audience"] in count_band(counts[key], value_step), (key, row, counts[key])
                assert row["users_in_audience"] >= min_value, row
            low, high = share_band(counts[key], size, digits)
            assert low <= row["share_in_audience"] <= high, (key, row, counts[key], size)
            low, high = share_band(base[key], base_size, digits)
            assert low <= row["share_in_base"] <= high, (key, row, base[key], base_size)
            if row["share_in_audience"] and row["share_in_base"]:
                # The ratio of the shares as written, each within half a unit
                # of its last place of the share the affinity was made of.
                shown, base_shown = row["share_in_audience"], row["share_in_base"]
                ratio, half = shown / base_shown, 0.5 * 10 ** -digits
                slack = ratio * half * (1 / shown + 1 / base_shown) * 1.01 + half
                assert abs(row["affinity"] - ratio) <= slack, (key, row)
            exact_shares.append((row["share_in_audience"], round(counts[key] / size, digits)))
            exact_shares.append((row["share_in_base"], round(base[key] / base_size, digits)))
    assert exact_shares, "no value shown"
    unchanged = all(shown == true for shown, true in exact_shares)
    assert unchanged != noise, "published without noise" if noise else "noise where none is due"


def exact_figures(rows, audiences):
    """The true counts of a room's insights of the uploaded `rows`
    ("matching", "segments", "demographics") for the advertiser's
    `audiences` (matching id, audience type) rows, and its true overlaps:
    {audience type: (its uploaded ids, its users)}."""
    users_of = {m: u for u, m in rows["matching"]}
    uploaded, matched = {}, {}
    for matching_id, audience_type in audiences:
        uploaded.setdefault(audience_type, set()).add(matching_id)
        if matching_id in users_of:
            matched.setdefault(audience_type, set()).add(users_of[matching_id])
    return exact_insights(rows["segments"], rows["demographics"], matched), \
        {t: (len(uploaded[t]), len(matched.get(t, ()))) for t in uploaded}


def check_overlap(published, overlaps, *, hidden, min_overlap):
    """An overlap file (overlap.json, overlap_statistics.json) against the
    true overlaps of `exact_figures`: each audience's share of its uploaded
    ids that the publisher has and, unless hidden, its sizes, noised; too
    small below the minimum overlap."""
    assert (published["min_overlap_size"], published["noise"], published["absolute_values_hidden"]) == \
        (min_overlap, True, hidden)
    entries = {e["audience_type"]: e for e in published["audiences"]}
    assert set(entries) == set(overlaps)
    for audience_type, (size, overlap) in overlaps.items():
        entry = entries[audience_type]
        if overlap < min_overlap:
            assert entry == {"audience_type": audience_type, "too_small": True}, entry
            continue
        assert set(entry) == {"audience_type", "too_small", "overlap_share"} | (
            set() if hidden else {"audience_size", "overlap_size"}), entry
        low, high = share_band(overlap, size)
        assert entry["too_small"] is False and low <= entry["overlap_share"] <= high, (entry, overlap, size)
        if not hidden:
            assert entry["audience_size"] in count_band(size) and entry["overlap_size"] in count_band(overlap), entry


def covering_versions(rooms):
    """The fewest versions whose compiled rooms ({version: room}) together
    place every script text that any of them places for a node (the
    validation pipeline's aside): one room run each then runs every text."""
    texts = {v: {(n, room.content(d)) for n in room.containers() for p, d in room.mounts(n)
                 if p.endswith(".py") and "validation" not in d} for v, room in rooms.items()}
    needed, chosen = set().union(*texts.values()), []
    while needed:
        version = max(sorted(texts), key=lambda v: len(texts[v] & needed))
        chosen.append(version)
        needed -= texts[version]
    return sorted(chosen)
