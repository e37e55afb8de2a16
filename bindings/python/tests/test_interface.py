"""The package's declarations against the C interface: every export is
declared with the header's prototype, the records have the C layout, and
the constants have the header's values."""

import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import PACKAGE_ROOT, SOURCE_ROOT

import smtpclient
from smtpclient import constants, lowlevel

HEADER = SOURCE_ROOT / "include" / "smtpclient.h"


def _source(path):
    """A C file without its comments."""
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", path.read_text(), flags=re.S)


def header_prototypes():
    """name -> (return type, [parameter types]) of the header's functions."""
    prototypes = {}
    pattern = re.compile(
        r"^SMTPCLIENT_API\s+([^;#(]*?)\s*SMTPAPI\s+(\w+)\s*\(([^)]*)\)\s*;",
        re.M)
    for match in pattern.finditer(_source(HEADER)):
        result, name, parameters = match.groups()
        parameters = " ".join(parameters.split())
        types = []
        if parameters not in ("", "SMTP_VOID"):
            for parameter in parameters.split(","):
                # The type is everything but the parameter's name; a '*'
                # written beside the name belongs to the type.
                declaration = parameter.strip()
                name_match = re.match(r"(.*?)(\**)\s*\w+$", declaration)
                base, stars = name_match.groups()
                types.append(" ".join((base.strip() + " " + stars).split()))
        prototypes[name] = (" ".join(result.split()), types)
    return prototypes


def export_names():
    """The exports of tests/header/export_list.h and res/smtpclient.def."""
    listed = re.findall(r'\{\s*\d+\s*,\s*"(\w+)"\s*\}',
                        (SOURCE_ROOT / "tests" / "header" /
                         "export_list.h").read_text())
    defined = []
    in_exports = False
    for line in (SOURCE_ROOT / "res" / "smtpclient.def").read_text() \
            .splitlines():
        line = line.split(";")[0].strip()
        if line == "EXPORTS":
            in_exports = True
        elif in_exports and line:
            defined.append(line.split()[0])
    return listed, defined


# What each C type of the header must be in ctypes: the widths of the
# Windows model (32-bit BOOL/INT/DWORD/UINT, pointer-sized _PTR types and
# handles, 16-bit WCHAR).
_P = ctypes.POINTER
EXPECTED_TYPES = {
    "SMTP_VOID": None,
    "SMTP_BOOL": ctypes.c_int32,
    "SMTP_INT": ctypes.c_int32,
    "HCLIENT": ctypes.c_int32,
    "SMTP_HRESULT": ctypes.c_int32,
    "SMTP_DWORD": ctypes.c_uint32,
    "SMTP_UINT": ctypes.c_uint32,
    "SMTP_DWORD_PTR": ctypes.c_size_t,
    "SMTP_LPCSTR": ctypes.c_char_p,
    "SMTP_LPSTR": ctypes.c_char_p,
    "SMTP_LPCWSTR": _P(ctypes.c_uint16),
    "SMTP_LPWSTR": _P(ctypes.c_uint16),
    "SMTP_LPCVOID": ctypes.c_void_p,
    "SMTP_LPVOID": ctypes.c_void_p,
    "SMTP_LPDWORD": _P(ctypes.c_uint32),
    "SMTP_HWND": ctypes.c_void_p,
    "SMTPEVENTPROC": lowlevel.SMTPEVENTPROC,
    "SMTP_DLLVERSIONINFO *": _P(lowlevel.DLLVERSIONINFO),
    "LPSECURITYCREDENTIALSA": _P(lowlevel.SECURITYCREDENTIALSA),
    "LPSECURITYCREDENTIALSW": _P(lowlevel.SECURITYCREDENTIALSW),
    "LPSECURITYCREDENTIALSA *": _P(_P(lowlevel.SECURITYCREDENTIALSA)),
    "LPSECURITYCREDENTIALSW *": _P(_P(lowlevel.SECURITYCREDENTIALSW)),
    "LPSECURITYINFOA": _P(lowlevel.SECURITYINFOA),
    "LPSECURITYINFOW": _P(lowlevel.SECURITYINFOW),
    "LPSMTPTRANSFERSTATUS": _P(lowlevel.SMTPTRANSFERSTATUS),
}


def test_every_export_is_declared_with_the_headers_prototype():
    listed, defined = export_names()
    assert len(listed) == 66 and sorted(listed) == sorted(defined)
    assert sorted(lowlevel.PROTOTYPES) == sorted(listed)

    prototypes = header_prototypes()
    assert sorted(prototypes) == sorted(listed)
    for name, (result, parameters) in prototypes.items():
        restype, argtypes = lowlevel.PROTOTYPES[name]
        assert len(argtypes) == len(parameters), name
        assert restype is EXPECTED_TYPES[result], name
        for index, (declared, c_type) in enumerate(zip(argtypes, parameters)):
            assert declared is EXPECTED_TYPES[c_type], (name, index, c_type)


def test_the_loaded_library_has_every_function_declared():
    lib = lowlevel.library()
    for name, (restype, argtypes) in lowlevel.PROTOTYPES.items():
        function = getattr(lib, name)
        assert function.restype is restype and \
            list(function.argtypes) == argtypes, name
    # The callback type uses the C convention here (WINFUNCTYPE on Windows).
    if sys.platform != "win32":
        assert lowlevel.SMTPEVENTPROC._flags_ & ctypes._FUNCFLAG_CDECL
    assert lowlevel.SMTPEVENTPROC._restype_ is None
    assert lowlevel.SMTPEVENTPROC._argtypes_ == (
        ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_size_t)


def _generated_dir():
    if os.environ.get("SMTPCLIENT_GENERATED_DIR"):
        return pathlib.Path(os.environ["SMTPCLIENT_GENERATED_DIR"])
    # The build puts the library in BUILD/bin and the headers it makes in
    # BUILD/generated.
    path = pathlib.Path(lowlevel.library_path())
    if path.is_absolute():
        folder = path.resolve().parent.parent / "generated"
        if (folder / "smtperrors.h").is_file():
            return folder
    return None


def _defines(path):
    values = {}
    for name, value in re.findall(
            r"^\s*#\s*define\s+(\w+)\s+\(?\s*(-?(?:0x[0-9A-Fa-f]+|\d+))\s*\)?"
            r"\s*$", _source(path), re.M):
        values[name] = int(value, 0)
    return values


def test_constants_equal_the_headers_values():
    defines = _defines(HEADER)
    assert "SMTP_EVENT_PROGRESS" in defines
    for name, value in defines.items():
        assert constants.C_NAMES.get(name) == value, name
    # No group member without a constant of that value in the header.
    assert {name for name in constants.C_NAMES
            if not name.startswith("WL_ERROR_")} == set(defines)

    generated = _generated_dir()
    if generated is None:
        pytest.skip("the generated smtperrors.h was not found (set "
                    "SMTPCLIENT_GENERATED_DIR to the build's generated/)")
    errors = _defines(generated / "smtperrors.h")
    assert len(errors) == 184
    assert {"WL_ERROR_" + member.name: member.value
            for member in constants.ErrorCode} == errors


# Every record, with the C expression of its type.
RECORDS = [
    ("SMTP_SYSTEMTIME", lowlevel.SYSTEMTIME),
    ("SMTP_DLLVERSIONINFO", lowlevel.DLLVERSIONINFO),
    ("INITDATAA", lowlevel.INITDATAA),
    ("INITDATAW", lowlevel.INITDATAW),
    ("SECURITYCREDENTIALSA", lowlevel.SECURITYCREDENTIALSA),
    ("SECURITYCREDENTIALSW", lowlevel.SECURITYCREDENTIALSW),
    ("SECURITYINFOA", lowlevel.SECURITYINFOA),
    ("SECURITYINFOW", lowlevel.SECURITYINFOW),
    ("SMTPTRANSFERSTATUS", lowlevel.SMTPTRANSFERSTATUS),
]


def test_records_have_the_c_layout(tmp_path):
    """Sizes and field offsets of the ctypes records equal those a C
    compiler gives the header's records on this machine."""
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc")
    generated = _generated_dir()
    if compiler is None or generated is None:
        pytest.skip("no C compiler or no generated headers")
    lines = ["#include <stdio.h>", "#include <stddef.h>",
             '#include "smtpclient.h"', "int main(void) {"]
    expected = []
    for c_name, record in RECORDS:
        lines.append('printf("%%zu\\n", sizeof(%s));' % c_name)
        expected.append(ctypes.sizeof(record))
        for field, _ in record._fields_:
            lines.append('printf("%%zu\\n", offsetof(%s, %s));'
                         % (c_name, field))
            expected.append(getattr(record, field).offset)
    lines += ["return 0;", "}"]
    program = tmp_path / "layout.c"
    program.write_text("\n".join(lines) + "\n")
    subprocess.run([compiler, "-I", str(SOURCE_ROOT / "include"),
                    "-I", str(generated), "-o", str(tmp_path / "layout"),
                    str(program)], check=True)
    output = subprocess.run([str(tmp_path / "layout")], check=True,
                            capture_output=True, text=True).stdout
    assert [int(value) for value in output.split()] == expected


def test_error_codes_come_with_the_librarys_texts():
    assert smtpclient.error_text(smtpclient.ErrorCode.OPERATION_TIMEOUT) == \
        "The specified operation has timed out"
    error = smtpclient.SmtpError(0x8004274C, "text")
    assert error.code is smtpclient.ErrorCode.OPERATION_TIMEOUT
    assert isinstance(smtpclient.SmtpTimeoutError(0x8004274C, ""),
                      TimeoutError)


def test_library_reports_its_version():
    info = smtpclient.initialize()
    assert info.version == smtpclient.library_version() == (4, 50, 4510)
    assert info.description == "Wirelark Simple Mail Transfer Protocol Library"
    assert re.fullmatch(r"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} "
                        r"\d\d:\d\d:\d\d [+-]\d{4}", smtpclient.current_date())


def test_a_library_named_in_the_environment_that_does_not_load_fails():
    environment = dict(os.environ,
                       SMTPCLIENT_LIBRARY=str(PACKAGE_ROOT / "missing.so"))
    result = subprocess.run(
        [sys.executable, "-c",
         "import smtpclient\n"
         "try:\n"
         "    smtpclient.initialize()\n"
         "except smtpclient.LibraryNotFoundError as error:\n"
         "    print('not found:', error)\n"],
        cwd=str(PACKAGE_ROOT), env=environment, capture_output=True,
        text=True, check=True)
    assert result.stdout.startswith("not found: SMTPCLIENT_LIBRARY=")


def test_package_installs_with_pip_offline(tmp_path):
    # pip, and setuptools that can build a wheel (before version 70.1 only
    # with the wheel package; Debian's python3-pip brings python3-wheel).
    tools = subprocess.run(
        [sys.executable, "-c",
         "import importlib.util as u, setuptools, pip\n"
         "assert u.find_spec('wheel') or "
         "u.find_spec('setuptools.command.bdist_wheel')"],
        capture_output=True)
    if tools.returncode != 0:
        pytest.skip("pip, setuptools or wheel is not available")
    # From a copy: the build leaves its files beside the sources.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source,
                    ignore=shutil.ignore_patterns("tests", "__pycache__"))
    target = tmp_path / "site"
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation",
         "--no-index", "--no-deps", "--quiet", "--target", str(target),
         str(source)],
        check=True, cwd=str(tmp_path),
        env=dict(os.environ, PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1"))
    result = subprocess.run(
        [sys.executable, "-c",
         "import smtpclient; print(smtpclient.__file__);"
         "print(smtpclient.library_version())"],
        cwd=str(tmp_path), env=dict(os.environ, PYTHONPATH=str(target)),
        capture_output=True, text=True, check=True)
    location, version = result.stdout.splitlines()
    assert location.startswith(str(target))
    assert version == "(4, 50, 4510)"
