import os
import subprocess
import sys
import textwrap

import pytest

CLASSES = [
    "PyCommitCompileContext",
    "DataScienceCommitCompileOutput",
    "DataScienceDataRoomCompileOutput",
    "DataLabNode",
]

# Every function with its parameters, in module order.
FUNCTIONS = [
    ("compile_data_science_commit", "input, context"),
    ("compile_data_science_data_room", "input"),
    ("upgrade_data_science_data_room_to_latest", "input"),
    ("verify_configuration_commit", "low_level, high_level, context"),
    ("verify_data_room", "low_level_data_room, low_level_commits, high_level"),
    ("compile_data_lab_serialized", "input"),
    ("get_data_lab_node_id", "input, flags"),
    ("create_data_lab_serialized", "input"),
    ("get_data_lab_features_serialized", "input"),
    ("is_data_lab_compatible_with_lookalike_media_vud_serialized", "serialized_data_lab, serialized_lm_vud"),
    ("compile_lookalike_media_data_room_serialized", "input"),
    ("create_lookalike_media_data_room_serialized", "input"),
    ("get_lookalike_media_data_room_features_serialized", "input"),
    ("update_data_lab_enclave_specifications_serialized", "data_lab, driver_spec, python_spec, root_certificate_pem"),
    ("get_lookalike_media_data_room_consumed_datasets_serialized", "lm_vud_serialized"),
    ("get_lookalike_media_node_names_from_data_lab_data_type", "input"),
    ("compile_lookalike_media_request_serialized", "input, user_auth_serialized"),
    ("decompile_lookalike_media_response_serialized", "input, gcg_response_serialized"),
    ("compile_media_insights_vud_serialized", "input"),
    ("create_media_insights_vud_serialized", "input"),
    ("is_data_lab_compatible_with_media_insights_vud_serialized", "serialized_data_lab, serialized_mi_vud"),
    ("get_media_insights_vud_features_serialized", "input"),
    ("compile_media_insights_request_serialized", "input, user_auth_serialized"),
    ("decompile_media_insights_response_serialized", "input, gcg_response_serialized"),
    ("upgrade_media_insights_vud_to_latest", "input"),
    ("get_media_insights_data_room_requirements_serialized", "input"),
    ("compile_ab_media_vud_serialized", "input"),
    ("create_ab_media_vud_serialized", "input"),
    ("is_data_lab_compatible_with_ab_media_vud_serialized", "serialized_data_lab, serialized_ab_media_vud"),
    ("get_ab_media_vud_features_serialized", "input"),
    ("compile_ab_media_request_serialized", "input, user_auth_serialized"),
    ("decompile_ab_media_response_serialized", "input, gcg_response_serialized"),
    ("upgrade_ab_media_vud_to_latest", "input"),
    ("get_ab_media_data_room_requirements_serialized", "input"),
    ("get_parameter_payloads", "target_ref, audiences"),
    ("does_audience_depend_on_lookalike_audience", "target_ref, audiences"),
    ("get_audience_dependencies", "target_ref, audiences"),
]


def test_all_lists_classes_then_functions_in_order(kvl):
    assert kvl.__all__ == CLASSES + [name for name, _ in FUNCTIONS]


def test_module_attributes_are_exactly_the_exported_names(kvl):
    public = {name for name in dir(kvl) if not (name.startswith("__") and name.endswith("__"))}
    assert public == set(kvl.__all__)
    assert kvl.__doc__ == ""
    assert kvl.__name__ == "velmora_vud_compiler._kvl_py"


@pytest.mark.parametrize("name, parameters", FUNCTIONS)
def test_function_signature(kvl, name, parameters):
    f = getattr(kvl, name)
    assert f.__text_signature__ == f"({parameters})"
    assert f.__doc__ is None
    assert f.__name__ == name
    assert f.__self__ is kvl


def _run(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True)


def test_second_initialisation_raises_import_error():
    result = _run(
        """
        import sys
        from velmora_vud_compiler import _kvl_py
        del sys.modules["velmora_vud_compiler._kvl_py"]
        try:
            import velmora_vud_compiler._kvl_py
        except ImportError:
            print("refused")
        else:
            print("imported again")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "refused"
