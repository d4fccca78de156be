# Root makes chests for tester (SUDO_UID=1000): tester's own file, exact size,
# mode 0600, LUKS2 with one keyslot, a btrfs labelled mavo whose root is
# tester's alone, and the random fill still fully allocated.
# time limit: 700 s
make_open_close() { # NAME SIZE-ARG BYTES SHOWN-SIZE
  local f=$CHESTS/$1
  make_and_check root "$f" "$2" "$3" "$4" tester

  as_root open "$f"
  expect_opened_at "$f" "$ROOT_MOUNT"
  expect_err
  expect_open_in_kernel "$f" "$ROOT_MOUNT"
  check "$1 holds a btrfs labelled mavo" test "$(btrfs filesystem label "$ROOT_MOUNT")" = mavo
  # A chest holds most of what its size promises: three quarters or more.
  local avail
  avail=$(df -B1 --output=avail "$ROOT_MOUNT" | tail -1 | tr -d ' ')
  remark "$1: $avail bytes free inside a chest of $3"
  check "$1 has room for three quarters of its size or more" test "$avail" -ge $(($3 * 3 / 4))
  check "the root of $1's filesystem belongs to uid $TESTER_UID, mode 0700" \
    test "$(stat -c %u:%a "$ROOT_MOUNT")" = "$TESTER_UID:700"
  check "the root of $1's filesystem is empty" test -z "$(ls -A "$ROOT_MOUNT")"
  close_and_check root "$f"
}

make_open_close small.chest 128M 134217728 "128 MB"
make_open_close large.chest 300M 314572800 "300 MB"
rm -f "$CHESTS/large.chest"
# small.chest stays for the scenarios that share it.
cheap_slot "$CHESTS/small.chest"
