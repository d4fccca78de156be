# Helpers for the scenarios, sourced inside the guest (as root). A scenario runs
# the real tool as root or as the desktop user "tester", then checks its exact
# output, its exit status and what the kernel shows afterwards. Every check is
# one TAP line in $TAP.
#
# tester runs the tool the way a desktop user does: inside a real login
# session on the first console, with that login's environment, under the disk
# service's default polkit policy (there is no rule of ours). "tester-away" is
# the same user with no session at all, started from this system unit, as a
# script or a remote login would be.
#
# Root runs for tester (SUDO_UID=1000 and SUDO_COMMAND naming the tool, as sudo
# sets them) use tester's own files:
# the tool acts with tester's rights on the chest, its directory and the
# passphrase file. The image also lets tester run the tool through the real
# sudo, without a password (/etc/sudoers.d/mavo-chest keeps
# MAVO_CHEST_PASSPHRASE_FILE and MAVO_VM_LEDGER, and allows `sudo -E`), and has
# a second ordinary user, "other" (uid 1001), who must not see into tester's
# chests.

TESTER_UID=1000
ROOT_PASS=/root/pass
USER_PASS=/home/tester/pass
WRONG_PASS=/home/tester/wrong
# tester's directory for the chests that root makes and opens for tester.
CHESTS=/srv/chests
ROOT_MOUNT=/run/media/tester/mavo
USER_MOUNT=/media/tester/mavo
ROOT_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# What Debian gives an ordinary user, and what root keeps after `su` without
# "-": no sbin directory.
USER_PATH=/usr/local/bin:/usr/bin:/bin
RUNDIR=/run/mavo-vm
SPOOL=$RUNDIR/session
T=$RUNDIR/last
mkdir -p "$T" "$CHESTS" "$RUNDIR/ledger"
chown tester:tester "$CHESTS"
# The stand-in ledger runs as tester under SUDO_UID and leaves word here.
chmod 1777 "$RUNDIR/ledger"

# The passphrase has a blank and letters outside ASCII, so that it must reach
# cryptsetup and udisks byte for byte.
if [ ! -f "$ROOT_PASS" ]; then
  printf 'grüne Tür 7\n' >"$ROOT_PASS"
  chmod 0600 "$ROOT_PASS"
  install -m 0600 -o tester -g tester "$ROOT_PASS" "$USER_PASS"
  printf 'grüne Tür 8\n' >"$WRONG_PASS"
  chown tester:tester "$WRONG_PASS"
  chmod 0600 "$WRONG_PASS"
fi

report() { # STATUS DESCRIPTION [DIAGNOSTIC LINE...]
  local status=$1 desc=$2 n line
  shift 2
  n=$(($(cat /run/mavo-vm-count) + 1))
  echo "$n" >/run/mavo-vm-count
  if [ "$status" -eq 0 ]; then
    line="ok $n - $SCENARIO: $desc"
  else
    line="not ok $n - $SCENARIO: $desc"
  fi
  printf '%s\n' "$line" >>"$TAP"
  printf 'mavo-vm| %s\n' "$line" >&3
  echo "$line" >&2
  local d
  for d in "$@"; do
    while IFS= read -r l; do
      printf '#   %s\n' "$l" >>"$TAP"
      printf 'mavo-vm| #   %s\n' "$l" >&3
      printf '#   %s\n' "$l" >&2
    done <<<"$d"
  done
}

# Something for the report that is not a check: what the system said.
remark() {
  printf '# %s: %s\n' "$SCENARIO" "$*" >>"$TAP"
  printf 'mavo-vm| # %s: %s\n' "$SCENARIO" "$*" >&3
}

check() { # DESCRIPTION COMMAND...
  local desc=$1 out
  shift
  if out=$("$@" 2>&1); then
    report 0 "$desc"
  else
    report 1 "$desc" "command: $*" "$out"
  fi
}

# Waits until COMMAND fails: COMMAND asks whether something is still there (a
# loop device, a mapping, a mount, a process, a session). It is asked at most
# TRIES times, a fifth of a second apart, so that a fault that leaves the thing
# there fails the check that waits instead of hanging the scenario; the answer
# is always COMMAND's own, never how long the wait took. Returns 0 once it is
# gone, 1 when it is still there after the last try.
wait_gone() { # TRIES COMMAND...
  local tries=$1 i
  shift
  for ((i = 1; i < tries; i++)); do
    "$@" || return 0
    sleep 0.2
  done
  ! "$@"
}

# Asks COMMAND at most TRIES times, 0.2 s apart, until it succeeds; its own
# last answer is the verdict.
wait_until() { # TRIES COMMAND...
  local tries=$1 i
  shift
  for ((i = 1; i < tries; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}

# Whether process PID runs the program NAME by now (its exec is done) and,
# given DIR, works in DIR.
runs_as() { # PID NAME [DIR]
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] || return 1
  [ $# -lt 3 ] || [ "$(readlink "/proc/$1/cwd")" = "$3" ]
}

# Whether the process PID is still there and has not ended: one that has
# ended but that its parent has not waited for yet counts as gone.
running() { # PID
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# --- running the tool -------------------------------------------------------
# Each run keeps its standard output in $T/out, standard error in $T/err and its
# exit status in RC; WHAT names the run in the checks that follow.
# PASSFILE, NEWPASSFILE (the new passphrase's file; none by default), LEDGER,
# SUDO_AS (the SUDO_UID of a root run; empty for none) and RUN_PATH (the
# search path; root's or the user's own by default) may be set for one call.
# The passphrase file is the one of the user the run acts for: tester's, or
# root's for a root run on its own.
# USER is root, tester (in the session), tester-away (no session) or sudo:
# tester, with no session, through the real sudo (`sudo -n mavo-chest`) with
# tester's umask 077 and a script's environment, to which the arrays
# SUDO_OPTS (options to sudo) and EXTRA_ENV (variables for tester's
# environment) add.
SUDO_OPTS=() EXTRA_ENV=()

tool_command() { # USER: sets CMD to the command line that runs the tool
  local sudo=${SUDO_AS-$TESTER_UID}
  if [ "$1" = root ]; then
    local pass=$USER_PASS
    [ -n "$sudo" ] || pass=$ROOT_PASS
    CMD=(env -i "PATH=${RUN_PATH:-$ROOT_PATH}" HOME=/root USER=root LOGNAME=root
      "MAVO_CHEST_PASSPHRASE_FILE=${PASSFILE:-$pass}" "MAVO_VM_LEDGER=${LEDGER:-ok}")
    # As sudo leaves them for the tool it starts: the tool's own path first
    # in SUDO_COMMAND, which is what makes root act for SUDO_UID.
    [ -z "$sudo" ] || CMD+=("SUDO_UID=$sudo"
      "SUDO_COMMAND=$(PATH=${RUN_PATH:-$ROOT_PATH} command -v mavo-chest)")
  else
    CMD=(setpriv --reuid=tester --regid=tester --init-groups
      env -i "PATH=${RUN_PATH:-$USER_PATH}" HOME=/home/tester USER=tester LOGNAME=tester
      "MAVO_CHEST_PASSPHRASE_FILE=${PASSFILE:-$USER_PASS}" "MAVO_VM_LEDGER=${LEDGER:-ok}")
  fi
  [ -z "${NEWPASSFILE:-}" ] || CMD+=("MAVO_CHEST_NEW_PASSPHRASE_FILE=$NEWPASSFILE")
  if [ "$1" = sudo ]; then
    CMD+=("${EXTRA_ENV[@]}" bash -c 'umask 077 && exec "$@"' umask
      sudo -n "${SUDO_OPTS[@]}" "$(command -v mavo-chest)")
  else
    CMD+=(mavo-chest)
  fi
}

log_run() {
  {
    echo "\$ $WHAT -> $RC ($(($(date +%s) - RUN_STARTED)) s)"
    sed 's/^/  out| /' "$T/out"
    sed 's/^/  err| /' "$T/err"
  } >>"$OUT/$SCENARIO.runs"
}

run_tool() { # USER ARG...
  local who=$1
  shift
  if [ "$who" = sudo ]; then
    WHAT="sudo ${SUDO_OPTS[*]:+${SUDO_OPTS[*]} }mavo-chest $* (as tester)"
  else
    WHAT="mavo-chest $* (as $who)"
  fi
  RUN_STARTED=$(date +%s)
  if [ "$who" = tester ]; then
    in_session "$@"
  else
    [ "$who" != tester-away ] || session_end
    tool_command "$who"
    (cd / && "${CMD[@]}" "$@") >"$T/out" 2>"$T/err" </dev/null
    RC=$?
  fi
  log_run
}

# Starts the tool in the background with the ordinary handling of SIGINT,
# SIGTERM and SIGQUIT (a shell without job control would have it ignore SIGINT
# and SIGQUIT); sets PID.
# The signals need the tool's own pid, so tester runs here as tester-away.
start_tool() { # USER ARG...
  local who=$1
  shift
  WHAT="mavo-chest $* (as $who)"
  RUN_STARTED=$(date +%s)
  tool_command "$who"
  (cd / && exec env --default-signal=INT,TERM,QUIT "${CMD[@]}" "$@") >"$T/out" 2>"$T/err" </dev/null &
  PID=$!
  echo "$PID" >>"$RUNDIR/pids"
}
finish_tool() {
  wait "$PID"
  RC=$?
  log_run
}
# as_root with standard output into FILE instead (/dev/full): what the tool
# wrote there is not kept.
as_root_into() { # FILE ARG...
  local into=$1
  shift
  WHAT="mavo-chest $* (as root, standard output into $into)"
  RUN_STARTED=$(date +%s)
  tool_command root
  (cd / && "${CMD[@]}" "$@") >"$into" 2>"$T/err" </dev/null
  RC=$?
  : >"$T/out"
  log_run
}
as_root() { run_tool root "$@"; }
as_tester() { run_tool tester "$@"; }
as_tester_away() { run_tool tester-away "$@"; }
as_sudo() { run_tool sudo "$@"; }

expect_status() {
  if [ "$RC" -eq "$1" ]; then
    report 0 "$WHAT: exit status $1"
  else
    report 1 "$WHAT: exit status $1" "got $RC" "stdout: $(cat "$T/out")" "stderr: $(cat "$T/err")"
  fi
}

same_text() { # NAME FILE LINE... : the file holds exactly these lines
  local name=$1 file=$2 want
  shift 2
  if [ $# -eq 0 ]; then want=; else want=$(printf '%s\n' "$@"; echo x); want=${want%x}; fi
  if [ "$(cat "$file"; echo x)" = "${want}x" ]; then
    report 0 "$WHAT: $name as expected"
  else
    report 1 "$WHAT: $name as expected" "want:" "$(printf '%s' "$want" | sed 's/^/  /')" \
      "got:" "$(sed 's/^/  /' "$file")"
  fi
}
expect_out() { same_text "standard output" "$T/out" "$@"; }
expect_err() { same_text "standard error" "$T/err" "$@"; }

# status's two lines for one mounted chest. The room at the end of the second
# is the kernel's count, which every write changes: only its form is checked.
expect_listed() { # FILE LOOP DM MOUNT
  sed -E '2s/, room for [0-9]+(\.[0-9])? (bytes?|[KMGT]B)$/, room for N/' "$T/out" >"$T/out.room"
  same_text "standard output" "$T/out.room" "$1" "  $2 -> $3 at $4, room for N"
}

expect_err_matches() { # EXTENDED-REGEX (over the whole of standard error)
  if [ "$(wc -l <"$T/err")" -eq 1 ] && grep -Eq -- "$1" "$T/err"; then
    report 0 "$WHAT: standard error is one line matching /$1/"
  else
    report 1 "$WHAT: standard error is one line matching /$1/" "got:" "$(cat "$T/err")"
  fi
}

# --- what the tool says ------------------------------------------------------

# The disk service's refusal to a desktop user without an active local session.
REFUSAL=("no — this is not an active local session, so the disk service will not do it without a password."
  "Run it from the terminal on your own desktop, where it needs neither sudo nor a password —"
  "or, from a remote session, as root.")

# Sets PROGRESS to the lines a make of FILE writes on standard error as it
# goes, as WHO (root, or tester through the disk service).
make_progress() { # WHO FILE SHOWN-SIZE
  local through=root
  [ "$1" = root ] || through="the desktop's disk service"
  PROGRESS=("making a $3 chest at $2, through $through." "filling $2 with random bytes…"
    "closing it with your passphrase…" "making the filesystem inside it…")
}

# What a make through the disk service says first of a chest of SHOWN-SIZE
# (under 1 GB): the room it will have, as the service lays it out, beside the
# room root's make gives it.
desktop_room_line() { # SHOWN-SIZE
  case $1 in
    "128 MB")
      printf '%s' "through the desktop's disk service a 128 MB chest has room for about 31 MB of" \
        " books, as the service lays out its filesystem itself; made as root (sudo mavo-chest" \
        " make …) it would have about 106 MB, and so would a chest of 203 MB (--size 203M) made" \
        " this way"
      ;;
    *) echo "(no room line known for a chest of $1)" ;;
  esac
}

# An open of FILE succeeded and said where it is and how to close it.
expect_opened_at() { # FILE MOUNT
  expect_status 0
  expect_out "open at $2" "Your vault is there:  mavo $2" \
    "Close it after:       mavo-chest close $1"
}

# WHO closes FILE: the close says so on standard output alone and the kernel
# shows nothing attached.
close_and_check() { # WHO FILE
  run_tool "$1" close "$2"
  expect_status 0
  expect_out "closed. $2 is one file again."
  expect_err
  expect_nothing_attached
}

# What make says on standard output: the chest, the room the kernel counted
# inside it, and how to open it.
expect_made_out() { # FILE SHOWN-SIZE
  local room
  room=$(sed -n '2p' "$T/out")
  sed -n '1p;3,$p' "$T/out" >"$T/out-less-room"
  same_text "standard output less the room" "$T/out-less-room" \
    "made. $1 is a chest of $2." "Open it with:  mavo-chest enter $1"
  if [[ $room =~ ^It\ has\ room\ for\ [0-9.]+\ (bytes|KB|MB|GB|TB)\ of\ books\.$ ]]; then
    report 0 "$WHAT: make says how much room the chest has ($room)"
  else
    report 1 "$WHAT: make says how much room the chest has" "got: $room"
  fi
}

# WHO makes FILE afresh; checks what the make says, that it leaves nothing
# attached, and the file: exactly BYTES, mode 0600, belonging to OWNER and
# OWNER's group, fully allocated, a LUKS2 volume with one keyslot, which
# costs what the tool's key slots cost on every machine.
make_and_check() { # WHO FILE SIZE-ARG BYTES SHOWN-SIZE OWNER
  local who=$1 f=$2 bytes=$4 shown=$5 owner=$6 name=${2##*/}
  rm -f "$f"
  run_tool "$who" make "$f" --size "$3"
  expect_status 0
  make_progress "$who" "$f" "$shown"
  local cost
  cost=$(slot_costs "$f")
  if [ "$cost" != "$PORTABLE_COST" ]; then
    PROGRESS=("${PROGRESS[@]:0:3}" "$(lower_cost_line "$cost")" "${PROGRESS[3]}")
  fi
  [ "$who" = root ] || PROGRESS=("$(desktop_room_line "$shown")" "${PROGRESS[@]}")
  expect_err "${PROGRESS[@]}"
  expect_made_out "$f" "$shown"
  expect_nothing_attached
  check "$name is exactly $bytes bytes, mode 0600, $owner:$owner's" \
    test "$(stat -c %s:%a:%U:%G "$f")" = "$bytes:600:$owner:$owner"
  check "$name is fully allocated (blocks × 512 ≥ size)" fully_allocated "$f" "$bytes"
  check "$name is a LUKS2 volume" cryptsetup isLuks --type luks2 "$f"
  check "$name has exactly one keyslot" test "$(keyslots "$f")" -eq 1
  expect_made_slot "$f"
}

# --- what the kernel shows --------------------------------------------------

kernel_view() {
  echo "losetup -l: $(losetup -l -n -O NAME,BACK-FILE,AUTOCLEAR | tr '\n' ';')"
  echo "dmsetup ls: $(dmsetup ls | tr '\n' ';')"
  echo "mounts: $(grep -E ' btrfs |^/dev/(mapper|dm-|loop)' /proc/self/mounts | tr '\n' ';')"
}

attached_count() {
  local n=0
  [ -n "$(losetup -l -n)" ] && n=$((n + 1))
  dmsetup ls | grep -qv '^No devices found' && n=$((n + 1))
  grep -Eq ' btrfs |^/dev/(mapper|dm-|loop)' /proc/self/mounts && n=$((n + 1))
  echo "$n"
}

anything_attached() { [ "$(attached_count)" -ne 0 ]; }

# Nothing attached, unlocked or mounted. The kernel may finish letting go of a
# loop device a moment after the tool is done (udev still had it open), so this
# waits a little for that.
expect_nothing_attached() { # [DESCRIPTION]
  udevadm settle 2>/dev/null
  if wait_gone 50 anything_attached; then
    report 0 "${1:-$WHAT: nothing left attached, unlocked or mounted}"
  else
    report 1 "${1:-$WHAT: nothing left attached, unlocked or mounted}" "$(kernel_view)"
  fi
}

loops_of() { losetup -j "$1" -n -O NAME | sort; }
holder_of() { ls "/sys/block/${1#/dev/}/holders" 2>/dev/null | head -n1; }
btrfs_mounts() { grep -c ' btrfs ' /proc/self/mounts; }

# The one open record of FILE as the kernel shows it: "LOOP CLEAR MOUNT".
kernel_record() { # FILE
  local loop dm name mnt
  loop=$(loops_of "$1" | head -n1)
  dm=$(holder_of "$loop")
  name=$(cat "/sys/block/$dm/dm/name" 2>/dev/null)
  mnt=$(awk -v a="/dev/$dm" -v b="/dev/mapper/$name" '$1 == a || $1 == b { print $2; exit }' /proc/self/mounts)
  echo "$loop /dev/$dm $mnt"
}

expect_open_in_kernel() { # FILE MOUNT
  local rec loop dm mnt
  rec=$(kernel_record "$1")
  read -r loop dm mnt <<<"$rec"
  if [ "$(loops_of "$1" | wc -l)" -eq 1 ] && [ "$dm" != /dev/ ] && [ "$mnt" = "$2" ]; then
    report 0 "$WHAT: the kernel shows $1 on one loop device, unlocked, mounted at $2"
  else
    report 1 "$WHAT: the kernel shows $1 on one loop device, unlocked, mounted at $2" "$(kernel_view)"
  fi
}

expect_status_lists() { # FILE MOUNT: `status` names exactly this chest, as the kernel has it
  local loop dm mnt
  read -r loop dm mnt <<<"$(kernel_record "$1")"
  as_root status
  expect_status 0
  expect_listed "$1" "$loop" "$dm" "$2"
}

# --- tester's desktop session -------------------------------------------------
# getty logs tester in on tty1 (autologin through login and PAM); the login
# becomes the agent guest/session, which runs the jobs handed to it in $SPOOL.

session_state() { # prints logind's view of tester's session, one property a line
  local id
  id=$(loginctl list-sessions --no-legend 2>/dev/null | awk '$3 == "tester" { print $1; exit }')
  [ -n "$id" ] || return 1
  loginctl show-session "$id" -p Type -p Class -p Seat -p VTNr -p Remote -p Active -p State
}

session_open() { session_state >/dev/null; }

session_begin() {
  [ -f "$SPOOL/ready" ] && return 0
  mkdir -p "$SPOOL"
  chown tester:tester "$SPOOL"
  chmod 0700 "$SPOOL"
  systemctl start getty@tty1.service
  local i
  for i in $(seq 120); do
    [ -f "$SPOOL/ready" ] && break
    sleep 0.5
  done
  local state
  state=$(session_state)
  if [ -f "$SPOOL/ready" ] && grep -qx Active=yes <<<"$state" && grep -qx Remote=no <<<"$state" &&
    grep -qx Seat=seat0 <<<"$state"; then
    report 0 "tester is logged in on tty1: a local, active session on seat0" \
      "$(paste -sd' ' <<<"$state")"
  else
    report 1 "tester is logged in on tty1: a local, active session on seat0" "$state" \
      "$(systemctl status getty@tty1.service 2>&1 | tail -n 5)"
  fi
  remark "the session's environment: $(grep -E '^(PATH|HOME|USER|XDG_[A-Z_]*)=' "$SPOOL/environment" | paste -sd' ')"
}

# Logs tester out: with a session of tester's anywhere, polkit may count even
# a process outside it as that session's.
session_end() {
  [ -f "$SPOOL/ready" ] || session_open || return 0
  echo "logging tester out at $(date +%T)" >&2
  systemctl stop getty@tty1.service
  loginctl terminate-user tester 2>/dev/null
  wait_gone 150 session_open
  rm -f "$SPOOL/ready"
  if session_open; then report 1 "tester's session ended" "$(session_state)"; fi
  echo "tester logged out at $(date +%T)" >&2
}

in_session() { # ARG...: runs mavo-chest ARG... as a job of the session's agent; sets RC
  session_begin
  local job extra=("MAVO_CHEST_PASSPHRASE_FILE=${PASSFILE:-$USER_PASS}" "MAVO_VM_LEDGER=${LEDGER:-ok}")
  [ -z "${RUN_PATH:-}" ] || extra+=("PATH=$RUN_PATH")
  [ -z "${NEWPASSFILE:-}" ] || extra+=("MAVO_CHEST_NEW_PASSPHRASE_FILE=$NEWPASSFILE")
  job=$(mktemp -d "$SPOOL/job.XXXXXX")
  printf '%s\0' mavo-chest "$@" >"$job/argv"
  printf '%s\0' "${extra[@]}" >"$job/env"
  chown -R tester:tester "$job"
  mv "$job" "$job.job"
  local i
  for i in $(seq 6000); do
    [ -f "$job.done/rc" ] && break
    sleep 0.1
  done
  if [ -f "$job.done/rc" ]; then
    cp "$job.done/out" "$T/out"
    cp "$job.done/err" "$T/err"
    RC=$(cat "$job.done/rc")
  else
    echo "the session's agent did not run the job" >"$T/err"
    : >"$T/out"
    RC=125
  fi
  rm -rf "$job.job" "$job.done"
}

# --- chests shared between scenarios ----------------------------------------

# A chest made as root for tester (so tester's own file); made here only when
# an earlier scenario did not leave it.
root_chest() { # NAME SIZE
  local f=$CHESTS/$1
  if [ ! -f "$f" ]; then
    as_root make "$f" --size "$2"
    [ "$RC" -eq 0 ] || report 1 "making $f for this scenario" "$(cat "$T/err")"
    cheap_slot "$f"
  fi
  echo "$f"
}

# tester's chest, made through the disk service in tester's session; made
# here only when an earlier scenario did not leave it.
desk_chest() {
  local f=/home/tester/desk.chest
  if [ ! -f "$f" ]; then
    as_tester make "$f" --size 128M
    [ "$RC" -eq 0 ] || report 1 "making $f for this scenario" "$(cat "$T/err")"
    cheap_slot "$f"
  fi
  echo "$f"
}

# The key slot the tool writes (argon2id over 256 MiB) takes some 20 s of
# emulated processor to unlock here. The chests that scenarios share, only to
# open, enter, interrupt and close them, get their slot remade as cheap as
# cryptsetup's own choice under emulation used to be (argon2id over 32 MiB,
# about 2 s), so that those scenarios keep their pace and the moments they
# aim their signals at. What the tool's own slot costs, and that it opens on
# a small board, is the business of 35-unlock-cost, 97-passphrase (whose
# changes write the tool's slot again), 98-made-to-travel and 99-from-afar.
cheap_slot() { # FILE [PASSPHRASE-FILE]
  tr -d '\n' <"${2:-$USER_PASS}" | cryptsetup luksConvertKey --pbkdf argon2id --pbkdf-memory 32768 \
    --pbkdf-force-iterations 4 --key-file - "$1" >&2 ||
    report 1 "giving $1 a cheap key slot for the scenarios that share it"
}

# A chest made with the system's tools alone and a cheap key derivation, for
# scenarios that only open and close it: far quicker under emulation than the
# tool's make. The file and its filesystem's top belong to tester; FILL, when
# given, is called with the top directory while it is mounted (plainly,
# without nosuid).
fixture_chest() { # NAME [FILL]
  local f=$CHESTS/$1
  # What the system's tools print is no part of the answer.
  make_fixture "$f" "${2-}" >&2 || report 1 "making the fixture chest $f" "$(kernel_view)"
  echo "$f"
}
make_fixture() { # FILE FILL
  local f=$1 loop dir ok=0
  rm -f "$f"
  truncate -s 128M "$f" && chmod 0600 "$f" && chown tester:tester "$f" &&
    tr -d '\n' <"$ROOT_PASS" | cryptsetup luksFormat --type luks2 --batch-mode \
      --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file - "$f" &&
    loop=$(losetup --find --show "$f") || return 1
  dir=$(mktemp -d)
  if tr -d '\n' <"$ROOT_PASS" | cryptsetup open --key-file - "$loop" mavo-vm-fixture; then
    if mkfs.btrfs -q -L mavo /dev/mapper/mavo-vm-fixture && mount /dev/mapper/mavo-vm-fixture "$dir"; then
      chown "$TESTER_UID" "$dir" && { [ -z "$2" ] || "$2" "$dir"; } || ok=1
      umount "$dir"
    else
      ok=1
    fi
    cryptsetup close mavo-vm-fixture
  else
    ok=1
  fi
  rmdir "$dir"
  losetup -d "$loop"
  return "$ok"
}

# The mount options of MOUNT include each OPTION.
mounted_with() { # MOUNT OPTION...
  local options o
  options=$(awk -v m="$1" '$2 == m { o = $4 } END { print o }' /proc/self/mounts)
  shift
  for o in "$@"; do
    case ",$options," in *",$o,"*) ;; *) echo "options: $options" && return 1 ;; esac
  done
}

# Runs a command as tester, the desktop user, with tester's groups.
run_as_tester() { setpriv --reuid=tester --regid=tester --init-groups "$@"; }
# Runs a command as other, the second ordinary user.
run_as_other() { setpriv --reuid=other --regid=other --init-groups "$@"; }

# Random bytes to write into a chest and compare after reading them back.
payload() { # NAME
  local f=$RUNDIR/$1
  [ -f "$f" ] || head -c 1048576 /dev/urandom >"$f"
  echo "$f"
}

# Puts a file into an open chest as tester, the owner of its filesystem.
write_as_tester() { # SOURCE DEST
  setpriv --reuid=tester --regid=tester --init-groups cp "$1" "$2" && sync -f "$2"
}

# The LUKS keyslots of a chest file.
keyslots() { cryptsetup luksDump "$1" | awk '/^Keyslots:/ { k = 1; next } /^[A-Z]/ { k = 0 } k && /^  [0-9]+: luks2/ { n++ } END { print n + 0 }'; }

# Unlocks a chest with the system's tools alone and runs `btrfs check --readonly`.
btrfs_check() { # FILE
  local loop out rc
  loop=$(losetup --find --show "$1") || return 1
  tr -d '\n' <"$ROOT_PASS" | cryptsetup open --key-file - "$loop" mavo-vm-check ||
    {
      losetup -d "$loop"
      return 1
    }
  out=$(btrfs check --readonly /dev/mapper/mavo-vm-check 2>&1)
  rc=$?
  cryptsetup close mavo-vm-check
  losetup -d "$loop"
  echo "$out"
  return $rc
}

# Leaves the kernel clean for the next scenario, and says so when it had to.
sweep() {
  if [ "$(attached_count)" -eq 0 ]; then return; fi
  report 1 "left nothing attached at its end" "$(kernel_view)"
  [ -f "$RUNDIR/pids" ] && xargs -r kill -KILL <"$RUNDIR/pids" 2>/dev/null
  rm -f "$RUNDIR/pids"
  local m
  for m in $(awk '$3 == "btrfs" { print $2 }' /proc/self/mounts | sort -r); do umount -l "$m"; done
  dmsetup ls | awk '$1 != "No" { print $1 }' | while read -r d; do cryptsetup close "$d" || dmsetup remove --force "$d"; done
  losetup -D
  udevadm settle
}

# --- what a chest costs to unlock ---------------------------------------------

# The derivation, passes and memory (KiB) of each key slot, one line a slot:
# "argon2id 4 262144".
slot_costs() { # FILE
  cryptsetup luksDump "$1" | awk '
    /^Keyslots:/ { k = 1; next }
    /^[A-Z]/ { k = 0 }
    k && $1 == "PBKDF:" { d = $2; t = 0; m = 0 }
    k && $1 == "Time" { t = $3 }
    k && $1 == "Memory:" { m = $2 }
    k && $1 == "AF" && $2 == "stripes:" { print d, t, m }'
}
# What every key slot the tool writes costs, on every machine.
PORTABLE_COST="argon2id 4 262144"

# cryptsetup gives a new key slot no more than half of the machine's memory
# (of its free memory, where there is no swap): on a guest with less than
# 1 GiB, as on a small board, a slot gets less, and the tool says so.
small_machine() { [ "$(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo)" -lt 1048576 ]; }
# What the tool says then, for a slot of this cost ("argon2id 4 75260").
lower_cost_line() { # COST
  local kib=${1##* }
  printf 'this machine could give the key slot only %s of memory, not 256 MB: ' \
    "$(awk -v k="$kib" 'BEGIN { w = int(k / 1024); t = int((k % 1024) * 10 / 1024)
      printf "%d%s MB", w, (t ? "." t : "") }')"
  printf 'the chest opens anywhere, but a guess at its passphrase costs less; change its '
  printf 'passphrase once on a machine with more memory to give it the full cost\n'
}
# After a make or a passphrase change that wrote FILE's key slot: it costs
# what it costs on every machine or, on a small machine, what cryptsetup
# could give it, and the tool said so on standard error.
expect_made_slot() { # FILE
  local cost name=${1##*/}
  cost=$(slot_costs "$1")
  if [ "$cost" = "$PORTABLE_COST" ]; then
    report 0 "$name's key slot costs what it costs on every machine ($PORTABLE_COST)"
  elif small_machine && grep -qxF "$(lower_cost_line "$cost")" "$T/err"; then
    report 0 "$name's key slot got what this small machine could give it ($cost), and the tool said so"
  else
    report 1 "$name's key slot costs what it costs on every machine ($PORTABLE_COST)" \
      "got: $cost" "stderr: $(cat "$T/err")"
  fi
}

now() { date +%s.%N; }
# Seconds from one now to another, to a tenth.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# How long the passphrase in the file takes to unlock the chest, alone: the
# key derivation and nothing else (no loop device, no mapping). Sets SECONDS_TAKEN.
time_unlock() { # FILE PASSPHRASE-FILE
  local t0
  t0=$(now)
  tr -d '\n' <"$2" | cryptsetup open --test-passphrase --key-file - "$1"
  local rc=$?
  SECONDS_TAKEN=$(seconds "$t0" "$(now)")
  return $rc
}

# The file's allocated blocks cover its whole size: nothing punched holes in it.
fully_allocated() { # FILE SIZE
  local blocks
  blocks=$(stat -c %b "$1") || return 1
  [ $((blocks * 512)) -ge "$2" ]
}
