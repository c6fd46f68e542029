"""Published JSON read with its types kept apart.

Python takes 1200.0 for 1200 and True for 1, so a count a room writes as a
float, or a share it writes as a whole number, would pass every comparison
of the parsed values. `loads` reads a published file into values that keep
their JSON type in every comparison: a whole number (`Whole`) equals only
whole numbers, a number written with a fraction or an exponent (`Real`)
equals only such numbers, and neither equals a JSON true or false. `typed`
turns any value (published or expected) into a tree whose equality is that
of both the values and their JSON types, for comparing whole files.
"""
import json


def _kind(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int"
    if isinstance(value, float):
        return "float"
    return None


def _typed_number(base, kind, doc):
    """A subclass of `base` whose values equal only numbers of JSON `kind`."""

    def __eq__(self, other):
        found = _kind(other)
        if found is not None and found != kind:
            return False
        return base.__eq__(self, other)

    def __ne__(self, other):
        result = __eq__(self, other)
        return result if result is NotImplemented else not result

    return type(base.__name__.title(), (base,), {"__doc__": doc, "__eq__": __eq__, "__ne__": __ne__,
                                                  "__hash__": base.__hash__, "__repr__": base.__repr__})


Whole = _typed_number(int, "int", "A JSON number written without a fraction or an exponent.")
Real = _typed_number(float, "float", "A JSON number written with a fraction or an exponent.")


def loads(text):
    """A published JSON text, its numbers as `Whole` and `Real`."""
    return json.loads(text, parse_int=lambda s: Whole(int(s)), parse_float=lambda s: Real(float(s)))


def typed(value):
    """`value` as a tree that compares both values and JSON types:
    ("int", 3) is not ("float", 3.0), ("bool", True) is not ("int", 1)."""
    if isinstance(value, dict):
        return {("str", k) if isinstance(k, str) else typed(k): typed(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [typed(v) for v in value]
    kind = _kind(value)
    if kind == "bool":
        return ("bool", bool(value))
    if kind == "int":
        return ("int", int(value))
    if kind == "float":
        return ("float", float(value))
    if value is None:
        return ("null", None)
    if isinstance(value, str):
        return ("str", str(value))
    raise TypeError(f"not a JSON value: {value!r}")
