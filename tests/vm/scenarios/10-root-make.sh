# Root makes chests for tester (SUDO_UID=1000): exact size, mode 0600, LUKS2
# with one keyslot, a btrfs labelled mavo whose root belongs to tester, and the
# random fill still fully allocated.
make_and_check() { # NAME SIZE-FLAG BYTES SHOWN
  local f=$CHESTS/$1
  rm -f "$f"
  as_root make "$f" --size "$2"
  expect_status 0
  expect_err "making a $4 chest at $f, through root." \
    "filling $f with random bytes…" \
    "closing it with your passphrase…" \
    "making the filesystem inside it…"
  expect_out "made. $f is a chest of $4." "Open it with:  mavo-chest enter $f"
  expect_nothing_attached
  check "$1 is exactly $3 bytes" test "$(stat -c %s "$f")" -eq "$3"
  check "$1 has mode 0600 and belongs to root" test "$(stat -c %a:%u "$f")" = 600:0
  check "$1 is fully allocated (blocks × 512 ≥ size)" fully_allocated "$f" "$3"
  check "$1 is a LUKS2 volume" cryptsetup isLuks --type luks2 "$f"
  check "$1 has exactly one keyslot" test "$(keyslots "$f")" -eq 1

  as_root open "$f"
  expect_status 0
  expect_out "open at $ROOT_MOUNT" "Your vault is there:  mavo $ROOT_MOUNT" \
    "Close it after:       mavo-chest close $f"
  expect_err
  expect_open_in_kernel "$f" "$ROOT_MOUNT"
  check "$1 holds a btrfs labelled mavo" test "$(btrfs filesystem label "$ROOT_MOUNT")" = mavo
  check "the root of $1's filesystem belongs to uid $TESTER_UID" \
    test "$(stat -c %u "$ROOT_MOUNT")" -eq "$TESTER_UID"
  check "the root of $1's filesystem is empty" test -z "$(ls -A "$ROOT_MOUNT")"
  as_root close "$f"
  expect_status 0
  expect_out "closed. $f is one file again."
  expect_err
  expect_nothing_attached
}

make_and_check small.chest 128M 134217728 "128 MB"
make_and_check large.chest 300M 314572800 "300 MB"
rm -f "$CHESTS/large.chest"
