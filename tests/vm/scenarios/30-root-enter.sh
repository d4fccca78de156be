# enter runs mavo on the mount point and closes the chest whatever mavo does,
# also when another process sends the tool a signal meanwhile: SIGINT, SIGTERM
# and SIGQUIT are passed on to mavo, and the tool ends by them once the chest
# is closed. (A Ctrl-C typed on the terminal reaches mavo by itself: see the
# Ctrl-C scenarios.)
# time limit: 400 s
f=$(root_chest small.chest 128M)
closed="closed. $f is one file again."

enter_with() { # LEDGER-MODE STATUS
  LEDGER=$1 as_root enter "$f"
  expect_status "$2"
  expect_out "mavo saw $ROOT_MOUNT" "$closed"
  expect_err
  expect_nothing_attached
}
enter_with ok 0
enter_with exit3 3
enter_with kill 255

# With no mavo on the search path, nor beside the installed tool, enter says
# so before it asks for the passphrase (there is no file to read it from) or
# attaches anything; for root and for the desktop user alike. Only the
# package's tool lives apart from mavo (a bare binary is put beside it).
if [ -x /usr/bin/mavo-chest ] && [ ! -e /usr/bin/mavo ]; then
  for who in root tester; do
    RUN_PATH=/usr/sbin:/usr/bin:/sbin:/bin PASSFILE=/nonexistent run_tool "$who" enter "$f"
    expect_status 1
    expect_out
    expect_err "no — exec: \"mavo\": executable file not found in \$PATH, nor beside mavo-chest in /usr/bin"
    expect_nothing_attached
  done
fi

as_root open "$f"
check "what mavo wrote while entered is in the chest" test -s "$ROOT_MOUNT/entered"
as_root close "$f"
expect_nothing_attached

# Without the tool's own catching, a process started like this dies of the
# signal: the checks below would otherwise prove nothing.
env --default-signal=INT sleep 60 &
control=$!
# Until env has let SIGINT through and become sleep, the signal is ignored.
check "the control process has started" wait_until 300 runs_as "$control" sleep
kill -INT "$control"
wait "$control"
check "a process started here dies of SIGINT (control)" test $? -eq 130

# Starts root's enter of the chest with a mavo that waits (for the file go or
# a signal) and waits until mavo runs.
enter_with_waiting_mavo() {
  rm -f /run/mavo-vm/ledger/pid /run/mavo-vm/ledger/go /run/mavo-vm/ledger/signal
  LEDGER=wait start_tool root enter "$f"
  local i
  for i in $(seq 600); do
    [ -s /run/mavo-vm/ledger/pid ] && break
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.2
  done
  check "mavo runs inside the entered chest" test -s /run/mavo-vm/ledger/pid
}

passed_on_while_entered() { # SIGNAL STATUS
  enter_with_waiting_mavo
  kill "-$1" "$PID"
  # mavo, never told to end, would give up waiting on its own after two
  # minutes at the least.
  check "the tool ends within a minute of SIG$1, without mavo being told to end" \
    wait_gone 300 running "$PID"
  touch /run/mavo-vm/ledger/go
  finish_tool
  WHAT="$WHAT, SIG$1 sent to the tool"
  expect_status "$2"
  check "$WHAT: mavo was ended by SIG$1" test "$(cat /run/mavo-vm/ledger/signal 2>/dev/null)" = "$1"
  expect_out "mavo saw $ROOT_MOUNT" "$closed"
  expect_err
  expect_nothing_attached
}
passed_on_while_entered INT 130
passed_on_while_entered TERM 143
passed_on_while_entered QUIT 131
