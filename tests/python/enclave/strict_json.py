"""Published JSON read with its types kept apart.

Python takes 1200.0 for 1200 and True for 1, so a count a room writes as a
float, or a share it writes as a whole number, would pass every comparison
of the parsed values. `loads` reads a published file into values that keep
their JSON type in every comparison, on either side of it: a whole number
(`Whole`) equals only whole numbers, a number written with a fraction or an
exponent (`Real`) equals only such numbers, and neither equals a JSON true
or false. `typed` turns any value (published or expected) into a tree
whose equality is that of both the values and their JSON types, for
comparing whole files.

Both are subclasses of float, so that Python asks them first whichever
side they stand on: it tries the right operand's reflected method first
only where its type is a subclass of the left's, and an int (or bool) on
the left gives way to a float on the right, so that an expected 100.0 or
True never answers for a published 100. A `Whole` still acts as the whole
number it is: its arithmetic with whole numbers gives Python ints, and it
serves as an index (`__index__`). Its `isinstance(x, int)` is false: ask
`kind(x)` ("int", "float", "bool", or None for no number).
"""
import json
import numbers
import operator


def kind(value):
    """The JSON type of a number ("bool", "int", "float"; None for no number)."""
    if isinstance(value, bool) or (getattr(value, "ndim", None) == 0
                                   and getattr(getattr(value, "dtype", None), "kind", None) == "b"):
        return "bool"
    if isinstance(value, Whole) or isinstance(value, numbers.Integral):
        return "int"
    if isinstance(value, numbers.Real):
        return "float"
    return None


def _same_kind(method):
    def compare(self, other):
        found = kind(other)
        if found is not None and found != self.KIND:
            return False if method is operator.eq else True if method is operator.ne else NotImplemented
        return method(self.value, other.value if isinstance(other, Whole) else other)

    return compare


def _ordered(method):
    def compare(self, other):
        return method(self.value, _plain(other))

    return compare


def _plain(value):
    return value.value if isinstance(value, Whole) else value


def _arithmetic(method, reflected=False):
    def apply(self, other):
        return method(_plain(other), self.value) if reflected else method(self.value, _plain(other))

    return apply


class Real(float):
    """A JSON number written with a fraction or an exponent."""
    __slots__ = ()
    KIND = "float"

    @property
    def value(self):
        return float(self)

    __eq__ = _same_kind(operator.eq)
    __ne__ = _same_kind(operator.ne)
    __hash__ = float.__hash__
    __repr__ = float.__repr__
    __str__ = float.__repr__
    __array_ufunc__ = None  # (numpy defers to these methods: a numpy number on the left gets no say)

    def __reduce__(self):
        return Real, (float(self),)


class Whole(float):
    """A JSON number written without a fraction or an exponent: a float to
    Python's comparisons (see the module's text), the whole number it is
    to everything else."""
    __slots__ = ("value",)
    KIND = "int"

    def __new__(cls, value):
        whole = operator.index(value)
        self = float.__new__(cls, whole)
        self.value = whole
        return self

    __eq__ = _same_kind(operator.eq)
    __ne__ = _same_kind(operator.ne)
    __lt__ = _ordered(operator.lt)
    __le__ = _ordered(operator.le)
    __gt__ = _ordered(operator.gt)
    __ge__ = _ordered(operator.ge)
    __array_ufunc__ = None

    def __hash__(self):
        return hash(self.value)

    def __repr__(self):
        return repr(self.value)

    __str__ = __repr__

    def __format__(self, spec):
        return format(self.value, spec)

    def __index__(self):
        return self.value

    def __int__(self):
        return self.value

    def __reduce__(self):
        return Whole, (self.value,)

    def __round__(self, digits=None):
        return round(self.value, digits)

    def __abs__(self):
        return abs(self.value)

    def __neg__(self):
        return -self.value

    def __pos__(self):
        return self.value

    def __trunc__(self):
        return self.value

    __floor__ = __ceil__ = __trunc__

    def __bool__(self):
        return bool(self.value)


for _name in ("add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "divmod", "and", "or", "xor",
              "lshift", "rshift"):
    _method = divmod if _name == "divmod" else getattr(operator, _name + ("_" if _name in ("and", "or") else ""))
    setattr(Whole, f"__{_name}__", _arithmetic(_method))
    setattr(Whole, f"__r{_name}__", _arithmetic(_method, reflected=True))
del _name, _method


def loads(text):
    """A published JSON text, its numbers as `Whole` and `Real`."""
    return json.loads(text, parse_int=lambda s: Whole(int(s)), parse_float=lambda s: Real(float(s)))


def plain(value):
    """`value` with its numbers as Python's own (a `Whole` an int, a
    `Real` a float), e.g. to write it again as JSON: `json.dumps` writes a
    `Whole`, a float to Python, as a fraction."""
    if isinstance(value, dict):
        return {plain(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, Whole):
        return value.value
    if isinstance(value, Real):
        return float(value)
    return value


def dumps(value, **arguments):
    """A JSON text of `value` whose numbers keep their JSON types."""
    return json.dumps(plain(value), **arguments)


def typed(value):
    """`value` as a tree that compares both values and JSON types:
    ("int", 3) is not ("float", 3.0), ("bool", True) is not ("int", 1)."""
    if isinstance(value, dict):
        return {("str", k) if isinstance(k, str) else typed(k): typed(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [typed(v) for v in value]
    found = kind(value)
    if found == "bool":
        return ("bool", bool(value))
    if found == "int":
        return ("int", int(value))
    if found == "float":
        return ("float", float(value))
    if value is None:
        return ("null", None)
    if isinstance(value, str):
        return ("str", str(value))
    raise TypeError(f"not a JSON value: {value!r}")
