#!/bin/sh
# tarvo.exe with a source that holds names differing only in case (two
# files, two folders), made on the host, where Wine's drives take them for
# one: every run reports the second name in byte order and ends with 3, the
# first one's copy is kept, not made again, and never mixed with the second's.
#   fold_names.sh TARVO_EXE WINE_RUN
set -eu
exe=$1 wine_run=$2
work=$(mktemp -d /tmp/tarvo-fold-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/Pics" "$work/src/pics" "$work/prog"
printf first >"$work/src/File.txt"
printf 'second!' >"$work/src/file.txt"
printf other >"$work/src/other.txt"
printf keep >"$work/src/Pics/onlyP"
printf other >"$work/src/pics/onlyp"
touch -d '2001-01-01 00:00:00' "$work/src/"* "$work/src/"*/*
cp "$exe" "$work/prog/tarvo.exe"
win=$(printf 'Z:%s' "$work" | tr / '\\')
printf '%s\\src\r\n%s\\bk\r\n2004/05/03\r\n1\r\n0\r\n1\r\n' "$win" "$win" >"$work/prog/Tarvo.txt"
lines=$(printf '%s\n' \
    "tarvo: cannot copy $win\\src\\file.txt: the destination cannot hold both file.txt and File.txt" \
    "tarvo: cannot copy $win\\src\\pics: the destination cannot hold both pics and Pics" | sort)

for run in 1 2 3; do
    status=0
    # As a task nobody sees: no box waits for an answer.
    (cd "$work/prog" && TARVO_TEST_HIDDEN_STATION=1 "$wine_run" tarvo.exe) || status=$?
    if [ "$status" -ne 3 ]; then echo "FAILED: run $run ended with $status"; exit 1; fi
    err=$(tr -d '\r' <"$work/prog/Tarvo.err" | sort)
    if [ "$err" != "$lines" ]; then printf 'FAILED: run %s: Tarvo.err holds\n%s\n' "$run" "$err"; exit 1; fi
    if [ "$(ls "$work/bk/0000/Pics")" != onlyP ] || [ "$(cat "$work/bk/0000/Pics/onlyP")" != keep ]; then
        echo "FAILED: run $run mixed the folders"; exit 1
    fi
    copy=$(ls "$work/bk/0000" | grep -ix file.txt)
    if [ "$(cat "$work/bk/0000/$copy")" != first ] && [ "$run" -eq 1 ]; then echo "FAILED: the first name's copy is not kept"; exit 1; fi
    if [ "$run" -eq 1 ]; then
        # Other bytes of the same size and time: a copy made again would not keep them.
        printf '#####' >"$work/bk/0000/$copy"
        touch -d '2001-01-01 00:00:00' "$work/bk/0000/$copy"
    elif [ "$(cat "$work/bk/0000/$copy")" != '#####' ]; then
        echo "FAILED: run $run copied it again"; exit 1
    fi
    if [ "$(ls "$work/bk/0000" | grep -icx file.txt)" -ne 1 ]; then echo "FAILED: run $run made both"; exit 1; fi
done
echo "the second name reported each run, the first one's copy kept"
