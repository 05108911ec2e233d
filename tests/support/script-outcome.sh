# The two ways a test script ends early, sourced by each:
#   skip WHY   exit 77, which ctest counts as skipped; under CI, where every
#              test must run, a failure instead
#   fail WHY   a failure
skip() {
    if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
        echo "FAILED, cannot run under CI: $*"
        exit 1
    fi
    echo "*** SKIPPED, cannot run here: $* ***"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}
