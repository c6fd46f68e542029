def test_module_imports(kvl):
    assert kvl.__doc__ == ""
