# A chest grows: as root for tester, a chest of 128 MB (small.chest, which
# the scenarios before this one share) with an entry the ledger wrote grows
# to 512 MB, after a grow interrupted in its fill (SIGINT) and one killed
# (SIGKILL) after it, each followed by an open that shows the room the chest
# had, and a grow run again that finishes; then the entry is there and the
# room is about four times as large. The desktop user's disk service grows
# no btrfs: the desktop user is told before any passphrase, and the same grow
# through the real sudo goes through, on tester's own file with tester's
# rights (a copy of desk.chest, made through the disk service, which the
# scenarios after this one share as it is). A chest nearly full is named by
# open and enter with the grow that gives it room. Figures for the report:
# the grow's fill beside dd's on the same file system.
# time limit: 600 s
GROWN=536870912

# The filesystem's size and room at MOUNT, in bytes, as df counts them.
fs_size() { df -B1 --output=size "$1" | tail -n1 | tr -d ' '; }
fs_room() { df -B1 --output=avail "$1" | tail -n1 | tr -d ' '; }
# Whether A is about four times B: from 3.5 to 5 times.
about_four_times() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b > 0 && a >= 3.5 * b && a <= 5 * b) }'; }
# Whether A is more than three times B.
over_three_times() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b > 0 && a > 3 * b) }'; }

# What a grow of FILE from 128 MB to 512 MB says on standard error, through
# THROUGH.
grow_progress() { # FILE THROUGH
  PROGRESS=("checking the passphrase…" "growing $1 from 128 MB to 512 MB, through $2."
    "filling the new 384 MB of $1 with random bytes…" "growing the filesystem inside it…")
}
# Its first line on standard output, and the room it counted after and before.
expect_grown_out() { # FILE [FIRST-LINE-TAIL]
  local room
  room=$(sed -n 2p "$T/out")
  sed -n 1p "$T/out" >"$T/out-first"
  same_text "first line of standard output" "$T/out-first" "grown. $1 is a chest of 512 MB${2:-}."
  if [[ $room =~ ^It\ has\ room\ for\ [0-9.]+\ (KB|MB|GB)\ of\ books\ now\ \([0-9.]+\ (bytes|KB|MB|GB)\ before\)\.$ ]]; then
    report 0 "$WHAT: says how much room the chest has now ($room)"
  else
    report 1 "$WHAT: says how much room the chest has now" "got: $(cat "$T/out")"
  fi
}

# As run_tool, with the moment each line of standard error came in
# $T/err.times.
timed_tool() { # USER ARG...
  local who=$1
  shift
  WHAT="mavo-chest $* (as $who)"
  [ "$who" != sudo ] || WHAT="sudo mavo-chest $* (as tester)"
  RUN_STARTED=$(date +%s)
  tool_command "$who"
  (cd / && "${CMD[@]}" "$@") >"$T/out" </dev/null \
    2> >(while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$T/err.times")
  RC=$?
  wait $!
  cut -d' ' -f2- "$T/err.times" >"$T/err"
  log_run
}
# When the line that starts with PREFIX came.
line_time() { awk -v p="$1" 'index($0, p) == 1 + index($0, " ") { print $1; exit }' "$T/err.times"; }

# A chest of tester's with an entry the ledger added in it; ENTRY is set.
with_entry() { # WHO FILE
  LEDGER=demo run_tool "$1" enter "$2"
  expect_status 0
  ENTRY=$(sed -n 's/^mavo: added "\(.*\)"; [0-9]* entries$/\1/p' "$T/out")
  check "$WHAT: the ledger added an entry" test -n "$ENTRY"
}
# WHO opens FILE at MOUNT; the entry is there; SIZE and ROOM are set.
open_and_look() { # WHO FILE MOUNT
  run_tool "$1" open "$2"
  expect_opened_at "$2" "$3"
  expect_err
  check "$WHAT: the ledger's entry is there" grep -qxF "$ENTRY" "$3/ledger.txt"
  SIZE=$(fs_size "$3")
  ROOM=$(fs_room "$3")
  remark "$2 open: its filesystem has $SIZE bytes, $ROOM free"
  close_and_check "$1" "$2"
}
# Runs the tool as start_tool does and reads its standard error as it comes:
# at the first line that starts with PREFIX, the tool is sent SIGNAL at once,
# while it goes on from that line. Sets RC; SENT says whether the line came.
signalled_at() { # PREFIX SIGNAL USER ARG...
  local prefix=$1 sig=$2 who=$3 line
  shift 3
  rm -f "$T/err.fifo" "$T/err"
  mkfifo "$T/err.fifo"
  WHAT="mavo-chest $* (as $who)"
  RUN_STARTED=$(date +%s)
  tool_command "$who"
  (cd / && exec env --default-signal=INT,TERM,QUIT "${CMD[@]}" "$@") >"$T/out" 2>"$T/err.fifo" </dev/null &
  PID=$!
  echo "$PID" >>"$RUNDIR/pids"
  SENT=
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$T/err"
    if [ -z "$SENT" ] && [[ $line == "$prefix"* ]]; then
      kill "-$sig" "$PID"
      SENT=1
    fi
  done <"$T/err.fifo"
  wait "$PID"
  RC=$?
  rm -f "$T/err.fifo"
  log_run
  check "$WHAT: reaches \"$prefix\"" test -n "$SENT"
  WHAT="$WHAT, SIG$sig at \"$prefix\""
}

# Waits until no program the killed tool started still runs.
programs_done() { ! pgrep -x 'losetup|cryptsetup|mount|btrfs' >/dev/null; }

# --- as root for tester ------------------------------------------------------
f=$(root_chest small.chest 128M)
check "$f is 128 MB, as it was made" test "$(stat -c %s "$f")" -eq 134217728
with_entry root "$f"
open_and_look root "$f" "$ROOT_MOUNT"
size0=$SIZE room0=$ROOM

# Interrupted in its fill: the file is cut back, and the chest opens as before.
signalled_at "filling " INT root grow "$f" --size 512M
expect_status 130
expect_out
check "$WHAT: the last line says nothing was grown" \
  test "$(tail -n1 "$T/err")" = "no — interrupted; nothing was grown, and $f opens as before"
check "$WHAT: the file is 128 MB again" test "$(stat -c %s "$f")" -eq 134217728
expect_nothing_attached
open_and_look root "$f" "$ROOT_MOUNT"
check "$WHAT, then open: the filesystem is as large as before" test "$SIZE" -eq "$size0"

# Killed once its fill is done: no undo runs, the file stays longer than its
# filesystem, and the chest still opens with the room it had.
signalled_at "growing the filesystem inside it" KILL root grow "$f" --size 512M
expect_status 137
check "$WHAT: the file has its new size" test "$(stat -c %s "$f")" -eq "$GROWN"
check "$WHAT: the programs it started have ended" wait_until 600 programs_done
# What its programs did of the open before they ended (losetup may have
# attached the file) is closed as any open cut short is. Of a chest only
# attached, close reports that cryptsetup found nothing to lock, though it
# lets go of the loop device: only what the kernel shows afterwards counts
# here.
if [ -n "$(loops_of "$f")" ]; then
  remark "the killed grow left $(kernel_record "$f") behind; closing it"
  as_root close "$f"
  remark "close: exit status $RC; $(cat "$T/out" "$T/err" | paste -sd' ')"
fi
expect_nothing_attached
open_and_look root "$f" "$ROOT_MOUNT"
check "$WHAT, then open: the filesystem is as large as before" test "$SIZE" -eq "$size0"

# Run again, the grow fills nothing and grows the filesystem.
as_root grow "$f" --size 512M
expect_status 0
expect_err "checking the passphrase…" \
  "$f is 512 MB long already; growing the filesystem inside it to match, through root." \
  "growing the filesystem inside it…"
expect_grown_out "$f" ": the grow that was cut short is finished"
expect_nothing_attached
check "$WHAT: $f is $GROWN bytes, mode 0600, tester's, fully allocated" \
  test "$(stat -c %s:%a:%U "$f")" = "$GROWN:600:tester"
check "$WHAT: fully allocated" fully_allocated "$f" "$GROWN"
open_and_look root "$f" "$ROOT_MOUNT"
check "the grown filesystem is about four times as large ($size0 -> $SIZE)" about_four_times "$SIZE" "$size0"
check "the room is about four times as large ($room0 -> $ROOM)" about_four_times "$ROOM" "$room0"
check "btrfs check finds nothing wrong in the grown chest" btrfs_check "$f"
# No scenario after this one shares it; one that did would make it afresh.
rm -f "$f"

# --- the desktop user, then through sudo ---------------------------------------
d=/home/tester/grow-desk.chest
install -m 0600 -o tester -g tester "$(desk_chest)" "$d"
check "$d is 128 MB, as desk.chest was made" test "$(stat -c %s "$d")" -eq 134217728
with_entry tester "$d"
open_and_look tester "$d" "$USER_MOUNT"
size0=$SIZE room0=$ROOM

# The disk service of Debian 12 grows no btrfs: said before any passphrase
# (there is no passphrase file), with the way that works.
PASSFILE=/home/tester/none as_tester grow "$d" --size 512M
expect_status 1
expect_out
expect_err "no — the desktop's disk service cannot grow the filesystem inside a chest; grow it as root: sudo mavo-chest grow $d --size 512M"
check "$WHAT: nothing was written" test "$(stat -c %s "$d")" -eq 134217728
expect_nothing_attached

dd_file=/home/tester/dd-rate
timed_tool sudo grow "$d" --size 512M
expect_status 0
grow_progress "$d" root
expect_err "${PROGRESS[@]}"
expect_grown_out "$d"
expect_nothing_attached
check "$WHAT: $d is still tester's own, mode 0600, $GROWN bytes" \
  test "$(stat -c %s:%a:%U:%G "$d")" = "$GROWN:600:tester:tester"
filled=$(seconds "$(line_time 'filling the new')" "$(line_time 'growing the filesystem')")
t0=$(now)
run_as_tester dd if=/dev/urandom of="$dd_file" bs=1M count=384 conv=fsync status=none
by_dd=$(seconds "$t0" "$(now)")
rm -f "$dd_file"
remark "the grow on $(uname -m), as tester typed it: sudo mavo-chest grow $d --size 512M"
while IFS= read -r line; do remark "  err| $line"; done <"$T/err"
while IFS= read -r line; do remark "  out| $line"; done <"$T/out"
remark "grow's fill of 384 MB (with its flush): ${filled} s, $(awk -v s="$filled" 'BEGIN { printf "%.0f", 384 / s }') MB/s; dd of 384 MB (conv=fsync) in the same directory: ${by_dd} s, $(awk -v s="$by_dd" 'BEGIN { printf "%.0f", 384 / s }') MB/s"

open_and_look tester "$d" "$USER_MOUNT"
check "the grown filesystem is about four times as large ($size0 -> $SIZE)" about_four_times "$SIZE" "$size0"
check "the room is more than three times as large ($room0 -> $ROOM)" over_three_times "$ROOM" "$room0"
rm -f "$d"

# --- before the books run out of room -------------------------------------------
# A chest with 20 MB of its 112 MB filesystem's 31 MB of room taken.
brim() { head -c 20M /dev/urandom >"$1/big" && chown tester "$1/big"; }
full=$(fixture_chest full.chest brim)
warning="has room for only [0-9.]+ MB more; once it is closed, this makes it larger: mavo-chest grow $full --size 256M"
as_root open "$full"
expect_status 0
expect_out "open at $ROOT_MOUNT" "Your vault is there:  mavo $ROOT_MOUNT" \
  "Close it after:       mavo-chest close $full"
expect_err_matches "^$full $warning\$"
close_and_check root "$full"
LEDGER=ok as_root enter "$full"
expect_status 0
expect_out "mavo saw $ROOT_MOUNT" "closed. $full is one file again."
expect_err_matches "^$full $warning\$"
expect_nothing_attached
rm -f "$full"
