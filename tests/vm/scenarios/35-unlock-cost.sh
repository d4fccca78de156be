# What a chest costs to make and to open on this machine, beside the same
# steps done by hand with the system's tools: figures for the report, not
# checks of speed. A make is its fill, cryptsetup's key slot (argon2id,
# 256 MiB, four passes), one unlock, mkfs.btrfs and two mounts; an open is
# losetup, one unlock and mount. The ratio shows what the tool adds. Then the
# memory check under a control group's limit, with and without swap. The
# tool's chest stays, closed, for 98-made-to-travel.
# time limit: 500 s
f=$CHESTS/cost.chest
hand=$CHESTS/cost-by-hand.chest
pass=$USER_PASS
dir=$(mktemp -d)
rm -f "$f" "$hand"

t0=$(now)
as_root make "$f" --size 128M
made=$(seconds "$t0" "$(now)")
expect_status 0
expect_made_slot "$f"

# The same steps by hand, as root does them for tester.
make_by_hand() {
  dd if=/dev/urandom of="$hand" bs=1M count=128 conv=fsync status=none &&
    chown tester:tester "$hand" && chmod 0600 "$hand" &&
    tr -d '\n' <"$pass" | cryptsetup luksFormat --type luks2 --batch-mode --pbkdf argon2id \
      --pbkdf-memory 262144 --pbkdf-force-iterations 4 --pbkdf-parallel 4 --key-file - "$hand" &&
    loop=$(losetup --find --show "$hand") &&
    tr -d '\n' <"$pass" | cryptsetup open --key-file - "$loop" mavo-by-hand &&
    mkfs.btrfs -q -L mavo -f /dev/mapper/mavo-by-hand &&
    mount -o nosuid,nodev /dev/mapper/mavo-by-hand "$dir" && chown tester "$dir" && umount "$dir" &&
    mount -o nosuid,nodev /dev/mapper/mavo-by-hand "$dir" && umount "$dir" &&
    cryptsetup close mavo-by-hand && losetup -d "$loop"
}
t0=$(now)
check "the same make by hand" make_by_hand
by_hand=$(seconds "$t0" "$(now)")
remark "key slots: $(slot_costs "$f") with the tool, $(slot_costs "$hand") by hand"
remark "make of a 128 MB chest on $(uname -m): ${made} s with the tool, ${by_hand} s by hand, ratio $(ratio "$made" "$by_hand")"

t0=$(now)
as_root open "$f"
opened=$(seconds "$t0" "$(now)")
expect_opened_at "$f" "$ROOT_MOUNT"
close_and_check root "$f"

open_by_hand() {
  loop=$(losetup --find --show "$hand") &&
    tr -d '\n' <"$pass" | cryptsetup open --key-file - "$loop" mavo-by-hand &&
    mount -o nosuid,nodev /dev/mapper/mavo-by-hand "$dir"
}
t0=$(now)
check "the same open by hand" open_by_hand
by_hand=$(seconds "$t0" "$(now)")
# (check runs it in a subshell: the loop device is found again.)
umount "$dir"
cryptsetup close mavo-by-hand
losetup -j "$hand" -n -O NAME | xargs -r -n1 losetup -d
remark "open of that chest on $(uname -m): ${opened} s with the tool, ${by_hand} s by hand, ratio $(ratio "$opened" "$by_hand")"
expect_nothing_attached

# Under a control group's limit below what the key slot needs (272 MB), with
# swap on: the tool goes on, says first that the unlock will be slow, and
# opens the chest. With no swap for the group, the same limit refuses it
# before any passphrase, as before, and since the chest already costs what
# the tool's own key slot costs, what to do is on this machine. Swapping
# argon2's memory under full emulation would take many minutes: the x86
# guest alone runs this.
if [ "$(uname -m)" = x86_64 ]; then
  swap=/var/tmp/mavo-vm-swap
  check "a swap file is on" sh -c \
    "fallocate -l 512M '$swap' && chmod 0600 '$swap' && mkswap -q '$swap' && swapon '$swap'"
  limited() { # WHAT SYSTEMD-RUN-OPTION... -- ARG...
    local what=$1 opts=()
    shift
    while [ "$1" != -- ]; do
      opts+=("$1")
      shift
    done
    shift
    WHAT="mavo-chest $* (as root, $what)"
    tool_command root
    CMD=(systemd-run --quiet --scope "${opts[@]}" "${CMD[@]}")
    RUN_STARTED=$(date +%s)
    (cd / && "${CMD[@]}" "$@") >"$T/out" 2>"$T/err" </dev/null
    RC=$?
    log_run
  }
  t0=$(now)
  limited "under a 250 MB limit, with swap" -p MemoryMax=250M -- open "$f"
  opened=$(seconds "$t0" "$(now)")
  expect_opened_at "$f" "$ROOT_MOUNT"
  expect_err_matches "^$f needs 272 MB of memory to unlock, and this machine has [0-9.]+ MB without its swap: the unlock will be slow, as it must use swap$"
  remark "open of cost.chest under a 250 MB limit, through swap, on $(uname -m): ${opened} s"
  close_and_check root "$f"

  PASSFILE=/nonexistent limited "under a 250 MB limit, no swap" -p MemoryMax=250M \
    -p MemorySwapMax=0 -- open "$f"
  expect_status 1
  expect_out
  expect_err_matches "^no — $f needs 272 MB of memory to unlock, and this machine can give it [0-9.]+ MB; the books in it are safe: close other programs or add swap, and try again$"
  expect_nothing_attached
  swapoff "$swap"
  rm -f "$swap"
  check "the swap file is off again" sh -c "! grep -q '^$swap ' /proc/swaps"
fi

time_unlock "$f" "$pass"
report $? "the passphrase unlocks cost.chest"
remark "one unlock of cost.chest ($(slot_costs "$f")) on $(uname -m): ${SECONDS_TAKEN} s"
rmdir "$dir"
rm -f "$hand"
