"""Every figure of the files a media insights room publishes against the
reference (enclave/reference/media_insights.py): a figure without noise
exactly; a noised count through its draw (the published less the
reference's count, within DRAW_BOUND), and every figure made of
noised counts (a share, an affinity) exactly what the published counts
give, counts hidden read back from the shares; a figure the room leaves
out one that the reference leaves out (a value below the minimum, a
missing value, an audience too small). Each comparison returns the draws
of the noised figures whose publication their noise did not decide, keyed
(audience type, dimension, value, what the figure counts) for
figures.check_noise_independent.
"""
from enclave import figures
from enclave.strict_json import kind, typed
from enclave.figures import share
from enclave.reference import media_insights as reference
from enclave.reference.publication import by_type

BASE = ""  # the audience part of the base's keys
# The largest draw a noised count shows: one further out comes with a chance
# of exp(-50.5 / figures.NOISE_SCALE), 1e-11, so that the thousands of
# figures of the room runs stay far below figures.FALSE_FAILURE. (Which
# figures the noise cannot have decided is figures.NOISE_BOUND's.)
DRAW_BOUND = 50
SIZE = ("size", "")  # the dimension and value parts of a size's key


def _shown(entry, count, keys, hidden):
    """Whether an audience's entry (of its true `count`) shows figures: too
    small below the minimum, an entry of nothing more; else of the `keys`
    (the absolute ones, keys[1], but where hidden)."""
    if count < reference.MIN_OVERLAP:
        assert entry == {"audience_type": entry["audience_type"], "too_small": True}, (entry, count)
        return False
    assert entry.keys() == {"audience_type", "too_small", *keys[0]} | (set() if hidden else set(keys[1])), entry
    assert entry["too_small"] is False, entry
    return True


def compare_overlap(published, room, *, hidden):
    """overlap.json against the reference's overlap statistics."""
    expected = room.overlap_statistics()
    assert published.keys() == {"audiences", "min_overlap_size", "noise", "absolute_values_hidden"}, published.keys()
    assert (published["min_overlap_size"], published["noise"], published["absolute_values_hidden"]) == (
        reference.MIN_OVERLAP, True, hidden), published
    entries = published["audiences"]
    assert [e["audience_type"] for e in entries] == sorted(expected, key=by_type)
    draws = {}
    for entry in entries:
        audience_type = entry["audience_type"]
        size, overlap = expected[audience_type]
        if not _shown(entry, overlap, (["overlap_share"], ["audience_size", "overlap_size"]), hidden):
            continue
        if hidden:
            figures.check_hidden_share(entry["overlap_share"], size, overlap, reference.OVERLAP_DIGITS,
                                       what=audience_type)
            continue
        shown_size, shown_overlap = entry["audience_size"], entry["overlap_size"]
        assert kind(entry["overlap_share"]) == "float", entry
        assert entry["overlap_share"] == round(share(shown_overlap, shown_size), reference.OVERLAP_DIGITS), entry
        for figure, shown, true in (("audience_size", shown_size, size), ("overlap_size", shown_overlap, overlap)):
            figures.bound_checked(1)
            assert kind(shown) == "int" and abs(shown - true) <= DRAW_BOUND, (entry, figure, true)
            draws[(audience_type, "overlap", "", figure)] = shown - true
    return draws


def compare_insights(published, room, *, hidden, digits=reference.DIGITS):
    """insights.json against the reference's insights: the audiences (in
    type order) and which are too small; of each other every row a value its
    users with segments hold (never a missing one, never one twice), a base
    figure the same wherever it is shown; then every figure by
    figures.check_insights: a row shown where its noised count reaches the
    version's minimum (those far from it on their side whatever the noise,
    those planted close to it mostly), every count a draw of noise from its
    true count, every share and affinity what the noised counts give. Every
    row is read: a capped share (written 1.0) by its count where shown, else
    by the counts within the bound that the cap allows, its draw not
    pooled; an audience whose shares fit several sizes decided by its
    counts shown and its affinities, or failed. The rows' order is the
    implementer's."""
    base_size, base, per_audience = room.insights()
    assert published.keys() == {"audiences"}, published.keys()
    entries = published["audiences"]
    assert [e["audience_type"] for e in entries] == sorted(per_audience, key=by_type)
    base_shares = {}
    for entry in entries:
        size, counts = per_audience[entry["audience_type"]]
        if not _shown(entry, size, (["insights"], ["audience_size"]), hidden):
            continue
        rows = set()
        for row in entry["insights"]:
            key = (row["dimension"], row["value"])
            assert key not in rows and key in counts, (entry["audience_type"], "a row of no value of its users", row)
            assert base_shares.setdefault(key, row["share_in_base"]) == row["share_in_base"], (key, "published twice")
            rows.add(key)
    keyed = {}
    figures.check_insights(published, (base_size, base, per_audience), hidden=hidden,
                           min_overlap=reference.MIN_OVERLAP, min_value=room.traits.min_value, digits=digits,
                           keyed=keyed)
    draws = {}
    for (_, audience_type, dimension, value, counted), draw in keyed.items():
        if counted in ("size", "base_size"):
            dimension, value = SIZE
        draws[(audience_type, dimension, value, "base" if audience_type == BASE else "audience")] = draw
    return draws


def compare_report(published, room):
    """The advertiser's ingestion report, exactly."""
    assert published == room.report(), (published, room.report())


def noise_of(draws):
    """The draws of keyed draws, in key order."""
    return [draws[k] for k in sorted(draws, key=repr)]


def compare_training(info, room):
    """training_data.json whole, with its JSON types, against the
    reference's: every feature described once, by a name of its own and one
    source, the sources those due (their names and order the
    implementer's), and of every audience with seeds their number and its
    seed size by the version's rule. Returns {feature name: source}."""
    assert set(info) == {"features", "seed_sizes", "training_seeds"}, info.keys()
    named = {}
    for feature in info["features"]:
        assert isinstance(feature, dict) and len(feature) == 2 and isinstance(feature.get("feature"), str), feature
        (kind, what), = ((k, v) for k, v in feature.items() if k != "feature")
        assert feature["feature"] not in named, ("a name twice", feature)
        named[feature["feature"]] = (kind, what)
    found = dict(info, sources=sorted(named.values(), key=repr))
    del found["features"]
    assert typed(found) == typed(room.training_data()), (found, room.training_data())
    return named


def compare_feature_values(found, room):
    """The training table's rows ({user: {source: value}}) against the
    reference's feature values: every relevant user once, each feature's
    value (the 32-bit floats of the SQLite tables within their precision)."""
    expected = room.feature_values()
    assert set(found) == set(expected), (sorted(set(found) ^ set(expected))[:10])
    wrong = [(user, source, value, expected[user][source]) for user, values in found.items()
             for source, value in values.items() if abs(value - expected[user][source]) > 1e-6 * (1 + abs(value))]
    assert not wrong and all(values.keys() == expected[u].keys() for u, values in found.items()), wrong[:10]


def compare_evaluation(entry, room, model_evaluation=None, node="score_users"):
    """One model's evaluation (AUC and, where the settings ask, its ROC
    curve): the AUC the area under a curve with those points, the points
    those of a held-out quarter of the audience's sample."""
    audience_type = entry["audience_type"]
    with_curve = room.roc_wanted(node, model_evaluation)
    assert entry.keys() == {"audience_type", "model_type", "seed_size", "auc"} | (
        {"roc_curve"} if with_curve else set()), entry.keys()
    assert 0.0 <= entry["auc"] <= 1.0, entry
    if not with_curve:
        return
    curve = entry["roc_curve"]
    assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0], (audience_type, curve[:2], curve[-2:])
    assert all(x0 <= x1 and y0 <= y1 for (x0, y0), (x1, y1) in zip(curve, curve[1:])), (audience_type, curve)
    low, high = reference.curve_bounds(curve)
    assert low - 1e-6 <= entry["auc"] <= high + 1e-6, (audience_type, entry["auc"], low, high)
    seeds, others = room.sample(audience_type)
    counts = reference.roc_counts(curve, reference.held_out(seeds, others))
    assert counts and counts[0] <= seeds and counts[1] <= others, (audience_type, seeds, others, counts)


def compare_scoring(folder_json, room, node, model_evaluation):
    """The scoring of `node` ("score_users", or the model evaluation's):
    model_evaluation.json (every scored audience's models in order, then
    each skipped audience with the reason) and, for "score_users",
    scored_audiences.json."""
    models = room.model_types(node)
    sizes = room.seed_sizes()
    evaluations = folder_json("model_evaluation.json")
    assert evaluations.keys() == {"evaluations"}
    evaluations = evaluations["evaluations"]
    scored = sorted(room.scored, key=by_type)
    assert [(e["audience_type"], e["model_type"]) for e in evaluations] == [
        (t, m) for t in scored + room.skipped() for m in models]
    reasons = set()
    for entry in evaluations:
        assert entry["seed_size"] == sizes[entry["audience_type"]], entry
        if entry["audience_type"] in room.scored:
            compare_evaluation(entry, room, model_evaluation, node)
        else:
            assert entry.keys() == {"audience_type", "model_type", "seed_size", "error"} and entry["error"], entry
            reasons.add(entry["error"])
    assert len(reasons) <= 1, reasons
    if node != "score_users":
        return evaluations
    listed = folder_json("scored_audiences.json")
    assert listed == {"audiences": [{"audience_type": t, "model_type": models[0], "seed_size": sizes[t]}
                                    for t in scored],
                      "skipped": [{"audience_type": t, "seed_size": sizes[t], "reason": r}
                                  for t in room.skipped() for r in reasons]}, listed
    return evaluations


def compare_quality_report(report, room, evaluations):
    """model_quality_report.json: per audience with seeds (type order) its
    seed size and each model's AUC and ROC curve (or why none), those of the
    evaluation it reports on."""
    sizes = room.seed_sizes()
    kept = ("model_type", "auc", "roc_curve", "error")
    assert report == {"audiences": [
        {"audience_type": t, "seed_size": sizes[t],
         "models": [{k: e[k] for k in kept if k in e} for e in evaluations if e["audience_type"] == t]}
        for t in sorted(room.seeds, key=by_type)]}, report


def compare_available(published, room, *, retargeting, lookalike, exclusion_targeting=True):
    assert published == {"available_audiences": room.available(retargeting, lookalike, exclusion_targeting)}, \
        published


def check_retrieval(enclave, name, expected, lists):
    """A user-list run (`name`, a run asked for or a node of the room's own
    run, which succeeded) against the reference's result (`expected`): the
    users in id order, each once, the activated list of that audience at
    that reach, or the refusal (a safe error, nothing written but a debug
    room's timer report). Returns the users."""
    from .planted_rooms import listed

    done = enclave.asked.get(name)
    if isinstance(expected, reference.Refused):
        assert done is not None, (name, expected)
        assert done.returncode == 3, (name, done.returncode, done.stderr[-2000:])
        assert {p.name for p in enclave.outputs[name].iterdir()} <= {"timer_report.csv"}, name
        message = done.stderr.strip().splitlines()[-1]
        assert message.startswith("safe error: ") and expected.matches(message[len("safe error: "):]), (name, message)
        return None
    assert done is None or done.returncode == 0, (name, done.stderr[-2000:])
    users = listed(enclave, name)
    if isinstance(expected, reference.LookalikeList):
        made = lists[(expected.audience_type, expected.reach)]
        assert len(made) == expected.size, (name, len(made), expected.size)
        expected = made
    assert users == expected, (name, len(users), len(expected))
    return users
