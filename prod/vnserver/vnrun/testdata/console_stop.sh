#!/bin/sh
# Ctrl-C typed at the terminal of vnrun.exe under Wine: Wine hands it to the
# program as the console's Ctrl-C event, and the runner stops its jobs and
# ends with status 0, as it does on a service stop.
#
#   console_stop.sh VNRUN_EXE WINE_RUN WORK_DIR
#
# script(1) gives the runner a terminal; the test types into it through a
# named pipe held open until the runner has ended. The shell that script
# starts gives its place to the runner (exec): a Ctrl-C at the terminal goes
# to every process of the terminal's foreground group, and a shell left
# waiting there would die of it and end script with 130, whatever the
# runner did.
set -eu
vnrun=$1
wine_run=$2
work=$3

rm -rf "$work"
mkdir -p "$work/Documents/vnserver"
cat > "$work/Documents/vnserver/a.json" <<'JOB'
{"Options":{"Verbose":false,"StopOnError":false,"EmailOnError":false,"Server":"","Addr":"","Password":"","To":"","Subject":"","Body":"","TaskTypes":["log","pause"]},"Tasks":[{"UID":"a","Name":"log","Text":"waiting"},{"UID":"b","Name":"pause","Seconds":3600}]}
JOB
mkfifo "$work/keys"
out=$work/out
DODUDOVADER=$work VNRUN_POLL_INTERVAL_MS=100 timeout 240 \
  script -qec "exec '$wine_run' '$vnrun'" /dev/null <"$work/keys" >"$out" 2>&1 &
pid=$!
exec 3>"$work/keys"

fail() {
  echo "console_stop: $*"
  cat "$out"
  kill "$pid" 2>/dev/null || true
  exit 1
}

# The job runs once its first row is written.
i=0
until grep -q waiting "$work/Documents/vnserver/a.csv" 2>/dev/null; do
  i=$((i + 1))
  [ "$i" -le 1200 ] || fail "the job did not start"
  kill -0 "$pid" 2>/dev/null || fail "the runner ended before its job started"
  sleep 0.1
done
printf '\003' >&3
status=0
wait "$pid" || status=$?
exec 3>&-

# Wine's console draws the text with cursor codes between the characters
# and in place of blanks: compare without them.
plain() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' \r\n'; }
text=$(plain <"$out")
for want in "Stop requested, stopping all jobs" "All jobs stopped, exiting"; do
  w=$(printf '%s' "$want" | plain)
  case $text in
    *"$w"*) ;;
    *) fail "no \"$want\" (status $status)" ;;
  esac
done
[ "$status" -eq 0 ] || fail "status $status"
rm -rf "$work"
echo "console_stop: stopped by Ctrl-C, status 0"
