# tester runs the tool through the real sudo, under the image's rule
# (/etc/sudoers.d/mavo-chest) and sudo's own handling of the environment: root
# then acts with tester's rights on the chest file, its directory and the
# passphrase file, so sudo lends tester no access to root's files; what it
# makes and mounts is tester's and no one else's; the temporary directory of
# a `sudo -E` run is left alone; a SIGTERM to sudo while mavo runs reaches
# mavo and closes the chest; two opens at once get a mount point each; sudo
# refuses every variable tester would set for root; an interrupted make whose
# directory tester swaps for a link removes nothing of root's. In the shell of
# an administrator's `sudo -i`, root acts as root.
# time limit: 800 s
made=/home/tester/sudo.chest
tester_tmp=/home/tester/tmp
root_only=/srv/root-only
hidden_dir=/root/hidden
hidden=$hidden_dir/hidden.chest
ledger_word=$RUNDIR/ledger

# as_sudo (run_tool sudo, in the guests' library) runs `sudo -n mavo-chest`
# as tester; SUDO_OPTS and EXTRA_ENV add options to sudo and variables to
# tester's environment, PASSFILE and LEDGER as for the other runs.
# start_sudo starts it in the background; PID is sudo's own process. Its
# streams go to DIR/out and DIR/err, so that two runs can overlap.
start_sudo() { # DIR ARG...
  local dir=$1
  shift
  mkdir -p "$dir"
  date +%s >"$dir/started"
  tool_command sudo
  (cd / && exec env --default-signal=INT,TERM,QUIT "${CMD[@]}" "$@") >"$dir/out" 2>"$dir/err" </dev/null &
  PID=$!
  echo "$PID" >>"$RUNDIR/pids"
}
# Waits for a background run; sets RC and keeps its streams as the last run's.
finish_sudo() { # DIR PID WHAT
  wait "$2"
  RC=$?
  cp "$1/out" "$T/out"
  cp "$1/err" "$T/err"
  WHAT=$3
  RUN_STARTED=$(cat "$1/started")
  log_run
}

# A refused open that went through after all is closed again by root, so
# that what follows starts from nothing attached.
undo_open() { # FILE
  [ "$RC" -ne 0 ] || SUDO_AS= as_root close "$1"
}
not_listed_by_other() { ! run_as_other ls "$1" >/dev/null 2>&1; }
# A directory's names, mode, owner and times, to tell whether anything
# happened in it.
dir_state() { ls -A "$1" && stat -c '%a %U:%G %Y %Z' "$1"; }

# The directories under /run/media are made afresh by this scenario's opens,
# under tester's umask; earlier scenarios left them empty.
find /run/media -depth -mindepth 1 -type d -empty -delete 2>/dev/null
rmdir /run/media 2>/dev/null
install -d -m 0755 -o root -g root "$root_only"
install -d -m 0700 -o root -g root "$hidden_dir"
install -d -m 0700 -o tester -g tester "$tester_tmp"
a=$(fixture_chest sudo-a.chest)
b=$(fixture_chest sudo-b.chest)
if ! { make_fixture "$hidden" "" >&2 && chown root:root "$hidden"; }; then
  report 1 "making the root-only chest $hidden" "$(kernel_view)"
fi

# A directory tester cannot write: refused before the passphrase is read
# (there is no passphrase file at all), and nothing made.
PASSFILE=/home/tester/none as_sudo make "$root_only/x.chest" --size 128M
expect_status 1
expect_out
expect_err "no — I cannot make a file in $root_only: permission denied; choose a directory of your own for the chest"
check "$WHAT: nothing was made in $root_only" test -z "$(ls -A "$root_only")"
expect_nothing_attached

# root's chest in root's directory: tester may not open it through sudo.
as_sudo open "$hidden"
expect_status 1
expect_out
expect_err "no — open $hidden: permission denied"
expect_nothing_attached
undo_open "$hidden"

# The same chest in an administrator's `sudo -i` shell: SUDO_UID is still
# set there, but sudo ran the shell, not the tool, and SUDO_COMMAND says so;
# what root runs there is root's own work, and root opens and closes its own
# chest. Without its SUDO_COMMAND check the tool would act for tester and
# fail as tester does above.
shell_of_sudo() { # ARG...: root's run with the variables `sudo -i` leaves
  SUDO_AS= tool_command root
  CMD=("${CMD[@]:0:${#CMD[@]}-1}" "SUDO_UID=$TESTER_UID" SUDO_COMMAND=/bin/bash mavo-chest)
  WHAT="mavo-chest $* (as root in the shell of sudo -i)"
  RUN_STARTED=$(date +%s)
  (cd / && "${CMD[@]}" "$@") >"$T/out" 2>"$T/err" </dev/null
  RC=$?
  log_run
}
shell_of_sudo open "$hidden"
expect_opened_at "$hidden" /run/media/root/mavo
expect_err
shell_of_sudo close "$hidden"
expect_status 0
expect_out "closed. $hidden is one file again."
expect_nothing_attached

# The passphrase file passes through sudo by its name only; root's is not
# tester's to read.
PASSFILE=$ROOT_PASS as_sudo open "$a"
expect_status 1
expect_out
expect_err "no — open $ROOT_PASS: permission denied"
expect_nothing_attached
undo_open "$a"

# Root attaches its own chest by hand; tester's close through sudo is refused
# and touches nothing.
loop=$(losetup --find --show "$hidden")
as_sudo close "$hidden"
expect_status 1
expect_out
expect_err "no — open $hidden: permission denied"
check "$WHAT: $hidden is still attached at $loop" test "$(losetup -j "$hidden" -n -O NAME)" = "$loop"
losetup -d "$loop"
expect_nothing_attached "root detached its own chest: nothing left attached"

# Root attaches a file of its own and removes it; the kernel still holds it
# under its old name. tester makes a file of that name: a close through sudo
# is not for root's loop device, which stays attached.
gone=/home/tester/gone.chest
head -c 1048576 /dev/zero >"$gone"
chmod 600 "$gone"
loop=$(losetup --find --show "$gone")
rm -f "$gone"
run_as_tester bash -c "head -c 1048576 /dev/zero >$gone"
as_sudo close "$gone"
expect_status 1
expect_out
expect_err "no — $gone is not open"
check "$WHAT: root's $loop is still attached" losetup "$loop"
losetup -d "$loop"
rm -f "$gone"
expect_nothing_attached "root detached its removed file: nothing left attached"

# The rule gives tester no say over root's environment: sudo itself refuses
# `sudo -E` and every variable set on its command line that would change what
# root does (whom it acts for, the code it loads, where it finds losetup), and
# the tool does not run.
for var in SUDO_UID=0 LD_PRELOAD=/home/tester/evil.so PATH=/home/tester/bin:/usr/bin:/bin; do
  SUDO_OPTS=("$var")
  as_sudo status
  expect_status 1
  expect_out
  expect_err "sudo: sorry, you are not allowed to set the following environment variables: ${var%%=*}"
done
rm -f "$made"
SUDO_OPTS=(-E) EXTRA_ENV=("TMPDIR=$tester_tmp")
as_sudo make "$made" --size 128M
expect_status 1
expect_out
expect_err "sudo: sorry, you are not allowed to preserve the environment"
check "$WHAT: nothing was made" test ! -e "$made"

# tester interrupts their own make through sudo the moment its file appears
# (sudo refuses some tries, as its ids change while it runs: that make then
# goes on and finds its name replaced), and swaps the chest's directory for a
# link to a root-only directory that holds a file of the same name: the undo
# removes the half-made chest where it was made, never root's file, however
# the two meet.
victim=/srv/victim/race.chest
mkdir -p -m 700 /srv/victim
printf keep >"$victim"
chmod 600 "$victim"
race=/home/tester/race
SUDO_OPTS=() EXTRA_ENV=()
for attempt in 1 2 3 4 5 6 7 8; do
  rm -rf "$race"
  run_as_tester mkdir -p "$race/d"
  start_sudo "$RUNDIR/race-$attempt" make "$race/d/race.chest" --size 128M
  run_as_tester bash -c 'until [ -e "$1/d/race.chest" ] || ! kill -0 "$2" 2>/dev/null; do sleep 0.01; done
    kill -INT "$2" 2>/dev/null; mv "$1/d" "$1/real" && ln -s /srv/victim "$1/d"' race "$race" "$PID"
  wait "$PID"
  check "make through sudo interrupted and its directory swapped (try $attempt): root's $victim is still there" \
    test "$(cat "$victim" 2>/dev/null)" = keep
done
rm -rf "$race" /srv/victim
expect_nothing_attached "the interrupted makes left nothing attached"

# make with a TMPDIR of tester's: sudo drops it, and the tool as root takes
# no temporary directory from a user's environment in any case.
before=$(dir_state "$tester_tmp")
EXTRA_ENV=("TMPDIR=$tester_tmp")
as_sudo make "$made" --size 128M
EXTRA_ENV=()
expect_status 0
make_progress root "$made" "128 MB"
expect_err "${PROGRESS[@]}"
expect_made_out "$made" "128 MB"
check "$WHAT: nothing happened in TMPDIR $tester_tmp" test "$(dir_state "$tester_tmp")" = "$before"
check "$WHAT: root's place for the new filesystem, /run/mavo-chest, is root:root's, mode 0700" \
  test "$(stat -c %U:%G:%a /run/mavo-chest)" = root:root:700
check "$WHAT: the chest is tester:tester's, mode 0600" \
  test "$(stat -c %U:%G:%a "$made")" = tester:tester:600
check "$WHAT: the chest is a LUKS2 volume" cryptsetup isLuks --type luks2 "$made"
expect_nothing_attached

# Opened through sudo: at tester's place under /run/media, which only tester
# (and root) may enter, whatever tester's umask.
as_sudo open "$made"
expect_opened_at "$made" "$ROOT_MOUNT"
expect_err
expect_open_in_kernel "$made" "$ROOT_MOUNT"
check "/run/media is root:root's, mode 0755" test "$(stat -c %U:%G:%a /run/media)" = root:root:755
check "/run/media/tester is root:root's, mode 0750" \
  test "$(stat -c %U:%G:%a /run/media/tester)" = root:root:750
check "/run/media/tester lets tester in by name (user:tester:r-x)" \
  bash -c 'getfacl -cp /run/media/tester | grep -qx "user:tester:r-x"'
check "the chest's top directory is tester's, mode 0700" \
  test "$(stat -c %U:%a "$ROOT_MOUNT")" = tester:700
check "tester lists the open chest (control)" run_as_tester ls "$ROOT_MOUNT"
check "other cannot list tester's open chest" not_listed_by_other "$ROOT_MOUNT"
as_sudo close "$made"
expect_status 0
expect_out "closed. $made is one file again."
expect_err
expect_nothing_attached

# SIGTERM to sudo while mavo runs: sudo passes it to the tool, the tool to
# mavo; the chest is closed and sudo ends by that signal.
rm -f "$ledger_word/pid" "$ledger_word/go" "$ledger_word/signal"
LEDGER=wait start_sudo "$RUNDIR/sudo-enter" enter "$a"
enter_pid=$PID
for _ in $(seq 600); do
  [ -s "$ledger_word/pid" ] && break
  kill -0 "$enter_pid" 2>/dev/null || break
  sleep 0.2
done
check "mavo runs inside the chest entered through sudo" test -s "$ledger_word/pid"
kill -TERM "$enter_pid"
check "sudo ends within a minute of SIGTERM, without mavo being told to end" \
  wait_gone 300 running "$enter_pid"
touch "$ledger_word/go"
finish_sudo "$RUNDIR/sudo-enter" "$enter_pid" "sudo mavo-chest enter $a (as tester), SIGTERM sent to sudo"
expect_status 143
check "$WHAT: mavo was ended by SIGTERM" test "$(cat "$ledger_word/signal" 2>/dev/null)" = TERM
expect_out "mavo saw $ROOT_MOUNT" "closed. $a is one file again."
expect_err
expect_nothing_attached

# Two opens started at once: each its own mount point.
start_sudo "$RUNDIR/sudo-open-a" open "$a"
pid_a=$PID
start_sudo "$RUNDIR/sudo-open-b" open "$b"
pid_b=$PID
finish_sudo "$RUNDIR/sudo-open-a" "$pid_a" "sudo mavo-chest open $a (as tester), beside another open"
expect_status 0
mount_a=$(sed -n 's/^open at //p' "$T/out")
finish_sudo "$RUNDIR/sudo-open-b" "$pid_b" "sudo mavo-chest open $b (as tester), beside another open"
expect_status 0
mount_b=$(sed -n 's/^open at //p' "$T/out")
check "the two opens got $ROOT_MOUNT and ${ROOT_MOUNT}1, one each (got: $mount_a, $mount_b)" \
  test "$(printf '%s\n' "$mount_a" "$mount_b" | sort | paste -sd' ')" = "$ROOT_MOUNT ${ROOT_MOUNT}1"
WHAT="two opens at once"
expect_open_in_kernel "$a" "$mount_a"
expect_open_in_kernel "$b" "$mount_b"
as_sudo close "$a"
expect_status 0
as_sudo close "$b"
expect_status 0
expect_nothing_attached

rm -rf "$root_only" "$hidden_dir" "$tester_tmp" "$made" "$a" "$b"
