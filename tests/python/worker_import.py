"""Importing one copy of the worker packages in a test process.

Tests import several copies of the same packages: the source tree and the
archive that each version's room ships. The test processes run the test
modules in any order, so a copy is imported only inside ``imported_from``,
which first sets aside the copies imported before and puts them back on
leaving; an object of one copy therefore never meets a module of another
(pickling a model, for one, looks its class up by module name).
"""
import contextlib
import importlib
import sys


@contextlib.contextmanager
def imported_from(root, *names):
    """Yields the modules ``names`` imported from the folder ``root``."""
    packages = {name.split(".")[0] for name in names}

    def of_packages(module_name):
        return module_name.split(".")[0] in packages

    saved = {n: m for n, m in sys.modules.items() if of_packages(n)}
    for name in saved:
        del sys.modules[name]
    sys.path.insert(0, str(root))
    try:
        yield [importlib.import_module(name) for name in names]
    finally:
        sys.path.remove(str(root))
        for name in [n for n in sys.modules if of_packages(n)]:
            del sys.modules[name]
        sys.modules.update(saved)
