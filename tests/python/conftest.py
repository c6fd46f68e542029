import os
import sys

import pytest

# The sanitizer pass runs the suite against an in-place build; make sure the
# package that gets imported is the one that pass built.
_inplace = os.environ.get("KVL_EXPECT_INPLACE")
if _inplace:
    sys.path.insert(0, _inplace)


@pytest.fixture(scope="session")
def kvl():
    from velmora_vud_compiler import _kvl_py

    if _inplace:
        assert _kvl_py.__file__.startswith(_inplace), _kvl_py.__file__
    return _kvl_py


@pytest.fixture(scope="session")
def messages():
    """Message classes of the low-level packages, read by the protobuf runtime."""
    import compiled_rooms

    return compiled_rooms.message_classes()


@pytest.fixture(scope="session", autouse=True)
def _shared_spark_session():
    """The local Spark session the enclave scripts of this test process share
    (started by the first script that opens one) is stopped at the end."""
    yield
    import script_run

    script_run.stop_shared_session()
