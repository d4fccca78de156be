# An interrupt while a command changes the system: the tool undoes what it had
# done, says so in one line, and ends by that signal. A make leaves no file, an
# open leaves nothing attached, and enter closes the chest when its terminal
# goes away while mavo runs.
# time limit: 300 s

wait_for() { # SECONDS COMMAND...: until the command holds (or the tool ended)
  local limit=$1 i
  shift
  for i in $(seq $((limit * 5))); do
    "$@" && return 0
    kill -0 "$PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
said() { grep -q "$1" "$T/err"; }
attached() { [ -n "$(losetup -j "$1" -n -O NAME)" ]; }

interrupted_make() { # SIGNAL STATUS STEP-LINE
  local f=$CHESTS/interrupted.chest
  rm -f "$f"
  start_tool root make "$f" --size 128M
  check "$WHAT: reaches \"$3\"" wait_for 300 said "$3"
  kill "-$1" "$PID"
  finish_tool
  WHAT="$WHAT, SIG$1 at \"$3\""
  expect_status "$2"
  expect_out
  check "$WHAT: the last line says nothing was made" \
    test "$(tail -n1 "$T/err")" = "no — interrupted; nothing was made"
  check "$WHAT: no file is left" test ! -e "$f"
  expect_nothing_attached
}
interrupted_make TERM 143 "filling "
interrupted_make INT 130 "closing it with your passphrase"

# Open, interrupted while cryptsetup unlocks the attached chest.
f=$(root_chest small.chest 128M)
start_tool root open "$f"
check "$WHAT: attaches the chest" wait_for 120 attached "$f"
kill -HUP "$PID"
finish_tool
WHAT="$WHAT, SIGHUP while unlocking"
expect_status 129
expect_out
expect_err "no — interrupted; nothing was opened"
expect_nothing_attached

# enter on a terminal that goes away while mavo runs, started from a shell as
# from a terminal window: the hang-up ends the shell, the shell's end sends
# SIGHUP to the tool and mavo, and the tool closes the chest before it ends.
rm -f /run/mavo-vm/ledger/pid /run/mavo-vm/ledger/go
LEDGER=wait tool_command root
script -qfec "$(printf '%q ' "${CMD[@]}" enter "$f"); true" /dev/null >/dev/null 2>&1 </dev/null &
term=$!
echo "$term" >>"$RUNDIR/pids"
WHAT="mavo-chest enter $f (as root, on a terminal that hangs up)"
PID=$term
check "$WHAT: mavo runs inside the entered chest" wait_for 120 test -s /run/mavo-vm/ledger/pid
tool=$(ps -o ppid= -p "$(cat /run/mavo-vm/ledger/pid)" | tr -d ' ')
kill -KILL "$term"
wait "$term" 2>/dev/null
check "$WHAT: the tool has ended" wait_gone 600 running "$tool"
expect_nothing_attached
