# checks.sh - the check helpers the shell tests share, sourced once the
# test has made $work, the folder that keeps each run's output as
# $work/NAME.out and $work/NAME.err. The test counts its checks in $checks
# and its failures in $failures, and ends with its own summary line.
# $tag makes the addresses of one test run unique.

failures=0
checks=0
tag="t$$-$RANDOM"

# fail TEXT...: says a failure and counts it.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check NAME COMMAND...: runs COMMAND with its output in $work/NAME.out and
# .err; a failure shows what it wrote.
check() {
    local name=$1
    shift
    checks=$((checks + 1))
    if ! "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        fail "$name: $*"
        sed 's/^/    /' "$work/$name.out" "$work/$name.err"
        return 1
    fi
}

# has NAME STREAM TEXT: a line of the output stream (out or err) holds
# TEXT; has_line wants the whole line. lacks and lacks_line are their
# opposites.
has() {
    grep -qF -- "$3" "$work/$1.$2" || {
        fail "$1: $2 lacks '$3'"
        sed 's/^/    /' "$work/$1.$2"
    }
}
has_line() {
    grep -qxF -- "$3" "$work/$1.$2" || {
        fail "$1: $2 lacks the line '$3'"
        sed 's/^/    /' "$work/$1.$2"
    }
}
lacks() {
    if grep -qF -- "$3" "$work/$1.$2"; then
        fail "$1: $2 shows '$3'"
    fi
}
lacks_line() {
    if grep -qxF -- "$3" "$work/$1.$2"; then
        fail "$1: $2 shows the line '$3'"
    fi
}
