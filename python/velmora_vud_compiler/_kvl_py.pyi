# Types of the compiler module. Every protobuf message in or out is framed:
# a varint length followed by the message. JSON goes in and out as str,
# except the data science high-level JSON, which goes in and out as bytes.
# Every function raises TypeError for an argument of the wrong type and
# OSError, with a prefix naming the operation, for an input it refuses
# (docs/reference.md).
from collections.abc import Iterator, Sequence
from typing import Any, ClassVar, Never, Protocol, SupportsIndex, TypeAlias, TypeVar, final, overload

# The data science verify functions take any sequence of integers 0 to 255
# for their bytes (bytes, bytearray, a list or tuple of int), never a str.
_ByteSequence: TypeAlias = bytes | bytearray | Sequence[int]

_T_co = TypeVar("_T_co", covariant=True)

# A sequence of texts that is not itself a text: the functions that take a
# list of flags or audiences refuse a str (a str is a Sequence[str] to the
# type checker). A str does not match, since its __contains__ takes only
# a str.
class _SequenceNotStr(Protocol[_T_co]):
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> _T_co: ...
    @overload
    def __getitem__(self, index: slice, /) -> Sequence[_T_co]: ...
    def __contains__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[_T_co]: ...
    def index(self, value: Any, start: int = 0, stop: int = ..., /) -> int: ...
    def count(self, value: Any, /) -> int: ...
    def __reversed__(self) -> Iterator[_T_co]: ...

__all__ = [
    "PyCommitCompileContext",
    "DataScienceCommitCompileOutput",
    "DataScienceDataRoomCompileOutput",
    "DataLabNode",
    "compile_data_science_commit",
    "compile_data_science_data_room",
    "upgrade_data_science_data_room_to_latest",
    "verify_configuration_commit",
    "verify_data_room",
    "compile_data_lab_serialized",
    "get_data_lab_node_id",
    "create_data_lab_serialized",
    "get_data_lab_features_serialized",
    "is_data_lab_compatible_with_lookalike_media_vud_serialized",
    "compile_lookalike_media_data_room_serialized",
    "create_lookalike_media_data_room_serialized",
    "get_lookalike_media_data_room_features_serialized",
    "update_data_lab_enclave_specifications_serialized",
    "get_lookalike_media_data_room_consumed_datasets_serialized",
    "get_lookalike_media_node_names_from_data_lab_data_type",
    "compile_lookalike_media_request_serialized",
    "decompile_lookalike_media_response_serialized",
    "compile_media_insights_vud_serialized",
    "create_media_insights_vud_serialized",
    "is_data_lab_compatible_with_media_insights_vud_serialized",
    "get_media_insights_vud_features_serialized",
    "compile_media_insights_request_serialized",
    "decompile_media_insights_response_serialized",
    "upgrade_media_insights_vud_to_latest",
    "get_media_insights_data_room_requirements_serialized",
    "compile_ab_media_vud_serialized",
    "create_ab_media_vud_serialized",
    "is_data_lab_compatible_with_ab_media_vud_serialized",
    "get_ab_media_vud_features_serialized",
    "compile_ab_media_request_serialized",
    "decompile_ab_media_response_serialized",
    "upgrade_ab_media_vud_to_latest",
    "get_ab_media_data_room_requirements_serialized",
    "get_parameter_payloads",
    "does_audience_depend_on_lookalike_audience",
    "get_audience_dependencies",
]

# None of the classes can be constructed or subclassed from Python.

@final
class PyCommitCompileContext:  # the state an interactive data science room leaves for its next commit
    ...

@final
class DataScienceCommitCompileOutput:
    @property
    def commit(self) -> bytes: ...  # a framed data_room.ConfigurationCommit
    @property
    def high_level(self) -> bytes: ...  # the commit's JSON, UTF-8
    @property
    def commit_context(self) -> PyCommitCompileContext: ...  # a new copy on every read

@final
class DataScienceDataRoomCompileOutput:
    @property
    def data_room(self) -> bytes: ...  # a framed data_room.DataRoom
    @property
    def commits(self) -> list[bytes]: ...  # framed data_room.ConfigurationCommits, in commit order
    @property
    def high_level(self) -> bytes: ...  # the room's JSON, UTF-8
    @property
    def commit_context(self) -> PyCommitCompileContext: ...  # a new copy on every read

@final
class DataLabNode:
    # Only the five members exist: the class cannot be constructed (a call
    # raises TypeError "No constructor defined for DataLabNode"; no argument
    # type-checks against Never).
    def __init__(self, _: Never, /) -> None: ...
    Users: ClassVar[DataLabNode]
    Segments: ClassVar[DataLabNode]
    Demographics: ClassVar[DataLabNode]
    Embeddings: ClassVar[DataLabNode]
    Statistics: ClassVar[DataLabNode]
    # Equal to another member of the same value or to its int (1 to 5);
    # unhashable, unordered.
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __int__(self) -> int: ...

# Data science rooms.
def compile_data_science_commit(input: str, context: PyCommitCompileContext) -> DataScienceCommitCompileOutput: ...
def compile_data_science_data_room(input: str) -> DataScienceDataRoomCompileOutput: ...
def upgrade_data_science_data_room_to_latest(input: str) -> str: ...
def verify_configuration_commit(
    low_level: _ByteSequence, high_level: _ByteSequence, context: PyCommitCompileContext
) -> str: ...
def verify_data_room(
    low_level_data_room: _ByteSequence, low_level_commits: Sequence[_ByteSequence], high_level: _ByteSequence
) -> str: ...

# Data labs.
def compile_data_lab_serialized(input: str) -> bytes: ...
def get_data_lab_node_id(input: DataLabNode, flags: _SequenceNotStr[str]) -> str: ...
def create_data_lab_serialized(input: str) -> str: ...
def get_data_lab_features_serialized(input: str) -> list[str]: ...
def is_data_lab_compatible_with_lookalike_media_vud_serialized(serialized_data_lab: str, serialized_lm_vud: str) -> bool: ...
def update_data_lab_enclave_specifications_serialized(
    data_lab: str, driver_spec: str, python_spec: str, root_certificate_pem: str
) -> str: ...
def get_lookalike_media_node_names_from_data_lab_data_type(input: str) -> str: ...
def is_data_lab_compatible_with_media_insights_vud_serialized(serialized_data_lab: str, serialized_mi_vud: str) -> bool: ...
def is_data_lab_compatible_with_ab_media_vud_serialized(serialized_data_lab: str, serialized_ab_media_vud: str) -> bool: ...

# Lookalike media rooms.
def compile_lookalike_media_data_room_serialized(input: str) -> bytes: ...
def create_lookalike_media_data_room_serialized(input: str) -> str: ...
def get_lookalike_media_data_room_features_serialized(input: str) -> list[str]: ...
def get_lookalike_media_data_room_consumed_datasets_serialized(lm_vud_serialized: str) -> str: ...
def compile_lookalike_media_request_serialized(input: str, user_auth_serialized: bytes) -> bytes: ...
def decompile_lookalike_media_response_serialized(input: str, gcg_response_serialized: bytes) -> str: ...

# Media insights rooms.
def compile_media_insights_vud_serialized(input: str) -> bytes: ...
def create_media_insights_vud_serialized(input: str) -> str: ...
def get_media_insights_vud_features_serialized(input: str) -> list[str]: ...
def compile_media_insights_request_serialized(input: str, user_auth_serialized: bytes) -> bytes: ...
def decompile_media_insights_response_serialized(input: str, gcg_response_serialized: bytes) -> str: ...
def upgrade_media_insights_vud_to_latest(input: str) -> str: ...
def get_media_insights_data_room_requirements_serialized(input: str) -> str: ...

# Audience builder rooms and their audiences.
def compile_ab_media_vud_serialized(input: str) -> bytes: ...
def create_ab_media_vud_serialized(input: str) -> str: ...
def get_ab_media_vud_features_serialized(input: str) -> list[str]: ...
def compile_ab_media_request_serialized(input: str, user_auth_serialized: bytes) -> bytes: ...
def decompile_ab_media_response_serialized(input: str, gcg_response_serialized: bytes) -> str: ...
def upgrade_ab_media_vud_to_latest(input: str) -> str: ...
def get_ab_media_data_room_requirements_serialized(input: str) -> str: ...
def get_parameter_payloads(target_ref: str, audiences: _SequenceNotStr[str]) -> str: ...
def does_audience_depend_on_lookalike_audience(target_ref: str, audiences: _SequenceNotStr[str]) -> bool: ...
def get_audience_dependencies(target_ref: str, audiences: _SequenceNotStr[str]) -> list[str]: ...
