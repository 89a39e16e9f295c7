#!/bin/sh
# tarvo.exe's copies are on the disk before they are put in place, and in
# place before the pass is logged, seen from outside: under strace, Wine's
# FlushFileBuffers is an fsync and MoveFileExW a rename (by Wine's server,
# so the program runs in a copy of the prefix with a server of its own).
# First a new folder, then a changed file that replaces its earlier copy.
#   flush_order.sh TARVO_EXE WINE_RUN WINE_PREFIX
set -eu
exe=$1 wine_run=$2 prefix=$3
command -v strace >/dev/null 2>&1 || { echo "strace is not installed"; exit 77; }
strace -o /dev/null true 2>/dev/null || { echo "strace may not trace here"; exit 77; }

"$wine_run" cmd.exe /c rem  # makes the shared prefix once, as every Windows test does
work=$(mktemp -d /tmp/tarvo-flush-XXXXXX)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
cp -a "$prefix" "$work/prefix"
mkdir -p "$work/src/sub" "$work/prog"
echo a >"$work/src/a.txt"
echo b >"$work/src/sub/b.txt"
cp "$exe" "$work/prog/tarvo.exe"
win=$(printf 'Z:%s' "$work" | tr / '\\')
printf '%s\\src\r\n%s\\bk\r\n2004/05/03\r\n32\r\n0\r\n1\r\n' "$win" "$win" >"$work/prog/Tarvo.txt"

# The trace of one run: fsyncs, renames and writes, by the files they name.
traced_run() {
    (cd "$work" && WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all \
        strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2,write -o "$work/trace" \
        sh -c 'wine prog/tarvo.exe </dev/null >/dev/null 2>&1; status=$?; wineserver -k; exit $status')
}

# The line number of the first (or last) line of the trace matching a pattern.
first() { grep -nE "$1" "$work/trace" | head -n1 | cut -d: -f1; }
last() { grep -nE "$1" "$work/trace" | tail -n1 | cut -d: -f1; }

# before NAME-A LINE-A NAME-B LINE-B: A came, and came before B.
before() {
    if [ -z "$2" ] || [ -z "$4" ] || [ "$2" -ge "$4" ]; then
        echo "FAILED: $1 (line ${2:-none}) does not come before $3 (line ${4:-none}) in:"
        grep -E 'fsync|rename|Tarvo.log' "$work/trace" | grep -v /dev/
        exit 1
    fi
}

log_write='write\([0-9]+<[^>]*/Tarvo.log>'
traced_run || { echo "FAILED: the first run ended with $?"; exit 1; }
placed=$(first 'rename\(.*\.tarvo-part-[^/"]*", "[^"]*/bk/[0-9]{4}"')
before "the new files' flush" "$(last 'fsync\([0-9]+<[^>]*/bk/\.tarvo-part-[^>]*/(a|sub/b)\.txt>')" \
    "the new folder's move" "$placed"
before "the new folder's move" "$placed" "the log line" "$(first "$log_write")"

echo changed >"$work/src/a.txt"
traced_run || { echo "FAILED: the second run ended with $?"; exit 1; }
replaced=$(first 'rename\(.*/a\.txt", "[^"]*/bk/[0-9]{4}/a\.txt"')
before "the replacement's flush" "$(last 'fsync\([0-9]+<[^>]*/a\.txt>')" "its move" "$replaced"
before "the replacement's move" "$replaced" "the log line" "$(first "$log_write")"
echo "flushed, then placed, then logged"
