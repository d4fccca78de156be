# shellcheck shell=sh
# What every stand-in does first; each sources this file (as StandIns writes
# them: "#!/bin/sh", '. "${0%/*}/record.sh"', its own lines, "exit 0").
# It writes one line to calls.log: the stand-in's name and each argument in
# brackets, then what it read on its standard input in angle brackets (not
# when that is a terminal, which it must leave alone). The stand-in's own
# lines may read $here, the directory of the stand-ins, and $input.
here="${0%/*}"
# While a file busy is there, each holds a lock on it for as long as it and
# what it starts run, for a test to wait until they are done; on a
# descriptor the tool did not hand over, which it names as /dev/fd/N.
if [ -e "$here/busy" ]; then
  for fd in 9 8 7 6 5 4 3; do [ -e "/proc/$$/fd/$fd" ] || break; done
  eval "exec $fd>>\"\$here/busy\""
  flock "$fd"
fi
line="${0##*/}"
for a in "$@"; do line="$line [$a]"; done
input=
if [ ! -t 0 ]; then input=$(cat); fi
if [ -n "$input" ]; then line="$line <$input>"; fi
echo "$line" >> "$here/calls.log"

# Sends signal $1 to $2 (a pid, or -PGID for a process group). A stand-in
# that may not signal the tool (one root started as the user it runs for)
# has the test's signal service send it, and goes on once it is sent.
send() {
  if kill -0 "$PPID" 2>/dev/null; then
    kill -"$1" "$2"
    return
  fi
  exec 3<>"$here/signalled"
  echo "$1 $2" > "$here/signals"
  read -r _ <&3
  exec 3<&-
}

# A test may make the Nth call fail, or have another process send the tool
# a signal (and then go on as usual): the files fail_at, or signal_at and
# signal.
n=$(($(cat "$here/count" 2>/dev/null || echo 0) + 1))
echo "$n" > "$here/count"
# Or wait, before anything else, until a line comes through the FIFO hold,
# for a test to do something at that very point (file hold_at).
if [ "$n" = "$(cat "$here/hold_at" 2>/dev/null)" ]; then read -r _ < "$here/hold"; fi
if [ "$n" = "$(cat "$here/fail_at" 2>/dev/null)" ]; then
  echo "injected failure"
  exit 1
fi
if [ "$n" = "$(cat "$here/signal_at" 2>/dev/null)" ]; then
  (send "$(cat "$here/signal")" "$PPID")
fi
# Or have it send SIGINT to the tool's whole process group, as a terminal's
# Ctrl-C does (file group_at): a stand-in in that group dies of it like a
# real program, and does nothing of its own.
if [ "$n" = "$(cat "$here/group_at" 2>/dev/null)" ]; then
  send 2 -"$(cut -d' ' -f5 "/proc/$PPID/stat")"
fi
