# The Wine scripts' checks, sourced: `check NAME COMMAND...` runs the command and says ok or FAIL
# with the name; `check_tally` prints the count and is the script's verdict. A script that sets
# `check_details` to a file has that file shown under each failure (the last command's stderr).
passes=0
failures=0
check_details=

check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok:   $name"
        passes=$((passes + 1))
    else
        if [ -n "$check_details" ]; then
            echo "FAIL: $name; the last command's stderr:"
            sed 's/^/    /' "$check_details"
        else
            echo "FAIL: $name"
        fi
        failures=$((failures + 1))
    fi
}

check_tally() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
