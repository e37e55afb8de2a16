# Prepares a private, headless Wine prefix for running the Windows test
# programs. Source it from bash:  source scripts/wine-env.sh [parent-dir]
#
# Creates a fresh prefix (unique per run) under parent-dir or /tmp, switches
# Wine to the null display driver so plain windows can be created without a
# display, and keeps one wineserver running for the prefix so each test
# program starts in ~0.1 s. An EXIT trap stops that server and removes the
# prefix (INT and TERM end the shell so that the trap runs). 32- and 64-bit
# programs run in the same (64-bit) prefix.
# Works with no standard input and no terminal, also as root.

wine_env_fail() {
    echo "wine-env: $*" >&2
    return 1
}

wine_env_setup() {
    local parent="${1:-${TMPDIR:-/tmp}}"
    local started

    command -v wine >/dev/null 2>&1 || { wine_env_fail "wine not found"; return 1; }
    command -v wineserver >/dev/null 2>&1 ||
        { wine_env_fail "wineserver not found"; return 1; }
    mkdir -p "$parent" || return 1

    WINEPREFIX="$(mktemp -d "$parent/wineprefix.XXXXXXXX")" || return 1
    export WINEPREFIX
    export WINEDEBUG=-all
    # No Mono or Gecko installer prompts; no crash debugger: an unhandled
    # exception then ends the test process at once with a failure status,
    # where winedbg would keep it waiting until the test's time limit.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    unset DISPLAY WAYLAND_DISPLAY
    # Wine wants a prefix owned by the current user; mktemp makes one (mode 700).

    # The EXIT trap is installed before the first Wine process so that an
    # interrupted set-up does not leave a server or a prefix behind.
    trap wine_env_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    started=$(date +%s)
    if ! wineboot -i </dev/null >/dev/null 2>&1; then
        wine_env_fail "wineboot failed for $WINEPREFIX"
        return 1
    fi
    # The desktop process chose its display driver at boot; set the null
    # driver and restart the server so the next processes use it.
    if ! wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        </dev/null >/dev/null 2>&1; then
        wine_env_fail "could not select the null display driver"
        return 1
    fi
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true

    # Persistent server, detached from our stdio: a pipe capturing test output
    # would otherwise stay open until the server exits.
    wineserver -p </dev/null >/dev/null 2>&1
    # Start the prefix's background processes (services, desktop) now, with no
    # stdio. Otherwise the first test program starts them, they inherit its
    # output pipes, and whoever reads those pipes (ctest, gtest discovery)
    # waits until they exit, which is never.
    if ! wineboot </dev/null >/dev/null 2>&1; then
        wine_env_fail "could not start the prefix's services"
        return 1
    fi
    echo "wine-env: prefix $WINEPREFIX ready in $(($(date +%s) - started)) s"
}

wine_env_cleanup() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
        wineserver -w </dev/null >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
}

wine_env_setup "$@"
