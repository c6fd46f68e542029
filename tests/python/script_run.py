"""Running an enclave script in a test.

``run_script(script, argv=(), env=None, timeout=None, roots=())`` runs the
Python file ``script`` as ``python script argv...`` with the environment
``env`` (the test process's own when None) and returns a
``subprocess.CompletedProcess`` with its exit code and its output as text.
``roots`` are the container directories that the caller made for the run
(where it unpacks the script's packages).

A script that opens a Spark session runs inside the test process, on the one
local session that process shares between all its script runs (started on
the first, stopped when the tests end): a JVM started per script costs more
than the small tables' work. Inside, the run looks to the script as a run of
its own: it is the ``__main__`` module of a fresh namespace with its own
``sys.argv``, ``sys.path`` (its folder, then the ``PYTHONPATH`` of ``env``,
then the interpreter's own path), import finders (those it adds are
dropped afterwards) and environment; the modules it imports
from its own folders (its script's folder, the container roots it was given
and the project's resources and tests) are dropped afterwards and the ones
the test process had imported from there are set aside meanwhile, so each
run imports its own copy of the worker package; modules from anywhere else
(the interpreter's, a virtual environment's, wherever they live) are shared
with the test process, as numpy, pandas and pyspark must be; the file descriptors 1 and 2
are captured, so that programs the script starts are captured too; its
session is a new session of the shared context (its own settings and
temporary views), and stopping it, or the context, leaves the shared one
running. Runs in the same process take turns (several threads may call).
Scripts that open no session run as their own process. With
``KVL_SCRIPTS_IN_SUBPROCESS=1`` every script runs as its own process.
"""
import builtins
import contextlib
import json
import logging
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import traceback
import types
import warnings

PROJECT = pathlib.Path(__file__).resolve().parents[2]
# The settings of the shared session: a JVM tuned to start fast, two local
# cores and few shuffle partitions for the small test tables.
SESSION_SETTINGS = {
    "spark.master": "local[2]",
    "spark.app.name": "enclave-scripts",
    "spark.ui.enabled": "false",
    "spark.ui.showConsoleProgress": "false",
    "spark.sql.shuffle.partitions": "2",
    "spark.driver.memory": "1g",
    # (With the compiler stopped at its first tier the JVM reserves 48 MB
    # for compiled code, which a worker's session fills after the room runs
    # of a few versions: "Out of space in CodeCache", and the next script
    # fails. The reservation is address space; what is used is resident.)
    "spark.driver.extraJavaOptions": "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -Xshare:auto "
                                     "-XX:ReservedCodeCacheSize=256m",
}
# A script that names one of these may open a session.
SESSION_WORDS = ("spark_session", "SparkSession")

_turn = threading.RLock()
_shared = None  # (session, its local folder)
# A script run here runs with its own os.environ; the test process's own
# stays in _outer meanwhile, for the threads that start other nodes'
# commands (process_environment), and the swaps hold _environ_lock, so
# that no thread reads an environment half swapped.
_environ_lock = threading.Lock()
_outer = None
_interpreter_path = None


def run_script(script, argv=(), env=None, timeout=None, roots=()):
    script = pathlib.Path(script)
    command = [sys.executable, str(script), *map(str, argv)]
    text = script.read_text()
    if process_environment().get("KVL_SCRIPTS_IN_SUBPROCESS") == "1" or not any(w in text for w in SESSION_WORDS):
        return subprocess.run(command, env=process_environment() if env is None else env, capture_output=True,
                              text=True, timeout=timeout)
    with _turn:
        return _run_here(script, text, command, process_environment() if env is None else dict(env), roots)


def process_environment():
    """A copy of the test process's own environment, also while a script
    runs here with its own."""
    with _environ_lock:
        return dict(os.environ if _outer is None else _outer)


def _swap_environment(env, outer):
    global _outer
    with _environ_lock:
        os.environ.clear()
        os.environ.update(env)
        _outer = outer


def stop_shared_session():
    """Stops the shared session, if one was started."""
    global _shared
    with _turn:
        if _shared is None:
            return
        session, local_dir = _shared
        _shared = None
        session.stop()
        shutil.rmtree(local_dir, ignore_errors=True)


def _shared_session():
    global _shared
    if _shared is None:
        from pyspark.sql import SparkSession

        local_dir = tempfile.mkdtemp(prefix="kvl-spark-")
        saved = process_environment()
        # The session's Python workers run this interpreter and find the
        # enclave's stand-in packages, as the scripts' own sessions did.
        session_env = {k: v for k, v in saved.items() if k != "PYSPARK_SUBMIT_ARGS"}
        session_env["PYSPARK_PYTHON"] = sys.executable
        session_env["PYTHONPATH"] = os.pathsep.join(
            [str(PROJECT / "tests/python/enclave/image_stand_in")] + [p for p in [saved.get("PYTHONPATH")] if p])
        _swap_environment(session_env, saved)
        try:
            # Its catalog's warehouse too lies in that folder, not in the
            # folder the tests run in.
            builder = SparkSession.builder.config("spark.local.dir", local_dir).config(
                "spark.sql.warehouse.dir", os.path.join(local_dir, "warehouse"))
            for key, value in SESSION_SETTINGS.items():
                builder = builder.config(key, value)
            session = builder.getOrCreate()
        finally:
            _swap_environment(saved, None)
        session.sparkContext.setLogLevel("ERROR")
        _shared = (session, local_dir)
    return _shared[0]


def _interpreter_sys_path():
    """The module path of a fresh interpreter without PYTHONPATH."""
    global _interpreter_path
    if _interpreter_path is None:
        env = {k: v for k, v in process_environment().items() if k != "PYTHONPATH"}
        done = subprocess.run([sys.executable, "-c", "import json, sys; print(json.dumps(sys.path[1:]))"],
                              env=env, capture_output=True, text=True, check=True)
        _interpreter_path = json.loads(done.stdout)
    return _interpreter_path


def _own_module(module, folders):
    """Whether the module was loaded from one of the folders."""
    files = [getattr(module, "__file__", None)] + list(getattr(module, "__path__", None) or ())
    return any(isinstance(f, str) and any(f.startswith(folder) for folder in folders) for f in files)


@contextlib.contextmanager
def _captured_fd(fd):
    """Points the file descriptor at a temporary file; yields the file."""
    with tempfile.TemporaryFile() as captured:
        saved = os.dup(fd)
        os.dup2(captured.fileno(), fd)
        try:
            yield captured
        finally:
            os.dup2(saved, fd)
            os.close(saved)


@contextlib.contextmanager
def _script_session(shared):
    """Makes a new session of the shared context the one the script's
    builders get, and its stops leave the shared context running."""
    from pyspark import SparkContext
    from pyspark.sql import SparkSession

    session = shared.newSession()
    jvm_class = SparkSession._get_j_spark_session_class(shared._jvm)
    stops = SparkSession.stop, SparkContext.stop
    SparkSession.stop = SparkContext.stop = lambda self: None
    SparkSession._instantiatedSession = SparkSession._activeSession = session
    jvm_class.setDefaultSession(session._jsparkSession)
    jvm_class.setActiveSession(session._jsparkSession)
    try:
        yield session
    finally:
        SparkSession.stop, SparkContext.stop = stops
        SparkSession._instantiatedSession = SparkSession._activeSession = shared
        jvm_class.setDefaultSession(shared._jsparkSession)
        jvm_class.setActiveSession(shared._jsparkSession)
        # What the run left cached is dropped with it. Whether it left a
        # persisted RDD or a global view is asked of the JVM first: listing
        # them took some 90 ms a run, most runs leave none.
        shared.catalog.clearCache()
        java_context = shared.sparkContext._jsc
        if not java_context.sc().getPersistentRDDs().isEmpty():
            for rdd in list(java_context.getPersistentRDDs().values()):
                rdd.unpersist()
        if not shared._jsparkSession.sharedState().globalTempViewManager().listViewNames("*").isEmpty():
            for view in shared.catalog.listTables("global_temp"):
                shared.catalog.dropGlobalTempView(view.name)


@contextlib.contextmanager
def _default_warnings():
    """The warning filters of a fresh interpreter, shown on stderr."""
    with warnings.catch_warnings():
        warnings.resetwarnings()
        warnings.simplefilter("default")
        for category in (DeprecationWarning, PendingDeprecationWarning, ImportWarning, ResourceWarning):
            warnings.simplefilter("ignore", category)
        warnings.filterwarnings("default", category=DeprecationWarning, module="__main__")
        warnings.showwarning = _print_warning
        yield


def _print_warning(message, category, filename, lineno, file=None, line=None):
    sys.stderr.write(warnings.formatwarning(message, category, filename, lineno, line))


def _own_folders(script, roots):
    """The folders whose modules are the script's own: its folder, the
    container roots made for it and the project's resources and tests. A
    module elsewhere, even in the temporary folder (a virtual environment
    or a checkout may live there), is the test process's too."""
    folders = (script.parent, *map(pathlib.Path, roots), PROJECT / "resources", PROJECT / "tests")
    return list(dict.fromkeys(os.path.join(str(f), "") for folder in folders for f in (folder, folder.resolve())))


def _run_here(script, text, command, env, roots=()):
    shared = _shared_session()
    python_path = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    own_folders = _own_folders(script, roots)
    saved = {"argv": sys.argv, "path": sys.path[:], "meta_path": sys.meta_path[:], "environ": process_environment(),
             "cwd": os.getcwd(),
             "stdout": sys.stdout, "stderr": sys.stderr, "main": sys.modules.get("__main__")}
    modules_before = set(sys.modules)
    set_aside = {name: m for name, m in sys.modules.items() if _own_module(m, own_folders)}
    for name in set_aside:
        del sys.modules[name]
    root = logging.getLogger()
    root_handlers, root_level = root.handlers[:], root.level
    main = types.ModuleType("__main__")
    main.__file__, main.__builtins__ = str(script), builtins
    status = 0
    for stream in (sys.stdout, sys.stderr):
        stream.flush()
    with _captured_fd(1) as out, _captured_fd(2) as err:
        sys.stdout = open(1, "w", encoding="utf-8", errors="replace", closefd=False, buffering=1)
        sys.stderr = open(2, "w", encoding="utf-8", errors="replace", closefd=False, buffering=1)
        try:
            sys.argv = command[1:]
            sys.path[:] = [str(script.parent), *python_path, *_interpreter_sys_path()]
            _swap_environment(env, saved["environ"])
            sys.modules["__main__"] = main
            root.handlers, root.level = [], logging.WARNING
            with _default_warnings(), _script_session(shared):
                try:
                    exec(compile(text, str(script), "exec"), main.__dict__)
                except SystemExit as exit_:
                    status = _exit_status(exit_.code)
                except Exception as error:  # noqa: BLE001 - reported as the interpreter would
                    traceback.print_exception(type(error), error, error.__traceback__.tb_next)
                    status = 1
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            sys.stdout.close()
            sys.stderr.close()
            sys.stdout, sys.stderr, sys.argv = saved["stdout"], saved["stderr"], saved["argv"]
            sys.path[:] = saved["path"]
            sys.meta_path[:] = saved["meta_path"]
            _swap_environment(saved["environ"], None)
            os.chdir(saved["cwd"])
            root.handlers, root.level = root_handlers, root_level
            for name in set(sys.modules) - modules_before:
                if _own_module(sys.modules[name], own_folders):
                    del sys.modules[name]
            sys.modules.update(set_aside)
            if saved["main"] is not None:
                sys.modules["__main__"] = saved["main"]
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
    return subprocess.CompletedProcess(command, status, stdout, stderr)


def _exit_status(code):
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    print(code, file=sys.stderr)
    return 1
