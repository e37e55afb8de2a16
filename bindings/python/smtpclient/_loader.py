"""Finding and loading the smtpclient shared library.

The library is looked for in this order; the first place that names a
library decides:

1. ``$SMTPCLIENT_LIBRARY``: the path (or name) of the library to load. When
   it is set and cannot be loaded, loading fails; nothing else is tried.
2. An installed library: the name ``ctypes.util.find_library("smtpclient")``
   returns, then ``libsmtpclient.so.4`` (``smtpclient.dll`` on Windows) as
   the dynamic loader finds it (``LD_LIBRARY_PATH``, the ld.so cache, the
   ``PATH`` on Windows).
3. The build tree, when the package is used from a checkout of the
   repository (``bindings/python`` inside the source tree): the newest
   ``libsmtpclient.so.4`` in ``build*/bin/`` or ``build/*/bin/``, leaving out
   the sanitizer builds, which cannot be loaded into a plain Python.
"""

import ctypes
import ctypes.util
import os
import pathlib
import sys

__all__ = ["LibraryNotFoundError", "find_library", "load_library"]

ENVIRONMENT_VARIABLE = "SMTPCLIENT_LIBRARY"
if sys.platform == "win32":
    _SONAME = "smtpclient.dll"
    _BUILD_NAMES = ("smtpclient.dll",)
else:
    _SONAME = "libsmtpclient.so.4"
    _BUILD_NAMES = ("libsmtpclient.so.4",)
# Build folders whose library carries a sanitizer run time.
_SKIPPED_BUILDS = ("asan", "tsan", "fuzz", "sanitize")


class LibraryNotFoundError(OSError):
    """The smtpclient library could not be found or loaded."""


def _dll_class():
    # 32-bit Windows exports the functions as __stdcall; elsewhere there is
    # the platform's one calling convention.
    if sys.platform == "win32":
        return ctypes.WinDLL
    return ctypes.CDLL


def _source_root():
    """The repository's root when this package lies in its source tree."""
    root = pathlib.Path(__file__).resolve().parents[3]
    if (root / "include" / "smtpclient.h").is_file() and \
            (root / "bindings" / "python").is_dir():
        return root
    return None


def _build_tree_candidates(root):
    found = []
    for pattern in ("build*/bin", "build/*/bin"):
        for folder in root.glob(pattern):
            parts = {part.lower() for part in folder.relative_to(root).parts}
            if any(skip in part for part in parts for skip in _SKIPPED_BUILDS):
                continue
            for name in _BUILD_NAMES:
                path = folder / name
                if path.is_file():
                    found.append(path)
    found.sort(key=lambda path: path.stat().st_mtime, reverse=True)
    return found


def _candidates():
    """(description, name or path) pairs, in the order they are tried."""
    candidates = []
    name = ctypes.util.find_library("smtpclient")
    if name:
        candidates.append(("installed (find_library)", name))
    candidates.append(("installed (%s)" % _SONAME, _SONAME))
    root = _source_root()
    if root is not None:
        for path in _build_tree_candidates(root):
            candidates.append(("build tree", str(path)))
    return candidates


def find_library():
    """Returns the name or path of the library that would be loaded."""
    return _load()[1]


def _load():
    dll_class = _dll_class()
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        try:
            return dll_class(explicit), explicit
        except OSError as error:
            raise LibraryNotFoundError(
                "%s=%s cannot be loaded: %s"
                % (ENVIRONMENT_VARIABLE, explicit, error)) from error
    tried = []
    for description, name in _candidates():
        try:
            return dll_class(name), name
        except OSError as error:
            tried.append("%s: %s (%s)" % (description, name, error))
    raise LibraryNotFoundError(
        "the smtpclient library was not found; set %s to its path, install "
        "it, or build it in the source tree. Tried:\n  %s"
        % (ENVIRONMENT_VARIABLE, "\n  ".join(tried)))


def load_library():
    """Loads the library; returns (ctypes library object, name or path)."""
    return _load()
