# Helpers for the scenarios, sourced inside the guest (as root). A scenario runs
# the real tool as root or as the desktop user "tester", then checks its exact
# output, its exit status and what the kernel shows afterwards. Every check is
# one TAP line in $TAP.

TESTER_UID=1000
ROOT_PASS=/root/pass
USER_PASS=/home/tester/pass
WRONG_PASS=/root/wrong
CHESTS=/srv/chests
ROOT_MOUNT=/run/media/tester/mavo
USER_MOUNT=/media/tester/mavo
POLKIT_RULE=/etc/polkit-1/rules.d/50-mavo-vm.rules
ROOT_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# What Debian gives an ordinary user, and what root keeps after `su` without
# "-": no sbin directory.
USER_PATH=/usr/local/bin:/usr/bin:/bin
RUNDIR=/run/mavo-vm
T=$RUNDIR/last
mkdir -p "$T" "$CHESTS" "$RUNDIR/ledger"
# The stand-in ledger runs as tester under SUDO_UID and leaves word here.
chmod 1777 "$RUNDIR/ledger"

# The passphrase has a blank and letters outside ASCII, so that it must reach
# cryptsetup and udisks byte for byte.
if [ ! -f "$ROOT_PASS" ]; then
  printf 'grüne Tür 7\n' >"$ROOT_PASS"
  printf 'grüne Tür 8\n' >"$WRONG_PASS"
  install -m 0600 -o tester -g tester "$ROOT_PASS" "$USER_PASS"
  chmod 0600 "$ROOT_PASS" "$WRONG_PASS"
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

# --- running the tool -------------------------------------------------------
# Each run keeps its standard output in $T/out, standard error in $T/err and its
# exit status in RC; WHAT names the run in the checks that follow.
# PASSFILE, LEDGER, SUDO_AS (the SUDO_UID of a root run; empty for none) and
# RUN_PATH (the search path; root's or the user's own by default) may be set
# for one call.

tool_command() { # USER: sets CMD to the command line that runs the tool
  local sudo=${SUDO_AS-$TESTER_UID}
  if [ "$1" = root ]; then
    CMD=(env -i "PATH=${RUN_PATH:-$ROOT_PATH}" HOME=/root USER=root LOGNAME=root
      "MAVO_CHEST_PASSPHRASE_FILE=${PASSFILE:-$ROOT_PASS}" "MAVO_VM_LEDGER=${LEDGER:-ok}")
    [ -z "$sudo" ] || CMD+=("SUDO_UID=$sudo")
  else
    CMD=(setpriv --reuid=tester --regid=tester --init-groups
      env -i "PATH=${RUN_PATH:-$USER_PATH}" HOME=/home/tester USER=tester LOGNAME=tester
      "MAVO_CHEST_PASSPHRASE_FILE=${PASSFILE:-$USER_PASS}" "MAVO_VM_LEDGER=${LEDGER:-ok}")
  fi
  CMD+=(mavo-chest)
}

log_run() {
  {
    echo "\$ $WHAT -> $RC"
    sed 's/^/  out| /' "$T/out"
    sed 's/^/  err| /' "$T/err"
  } >>"$OUT/$SCENARIO.runs"
}

run_tool() { # USER ARG...
  local who=$1
  shift
  WHAT="mavo-chest $* (as $who)"
  tool_command "$who"
  (cd / && "${CMD[@]}" "$@") >"$T/out" 2>"$T/err" </dev/null
  RC=$?
  log_run
}

# Starts the tool in the background with the ordinary handling of SIGINT and
# SIGTERM (a shell without job control would have it ignore SIGINT); sets PID.
start_tool() { # USER ARG...
  local who=$1
  shift
  WHAT="mavo-chest $* (as $who)"
  tool_command "$who"
  (cd / && exec env --default-signal=INT,TERM "${CMD[@]}" "$@") >"$T/out" 2>"$T/err" </dev/null &
  PID=$!
  echo "$PID" >>"$RUNDIR/pids"
}
finish_tool() {
  wait "$PID"
  RC=$?
  log_run
}
as_root() { run_tool root "$@"; }
as_tester() { run_tool tester "$@"; }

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

expect_err_matches() { # EXTENDED-REGEX (over the whole of standard error)
  if [ "$(wc -l <"$T/err")" -eq 1 ] && grep -Eq -- "$1" "$T/err"; then
    report 0 "$WHAT: standard error is one line matching /$1/"
  else
    report 1 "$WHAT: standard error is one line matching /$1/" "got:" "$(cat "$T/err")"
  fi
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

# Nothing attached, unlocked or mounted. The kernel may finish letting go of a
# loop device a moment after the tool is done (udev still had it open), so this
# waits a little for that.
expect_nothing_attached() { # [DESCRIPTION]
  local i
  udevadm settle 2>/dev/null
  for i in $(seq 20); do
    [ "$(attached_count)" -eq 0 ] && break
    sleep 0.5
  done
  if [ "$(attached_count)" -eq 0 ]; then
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
  expect_out "$1" "  $loop -> $dm at $2"
}

# --- polkit -----------------------------------------------------------------

allow_desktop() {
  cat >"$POLKIT_RULE" <<'RULE'
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("org.freedesktop.udisks2.") == 0 && subject.user == "tester") {
    return polkit.Result.YES;
  }
});
RULE
  sleep 1
}
forbid_desktop() {
  rm -f "$POLKIT_RULE"
  sleep 1
}

# --- chests shared between scenarios ----------------------------------------

# A chest made as root for tester; made here only when an earlier scenario
# did not leave it.
root_chest() { # NAME SIZE
  local f=$CHESTS/$1
  if [ ! -f "$f" ]; then
    as_root make "$f" --size "$2"
    [ "$RC" -eq 0 ] || report 1 "making $f for this scenario" "$(cat "$T/err")"
  fi
  echo "$f"
}

# A chest made with the system's tools alone and a cheap key derivation, for
# scenarios that only open and close it: far quicker under emulation than the
# tool's make. Its filesystem's top belongs to tester; FILL, when given, is
# called with the top directory while it is mounted (plainly, without nosuid).
fixture_chest() { # NAME [FILL]
  local f=$CHESTS/$1
  # What the system's tools print is no part of the answer.
  make_fixture "$f" "${2-}" >&2 || report 1 "making the fixture chest $f" "$(kernel_view)"
  echo "$f"
}
make_fixture() { # FILE FILL
  local f=$1 loop dir ok=0
  rm -f "$f"
  truncate -s 128M "$f" && chmod 0600 "$f" &&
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

# The file's allocated blocks cover its whole size: nothing punched holes in it.
fully_allocated() { # FILE SIZE
  local blocks
  blocks=$(stat -c %b "$1") || return 1
  [ $((blocks * 512)) -ge "$2" ]
}
