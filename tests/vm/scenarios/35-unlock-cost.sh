# What a chest costs to make and to open on this machine, beside the same
# steps done by hand with the system's tools: figures for the report, not
# checks of speed. A make is its fill, cryptsetup's key slot (argon2id,
# 256 MiB, four passes), one unlock, mkfs.btrfs and two mounts; an open is
# losetup, one unlock and mount. The ratio shows what the tool adds. The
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

time_unlock "$f" "$pass"
report $? "the passphrase unlocks cost.chest"
remark "one unlock of cost.chest ($(slot_costs "$f")) on $(uname -m): ${SECONDS_TAKEN} s"
rmdir "$dir"
rm -f "$hand"
