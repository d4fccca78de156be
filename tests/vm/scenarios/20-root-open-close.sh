# Root opens a chest for tester, tester writes into it, root closes it; opened
# again, the file reads back byte for byte. A copy of it grows as far as the
# least btrfs grows to, and the file reads back from the grown chest too.
# time limit: 300 s
f=$(root_chest small.chest 128M)
data=$(payload note)

as_root open "$f"
expect_opened_at "$f" "$ROOT_MOUNT"
expect_err
expect_open_in_kernel "$f" "$ROOT_MOUNT"
expect_status_lists "$f" "$ROOT_MOUNT"
check "tester writes a file into the open chest" write_as_tester "$data" "$ROOT_MOUNT/note"

as_root open "$f"
expect_status 1
expect_out
expect_err "no — $f is already open at $ROOT_MOUNT"

# A copy of an open chest holds the same filesystem, which the kernel will
# not mount twice; and a file that is no LUKS volume is no chest. Both are
# refused before any passphrase is asked for, and nothing is attached.
copy=$CHESTS/copy.chest
cp --sparse=never "$f" "$copy"
chown tester:tester "$copy"
as_root open "$copy"
expect_status 1
expect_out
expect_err "no — $copy is a copy of $f, which is open at $ROOT_MOUNT: the two hold the same filesystem, and only one of them can be open at a time; close that one first: run mavo-chest close $f"
rm -f "$copy"
plain=$CHESTS/plain.chest
head -c 1048576 /dev/urandom >"$plain"
chown tester:tester "$plain"
as_root open "$plain"
expect_status 1
expect_out
expect_err "no — $plain is not a chest: it holds no LUKS header"
rm -f "$plain"
check "only the one chest is attached" test "$(losetup -n -O BACK-FILE -l | wc -l)" -eq 1

close_and_check root "$f"

as_root status
expect_status 0
expect_out "nothing is open."

as_root close "$f"
expect_status 1
expect_out
expect_err "no — $f is not open"

as_root open "$f"
expect_status 0
check "the file reads back byte for byte after close and open" cmp "$data" "$ROOT_MOUNT/note"
as_root close "$f"
expect_status 0
expect_nothing_attached

# Attached by hand and never unlocked, the chest closes all the same: there
# is nothing unlocked to lock, and the loop device is let go.
losetup --find "$f"
close_and_check root "$f"

# A copy of the chest (small.chest stays as it is for the scenarios that share
# it) grows from 128 MB to 272 MB, the least a chest grows to (btrfs grows no
# filesystem to less than 256 MB); opened, it has the file and more room.
grown=$CHESTS/grown.chest
cp --sparse=never "$f" "$grown"
chown tester:tester "$grown"
chmod 0600 "$grown"
as_root grow "$grown" --size 271M
expect_status 1
expect_out
expect_err "no — a chest grows to 272 MB at least: btrfs grows no filesystem to less than 256 MB"
as_root grow "$grown" --size 272M
expect_status 0
expect_err "checking the passphrase…" "growing $grown from 128 MB to 272 MB, through root." \
  "filling the new 144 MB of $grown with random bytes…" "growing the filesystem inside it…"
sed -n 1p "$T/out" >"$T/out-first"
same_text "first line of standard output" "$T/out-first" "grown. $grown is a chest of 272 MB."
check "$WHAT: the file is 272 MB, tester's" test "$(stat -c %s:%U "$grown")" = "285212672:tester"
as_root open "$grown"
expect_opened_at "$grown" "$ROOT_MOUNT"
check "the file reads back byte for byte from the grown chest" cmp "$data" "$ROOT_MOUNT/note"
check "the grown chest's filesystem fills its 256 MB volume" \
  test "$(df -B1 --output=size "$ROOT_MOUNT" | tail -n1)" -eq 268435456
close_and_check root "$grown"
rm -f "$grown"
