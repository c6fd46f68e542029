import inspect
import operator

import pytest

CLASSES = ["PyCommitCompileContext", "DataScienceCommitCompileOutput", "DataScienceDataRoomCompileOutput", "DataLabNode"]
MEMBERS = [("Users", 1), ("Segments", 2), ("Demographics", 3), ("Embeddings", 4), ("Statistics", 5)]


@pytest.mark.parametrize("name", CLASSES)
def test_class_cannot_be_built_or_extended(kvl, name):
    cls = getattr(kvl, name)
    for call in (lambda: cls(), lambda: cls(1), lambda: cls.__new__(cls)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == f"No constructor defined for {name}"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    assert cls.__doc__ is None
    assert cls.__module__ == "velmora_vud_compiler._kvl_py"
    assert cls.__qualname__ == name


@pytest.mark.parametrize(
    "name, attributes",
    [
        ("DataScienceDataRoomCompileOutput", ["data_room", "commits", "high_level", "commit_context"]),
        ("DataScienceCommitCompileOutput", ["commit", "high_level", "commit_context"]),
        ("PyCommitCompileContext", []),
    ],
)
def test_output_attributes_are_read_only_properties(kvl, name, attributes):
    cls = getattr(kvl, name)
    own = [a for a in vars(cls) if not a.startswith("__")]
    assert own == attributes
    for attribute in attributes:
        assert inspect.isgetsetdescriptor(vars(cls)[attribute])
        with pytest.raises(TypeError):
            setattr(cls, attribute, None)


@pytest.mark.parametrize("name, value", MEMBERS)
def test_data_lab_node_members(kvl, name, value):
    member = getattr(kvl.DataLabNode, name)
    assert member is getattr(kvl.DataLabNode, name)
    assert repr(member) == str(member) == f"DataLabNode.{name}"
    assert int(member) == value
    assert member == value and value == member and not (member != value)
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(AttributeError):
        member.extra = 1
    with pytest.raises(TypeError):
        operator.index(member)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Broken:
    def __index__(self):
        raise RuntimeError("no integer")


# (other operand, expected Users == other)
COMPARISONS = [
    (1, True),
    (True, True),
    (2, False),
    (0, False),
    (Index(1), True),
    (2**64, False),
    (-(2**63), False),
    (1.0, False),
    ("Users", False),
    (None, False),
    (Broken(), False),
]


@pytest.mark.parametrize("other, equal", COMPARISONS)
def test_data_lab_node_equality(kvl, other, equal):
    users = kvl.DataLabNode.Users
    assert (users == other) is equal
    assert (users != other) is (not equal)
    assert (other == users) is equal


def test_data_lab_node_equality_between_members(kvl):
    n = kvl.DataLabNode
    assert n.Users == n.Users and not (n.Users != n.Users)
    assert n.Users != n.Segments and not (n.Users == n.Segments)


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
def test_data_lab_node_has_no_ordering(kvl, op):
    with pytest.raises(TypeError):
        op(kvl.DataLabNode.Users, kvl.DataLabNode.Segments)
    with pytest.raises(TypeError):
        op(kvl.DataLabNode.Users, 1)


def test_data_lab_node_members_are_fixed(kvl):
    with pytest.raises(TypeError):
        kvl.DataLabNode.Users = kvl.DataLabNode.Segments
    assert kvl.DataLabNode.Users == 1
